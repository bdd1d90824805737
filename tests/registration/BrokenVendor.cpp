// A vendor helper library that exports everything but DllCanUnloadNow. Each of
// its entry points leaves a mark in the registry, so a test in another process
// can tell whether it was called.
#include <windows.h>

#include "BrokenVendorMark.h"

namespace {
HRESULT Mark(const char* entryPoint) {
    HKEY key;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, BrokenVendorMarkKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key,
                        nullptr) == ERROR_SUCCESS) {
        RegSetValueExA(key, entryPoint, 0, REG_SZ, reinterpret_cast<const BYTE*>("called"), 7);
        RegCloseKey(key);
    }
    return S_OK;
}
}  // namespace

STDAPI DllGetClassObject(REFCLSID, REFIID, void** ppv) {
    if (ppv) *ppv = nullptr;
    Mark("DllGetClassObject");
    return CLASS_E_CLASSNOTAVAILABLE;
}

STDAPI DllRegisterServer() { return Mark("DllRegisterServer"); }

STDAPI DllUnregisterServer() { return Mark("DllUnregisterServer"); }
