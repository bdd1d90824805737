// Loading OLE Automation for the type-library step of registration.
#include "module/OleAutomation.h"

#include <atomic>

#include "platform/ProcAddress.h"
#include "platform/ProcessLibrary.h"
#include "platform/Win32Error.h"

namespace {
template <typename Function>
HRESULT LookUp(HMODULE library, const char* name, Function& function) {
    function = ProcAddress<Function>(library, name);
    return function != nullptr ? S_OK : HResultFromLastError();
}

// The library the first registration of this load of the DLL loaded.
std::atomic<HMODULE> automationLibrary{nullptr};
}  // namespace

HRESULT OleAutomation::Load() {
    HMODULE module = LoadProcessLibrary(automationLibrary, "oleaut32.dll");
    if (module == nullptr) return HResultFromLastError();
    HRESULT hr = LookUp(module, "LoadTypeLib", loadTypeLib);
    if (SUCCEEDED(hr)) hr = LookUp(module, "RegisterTypeLib", registerTypeLib);
    if (SUCCEEDED(hr)) hr = LookUp(module, "UnRegisterTypeLib", unregisterTypeLib);
    if (SUCCEEDED(hr)) hr = LookUp(module, "SysFreeString", freeString);
    return hr;
}
