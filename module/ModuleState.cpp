// The one ModuleState of the load and the lock-count functions the proxy calls.
#include "ModuleState.h"

#include "ModuleLock.h"

extern "C" IMAGE_DOS_HEADER __ImageBase;

ModuleState Module;

ModuleState::ModuleState() : moduleInstance(reinterpret_cast<HMODULE>(&__ImageBase)) {
    initialised = InitializeCriticalSectionAndSpinCount(&classObjectLock, 0) != FALSE;
}

// Runs as static clean-up, after DllMain has returned from DLL_PROCESS_DETACH.
ModuleState::~ModuleState() {
    if (initialised) {
        DeleteCriticalSection(&classObjectLock);
        initialised = false;
    }
}

LONG IncrementLockCount() {
    return Module.lockCount.fetch_add(1) + 1;
}

LONG DecrementLockCount() {
    return Module.lockCount.fetch_sub(1) - 1;
}
