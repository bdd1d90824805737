// Finding and loading the type library the DLL carries, or the .tlb beside it.
#include "module/TypeLibrary.h"

#include <cstring>

#include "module/ModuleFileName.h"

using Microsoft::WRL::ComPtr;

namespace {
constexpr char TypeLibraryExtension[] = ".tlb";

// Position of the last "." after the last "\", or the end of the name. The walk
// uses CharNextA so that a trail byte of a double-byte character is never
// taken for a "\" or a ".".
size_t FindExtension(const char* name) {
    const char* extension = nullptr;
    const char* position = name;
    for (; *position; position = CharNextA(position)) {
        if (*position == '\\') extension = nullptr;
        else if (*position == '.') extension = position;
    }
    return (extension ? extension : position) - name;
}

HRESULT LoadTypeLibraryFile(const OleAutomation& ole, const char* name, WCHAR (&wideName)[MAX_PATH],
                            ComPtr<ITypeLib>& typeLibrary) {
    HRESULT hr = ConvertModuleFileName(name, wideName);
    if (FAILED(hr)) return hr;
    return ole.loadTypeLib(wideName, typeLibrary.ReleaseAndGetAddressOf());
}
}  // namespace

HRESULT LoadModuleTypeLibrary(const OleAutomation& ole, const ModuleFileName& path, WCHAR (&fileName)[MAX_PATH],
                              ComPtr<ITypeLib>& typeLibrary) {
    typeLibrary.Reset();

    std::memcpy(fileName, path.wide, sizeof fileName);
    HRESULT hr = ole.loadTypeLib(fileName, typeLibrary.ReleaseAndGetAddressOf());
    if (FAILED(hr)) {
        // The first failure is not reported: the ".tlb" beside the module is
        // the fallback, and its failure is the answer.
        char name[MAX_PATH];
        std::memcpy(name, path.ansi, sizeof name);
        size_t extension = FindExtension(name);
        if (extension + sizeof TypeLibraryExtension > MAX_PATH) return E_FAIL;
        std::memcpy(name + extension, TypeLibraryExtension, sizeof TypeLibraryExtension);
        return LoadTypeLibraryFile(ole, name, fileName, typeLibrary);
    }
    return S_OK;
}
