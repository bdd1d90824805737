// Module-wide state of the COM server: the lock count that decides unloading,
// the class table, the lock that guards class-object creation and the DLL's own
// module handle. Exactly one instance, ModuleState Module, lives for the load.
#pragma once
#include <windows.h>
#include <atomic>

#include "module/ClassTable.h"
#include "lockcount/ModuleLockCount.h"
#include "module/ProcessLifetime.h"
#include "module/VendorLibraries.h"

class ScriptEngine;
struct ModuleFileName;

constexpr UINT RegistryScriptResourceId = 102;

struct ModuleState {
    // Constant: nothing runs before the entry point, which calls Start.
    constexpr ModuleState() = default;
    ModuleState(const ModuleState&) = delete;
    ModuleState& operator=(const ModuleState&) = delete;

    // The entry point's work on process attach and detach: the DLL has no
    // start-up code that would run a constructor or destructor for it.
    void Start(HMODULE instance);
    void Stop();

    // Registration: the DLL's registry script resource run through a script
    // engine that has the standard replacements and the module's file name.
    HRESULT AddStandardReplacements(ScriptEngine& engine);
    HRESULT RunRegistryScriptResource(const ModuleFileName& path, UINT resourceId, BOOL doRegister);

    // The count itself lives in the lock-count library, which the proxy links too.
    std::atomic<LONG>& lockCount = ModuleLockCount;
    ClassTableEntry* classTable = nullptr;
    CRITICAL_SECTION classObjectLock{};
    HMODULE moduleInstance = nullptr;
    bool initialised = false;
    // Made by Start; held across registration calls until the process ends.
    ProcessLifetime<VendorLibraries> vendorLibraries;
};

extern ModuleState Module;
