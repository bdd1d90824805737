// A DLL that a test or a benchmark loads into its own process: the load is
// freed exactly once, when the owner goes or is freed, and exports are looked
// up by name with their real types.
#pragma once
#include <windows.h>

#include <string>

#include "platform/ProcAddress.h"
#include "platform/UniqueModule.h"

class LoadedLibrary {
public:
    // LoadLibraryEx with these flags: 0 is an ordinary load, which runs DllMain.
    explicit LoadedLibrary(const std::string& path, DWORD flags = 0);
    explicit LoadedLibrary(const std::wstring& path, DWORD flags = 0);

    // The library beside the test program.
    static LoadedLibrary BesideTests(const char* fileName, DWORD flags = 0);

    bool IsLoaded() const { return static_cast<bool>(module); }
    HMODULE Get() const { return module.Get(); }
    // S_OK, or what the load's last error says.
    HRESULT LoadResult() const { return loadResult; }

    // Null when the library is not loaded or has no such export.
    template <class Fn>
    Fn Export(const char* name) const {
        return module ? ProcAddress<Fn>(module.Get(), name) : nullptr;
    }

    // Calls an export that takes nothing and returns an HRESULT, such as
    // DllRegisterServer: the load's failure when it did not load, and
    // HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND) when the export is missing.
    HRESULT CallEntryPoint(const char* name) const;

    // Frees the load now rather than when the owner goes.
    void Free() { module.Reset(); }

private:
    UniqueModule module;
    HRESULT loadResult = S_OK;
};
