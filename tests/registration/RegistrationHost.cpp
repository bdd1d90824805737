// A process of its own for the registration tests. Exits with the HRESULT of
//   registration_host create              CoCreateInstance of CloneViewHelper
//   registration_host register <dll>      the DLL's DllRegisterServer
//   registration_host unregister <dll>    the DLL's DllUnregisterServer
#include <windows.h>
#include <objbase.h>
#include <wrl/client.h>
#include <cstring>

#include "tests/support/CrashVerdict.h"
#include "KelDuvex.h"
#include "tests/support/LoadedLibrary.h"

namespace {
// COM finds the server through the registry alone: the class key's
// InprocServer32 and its threading model.
HRESULT CreateCloneViewHelperObject() {
    HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    if (FAILED(hr)) return hr;
    {
        Microsoft::WRL::ComPtr<IViewHelper> helper;
        hr = CoCreateInstance(CLSID_ViewHelper, nullptr, CLSCTX_INPROC_SERVER, IID_IViewHelper,
                              reinterpret_cast<void**>(helper.GetAddressOf()));
    }
    CoUninitialize();
    return hr;
}

HRESULT CallRegistrationExport(const char* dllPath, const char* exportName) {
    return LoadedLibrary(dllPath).CallEntryPoint(exportName);
}
}  // namespace

int main(int argc, char** argv) {
    InstallCrashVerdict();
    if (argc == 2 && std::strcmp(argv[1], "create") == 0) return CreateCloneViewHelperObject();
    if (argc == 3 && std::strcmp(argv[1], "register") == 0) return CallRegistrationExport(argv[2], "DllRegisterServer");
    if (argc == 3 && std::strcmp(argv[1], "unregister") == 0)
        return CallRegistrationExport(argv[2], "DllUnregisterServer");
    return E_INVALIDARG;
}
