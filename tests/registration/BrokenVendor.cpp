// A vendor helper library that exports everything but DllCanUnloadNow. Each of
// its entry points leaves a mark in the registry, so a test in another process
// can tell whether it was called.
#include <windows.h>

#include "tests/registration/BrokenVendorMark.h"
#include "platform/UniqueRegKey.h"

namespace {
HRESULT Mark(const char* entryPoint) {
    UniqueRegKey key;
    if (key.Create(HKEY_CURRENT_USER, BrokenVendorMarkKey, KEY_SET_VALUE) == ERROR_SUCCESS) {
        RegSetValueExA(key.Get(), entryPoint, 0, REG_SZ, reinterpret_cast<const BYTE*>("called"), 7);
    }
    return S_OK;
}
}  // namespace

STDAPI DllGetClassObject(REFCLSID, REFIID, void** ppv) {
    if (ppv) *ppv = nullptr;
    Mark("DllGetClassObject");
    return CLASS_E_CLASSNOTAVAILABLE;
}

STDAPI DllRegisterServer() {
    return Mark("DllRegisterServer");
}

STDAPI DllUnregisterServer() {
    return Mark("DllUnregisterServer");
}
