// A process of its own for the registration tests. Exits with the HRESULT of
//   registration_host create              CoCreateInstance of CloneViewHelper
//   registration_host register <dll>      the DLL's DllRegisterServer
//   registration_host unregister <dll>    the DLL's DllUnregisterServer
#include <windows.h>
#include <objbase.h>
#include <cstring>

#include "Guids.h"
#include "ViewHelper.h"

namespace {
// COM finds the server through the registry alone: the class key's
// InprocServer32 and its threading model.
HRESULT CreateCloneViewHelperObject() {
    HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    if (FAILED(hr)) return hr;
    IViewHelper* helper = nullptr;
    hr = CoCreateInstance(CLSID_CloneViewHelper, nullptr, CLSCTX_INPROC_SERVER, IID_IViewHelper,
                          reinterpret_cast<void**>(&helper));
    if (helper) helper->Release();
    CoUninitialize();
    return hr;
}

HRESULT CallRegistrationExport(const char* dllPath, const char* exportName) {
    HMODULE dll = LoadLibraryA(dllPath);
    if (!dll) return HRESULT_FROM_WIN32(GetLastError());
    using Entry = HRESULT(STDAPICALLTYPE*)();
    auto entry = reinterpret_cast<Entry>(reinterpret_cast<void (*)()>(GetProcAddress(dll, exportName)));
    HRESULT hr = entry ? entry() : HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND);
    FreeLibrary(dll);
    return hr;
}
}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "create") == 0) return CreateCloneViewHelperObject();
    if (argc == 3 && std::strcmp(argv[1], "register") == 0) return CallRegistrationExport(argv[2], "DllRegisterServer");
    if (argc == 3 && std::strcmp(argv[1], "unregister") == 0)
        return CallRegistrationExport(argv[2], "DllUnregisterServer");
    return E_INVALIDARG;
}
