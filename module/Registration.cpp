// DllRegisterServer and DllUnregisterServer, and the DLL's own part of each.
#include "module/Registration.h"

#include <wrl/client.h>

#include "module/ModuleFileName.h"
#include "module/ModuleState.h"
#include "module/TypeLibrary.h"
#include "module/VendorLibraries.h"

using Microsoft::WRL::ComPtr;

namespace {
HRESULT UpdateClassRegistry(const ModuleFileName& path, BOOL doRegister) {
    for (ClassTableEntry* row = Module.classTable; row && row->classId; ++row) {
        HRESULT hr = row->registryUpdater(path, doRegister);
        if (FAILED(hr)) return hr;
    }
    return S_OK;
}

// Cuts a help file name right after its last "\", "/" or ":", in place.
void CutToHelpDirectory(BSTR helpFile) {
    WCHAR* end = helpFile;
    for (WCHAR* position = helpFile; *position; ++position) {
        if (*position == L'\\' || *position == L'/' || *position == L':') end = position + 1;
    }
    *end = L'\0';
}

// The first two steps of both directions: the class entries, then the type
// library that the DLL carries, through OLE Automation loaded for it. The
// module's file name is fetched once for both.
HRESULT UpdateClassesAndLoadTypeLibrary(BOOL doRegister, OleAutomation& ole, WCHAR (&fileName)[MAX_PATH],
                                        ComPtr<ITypeLib>& typeLibrary) {
    ModuleFileName path;
    HRESULT hr = FetchModuleFileName(Module.moduleInstance, path);
    if (FAILED(hr)) return hr;
    hr = UpdateClassRegistry(path, doRegister);
    if (FAILED(hr)) return hr;
    hr = ole.Load();
    if (FAILED(hr)) return hr;
    return LoadModuleTypeLibrary(ole, path, fileName, typeLibrary);
}
}  // namespace

HRESULT RegisterClassesAndTypeLibrary() {
    OleAutomation ole;
    WCHAR fileName[MAX_PATH];
    ComPtr<ITypeLib> typeLibrary;
    HRESULT hr = UpdateClassesAndLoadTypeLibrary(TRUE, ole, fileName, typeLibrary);
    if (FAILED(hr)) return hr;

    AutomationString helpDirectory(ole);
    bool hasHelpDirectory =
        SUCCEEDED(typeLibrary->GetDocumentation(-1, nullptr, nullptr, nullptr, helpDirectory.Put())) &&
        helpDirectory.Get();
    if (hasHelpDirectory) CutToHelpDirectory(helpDirectory.Get());
    return ole.registerTypeLib(typeLibrary.Get(), fileName, hasHelpDirectory ? helpDirectory.Get() : nullptr);
}

HRESULT UnregisterClassesAndTypeLibrary() {
    OleAutomation ole;
    WCHAR fileName[MAX_PATH];
    ComPtr<ITypeLib> typeLibrary;
    HRESULT hr = UpdateClassesAndLoadTypeLibrary(FALSE, ole, fileName, typeLibrary);
    if (FAILED(hr)) return hr;

    TypeLibraryAttributes attributes(typeLibrary.Get());
    hr = attributes.Fetch();
    if (FAILED(hr)) return hr;
    return ole.unregisterTypeLib(attributes->guid, attributes->wMajorVerNum, attributes->wMinorVerNum, attributes->lcid,
                                 attributes->syskind);
}

// The vendors register first and are not unregistered when the DLL's own part
// fails after them; the result reports the DLL's own part only.
STDAPI DllRegisterServer() {
    VendorLibraries& vendors = *Module.vendorLibraries;
    if (!vendors.Load()) return E_FAIL;
    vendors.RegisterEach();
    HRESULT hr = RegisterClassesAndTypeLibrary();
    vendors.Unload();
    return hr;
}

// The DLL's own entries go first; a vendor library that cannot be held then
// makes the call fail although they are already gone.
STDAPI DllUnregisterServer() {
    HRESULT hr = UnregisterClassesAndTypeLibrary();
    VendorLibraries& vendors = *Module.vendorLibraries;
    if (!vendors.Load()) return E_FAIL;
    vendors.UnregisterEach();
    vendors.Unload();
    return hr;
}
