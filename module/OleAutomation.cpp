// Loading OLE Automation for the type-library step of registration.
#include "OleAutomation.h"

#include <atomic>

#include "ProcAddress.h"
#include "Win32Error.h"

namespace {
template <typename Function>
HRESULT LookUp(HMODULE library, const char* name, Function& function) {
    function = ProcAddress<Function>(library, name);
    return function != nullptr ? S_OK : HResultFromLastError();
}

// The library the first registration of this load of the DLL loaded.
std::atomic<HMODULE> automationLibrary{nullptr};

// Only the system directory is searched: a planted oleaut32.dll in the current
// directory or on PATH would otherwise run inside the registering process.
HMODULE LoadAutomationLibrary() {
    if (HMODULE loaded = automationLibrary.load(std::memory_order_acquire)) return loaded;
    HMODULE library = LoadLibraryExA("oleaut32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (library == nullptr) return nullptr;
    HMODULE expected = nullptr;
    if (!automationLibrary.compare_exchange_strong(expected, library, std::memory_order_acq_rel)) {
        // Another thread's load came first; ours only counted a reference.
        FreeLibrary(library);
        return expected;
    }
    return library;
}
}  // namespace

HRESULT OleAutomation::Load() {
    HMODULE module = LoadAutomationLibrary();
    if (module == nullptr) return HResultFromLastError();
    HRESULT hr = LookUp(module, "LoadTypeLib", loadTypeLib);
    if (SUCCEEDED(hr)) hr = LookUp(module, "RegisterTypeLib", registerTypeLib);
    if (SUCCEEDED(hr)) hr = LookUp(module, "UnRegisterTypeLib", unregisterTypeLib);
    if (SUCCEEDED(hr)) hr = LookUp(module, "SysFreeString", freeString);
    return hr;
}
