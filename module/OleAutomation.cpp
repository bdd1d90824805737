// Loading OLE Automation for the type-library step of registration.
#include "OleAutomation.h"

#include "ProcAddress.h"
#include "Win32Error.h"

namespace {
template <typename Function>
HRESULT LookUp(HMODULE library, const char* name, Function& function) {
    function = ProcAddress<Function>(library, name);
    return function != nullptr ? S_OK : HResultFromLastError();
}
}  // namespace

// Only the system directory is searched: a planted oleaut32.dll in the current
// directory or on PATH would otherwise run inside the registering process.
HRESULT OleAutomation::Load() {
    library.Reset(LoadLibraryExA("oleaut32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32));
    if (!library) return HResultFromLastError();
    HMODULE module = library.Get();
    HRESULT hr = LookUp(module, "LoadTypeLib", loadTypeLib);
    if (SUCCEEDED(hr)) hr = LookUp(module, "RegisterTypeLib", registerTypeLib);
    if (SUCCEEDED(hr)) hr = LookUp(module, "UnRegisterTypeLib", unregisterTypeLib);
    if (SUCCEEDED(hr)) hr = LookUp(module, "SysFreeString", freeString);
    return hr;
}
