// The type library that the DLL carries: loaded from the module file's TYPELIB
// resource, or from a ".tlb" file of the same name beside it.
#pragma once
#include <windows.h>
#include <oaidl.h>
#include <wrl/client.h>

#include "module/OleAutomation.h"

struct ModuleFileName;

// On success both results are set: the UTF-16 name the library loaded from and
// the library, loaded through `ole`. On failure whatever was received is
// released with the owner.
HRESULT LoadModuleTypeLibrary(const OleAutomation& ole, const ModuleFileName& path, WCHAR (&fileName)[MAX_PATH],
                              Microsoft::WRL::ComPtr<ITypeLib>& typeLibrary);

// Owner of the attributes that ITypeLib::GetLibAttr hands out.
class TypeLibraryAttributes {
public:
    explicit TypeLibraryAttributes(ITypeLib* library) : library(library) {}
    ~TypeLibraryAttributes() {
        if (attributes) library->ReleaseTLibAttr(attributes);
    }
    TypeLibraryAttributes(const TypeLibraryAttributes&) = delete;
    TypeLibraryAttributes& operator=(const TypeLibraryAttributes&) = delete;

    HRESULT Fetch() { return library->GetLibAttr(&attributes); }
    const TLIBATTR* operator->() const { return attributes; }

private:
    ITypeLib* library;  // borrowed; outlives this object
    TLIBATTR* attributes = nullptr;
};
