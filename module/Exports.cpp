// The DLL's entry points for loading and serving its class.
#include <windows.h>

#include "platform/CriticalSectionGuard.h"
#include "module/ModuleState.h"

// Also the DLL's entry point (module/CMakeLists.txt): the tool chain's DLL
// start-up code, which would run it, brings pseudo-relocation processing,
// thread-local storage callbacks and an exit table that this DLL has no use
// for. What that code did for it is done here: ModuleState's start and stop.
// Thread notifications stay off.
extern "C" BOOL WINAPI DllMain(HINSTANCE hinstDLL, DWORD fdwReason, LPVOID) {
    switch (fdwReason) {
    case DLL_PROCESS_ATTACH:
        Module.Start(hinstDLL);
        DisableThreadLibraryCalls(hinstDLL);
        break;
    case DLL_PROCESS_DETACH:
        Module.Stop();
        break;
    default:
        break;
    }
    return TRUE;
}

STDAPI DllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv) {
    if (!Module.initialised) return E_UNEXPECTED;
    if (!ppv) return E_POINTER;
    *ppv = nullptr;

    ClassTableEntry* row = Module.classTable;
    for (; row && row->classId; ++row) {
        if (row->classObjectCreator && IsEqualCLSID(rclsid, *row->classId)) break;
    }
    if (!row || !row->classId) return CLASS_E_CLASSNOTAVAILABLE;

    HRESULT created = S_OK;
    if (!row->cachedClassObject.load(std::memory_order_acquire)) {
        CriticalSectionGuard guard(&Module.classObjectLock);
        if (!row->cachedClassObject.load(std::memory_order_acquire)) {
            IUnknown* classObject = nullptr;
            created = row->classObjectCreator(row->instanceCreator, IID_IUnknown,
                                              reinterpret_cast<void**>(&classObject));
            row->cachedClassObject.store(classObject, std::memory_order_release);
        }
    }
    IUnknown* classObject = row->cachedClassObject.load(std::memory_order_acquire);
    if (!classObject) return FAILED(created) ? created : E_UNEXPECTED;
    return classObject->QueryInterface(riid, ppv);
}

STDAPI DllCanUnloadNow() {
    // A cached class object adds nothing to this count, so it does not hold the DLL.
    return Module.lockCount.load() == 0 ? S_OK : S_FALSE;
}
