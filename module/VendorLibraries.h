// The vendor helper libraries of the VendorTable as registration holds them:
// each row's library loaded for the length of one registration entry point so
// that its own entry points can be called, and whether this process had it
// register itself. One object, ModuleState's, lives from the DLL's start to
// the end of the process.
#pragma once
#include <windows.h>

#include "platform/UniqueModule.h"
#include "routing/VendorTable.h"

class VendorLibraries {
public:
    // Loads each row's library unless the row still holds it, and resolves the
    // four entry points. A library that is not installed is passed over; one
    // that lacks an entry point makes the whole load fail, and what is loaded
    // stays loaded, for a later Load to take up and its Unload to free.
    [[nodiscard]] bool Load();
    // Frees every row's library and forgets its entry points; what this
    // process registered stays known.
    void Unload();

    // Each loaded vendor that this process has not had register does so now.
    // A vendor's result is not looked at: its registration only notifies it,
    // and the mark follows the call, not its outcome.
    void RegisterEach();
    // Only vendors that this process registered are unregistered again.
    void UnregisterEach();

private:
    using DllCanUnloadNowFn = HRESULT(STDAPICALLTYPE*)();
    using DllGetClassObjectFn = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
    using DllRegisterServerFn = HRESULT(STDAPICALLTYPE*)();
    using DllUnregisterServerFn = HRESULT(STDAPICALLTYPE*)();

    struct Library {
        [[nodiscard]] bool ResolveEntries();

        UniqueModule module;
        DllCanUnloadNowFn canUnloadNow = nullptr;
        DllGetClassObjectFn getClassObject = nullptr;
        DllRegisterServerFn registerServer = nullptr;
        DllUnregisterServerFn unregisterServer = nullptr;
        bool registered = false;  // by a registration entry point of this process
    };

    Library rows[VendorCount];  // in VendorTable's order
};
