// Loading the VendorTable's libraries from the system directory for one
// registration entry point, and freeing them after it.
#include "VendorLibraries.h"

#include <windows.h>

#include "ProcAddress.h"
#include "VendorTable.h"

namespace {
template <typename Entry>
bool ResolveEntry(HMODULE module, const char* name, Entry& entry) {
    entry = ProcAddress<Entry>(module, name);
    return entry != nullptr;
}

// All four are looked up, in this order, before any is judged missing.
bool ResolveVendorEntries(VendorHelperEntry& row) {
    bool canUnload = ResolveEntry(row.module, "DllCanUnloadNow", row.pfnDllCanUnloadNow);
    bool getClassObject = ResolveEntry(row.module, "DllGetClassObject", row.pfnDllGetClassObject);
    bool registerServer = ResolveEntry(row.module, "DllRegisterServer", row.pfnDllRegisterServer);
    bool unregisterServer = ResolveEntry(row.module, "DllUnregisterServer", row.pfnDllUnregisterServer);
    return canUnload && getClassObject && registerServer && unregisterServer;
}
}  // namespace

bool LoadVendorLibraries() {
    for (VendorHelperEntry& row : VendorTable) {
        if (!row.module) {
            // The display driver installs the helpers in the system directory,
            // and only there is looked: a bare name would also search the
            // current directory and PATH, and a planted DLL of that name would
            // run inside the registering process with its rights.
            row.module = LoadLibraryExA(row.libraryName, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
            if (!row.module) continue;
        }
        if (!ResolveVendorEntries(row)) return false;
    }
    return true;
}

void UnloadVendorLibraries() {
    for (VendorHelperEntry& row : VendorTable) {
        if (row.module) FreeLibrary(row.module);
        row.module = nullptr;
        row.pfnDllCanUnloadNow = nullptr;
        row.pfnDllGetClassObject = nullptr;
        row.pfnDllRegisterServer = nullptr;
        row.pfnDllUnregisterServer = nullptr;
    }
}
