// Loading the VendorTable's libraries from the system directory for one
// registration entry point, calling their registration, and freeing them.
#include "module/VendorLibraries.h"

#include "platform/ProcAddress.h"

namespace {
template <typename Entry>
bool ResolveEntry(HMODULE module, const char* name, Entry& entry) {
    entry = ProcAddress<Entry>(module, name);
    return entry != nullptr;
}
}  // namespace

// All four are looked up, in this order, before any is judged missing.
bool VendorLibraries::Library::ResolveEntries() {
    HMODULE held = module.Get();
    bool canUnload = ResolveEntry(held, "DllCanUnloadNow", canUnloadNow);
    bool classObject = ResolveEntry(held, "DllGetClassObject", getClassObject);
    bool registers = ResolveEntry(held, "DllRegisterServer", registerServer);
    bool unregisters = ResolveEntry(held, "DllUnregisterServer", unregisterServer);
    return canUnload && classObject && registers && unregisters;
}

bool VendorLibraries::Load() {
    for (UINT32 row = 0; row < VendorCount; ++row) {
        Library& library = rows[row];
        if (!library.module) {
            // The display driver installs the helpers in the system directory,
            // and only there is looked: a bare name would also search the
            // current directory and PATH, and a planted DLL of that name would
            // run inside the registering process with its rights.
            library.module.Reset(LoadLibraryExA(VendorTable[row].libraryName, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32));
            if (!library.module) continue;
        }
        if (!library.ResolveEntries()) return false;
    }
    return true;
}

void VendorLibraries::Unload() {
    for (Library& library : rows) {
        library.module.Reset();
        library.canUnloadNow = nullptr;
        library.getClassObject = nullptr;
        library.registerServer = nullptr;
        library.unregisterServer = nullptr;
    }
}

void VendorLibraries::RegisterEach() {
    for (Library& library : rows) {
        if (!library.registered && library.registerServer) {
            library.registerServer();
            library.registered = true;
        }
    }
}

void VendorLibraries::UnregisterEach() {
    for (Library& library : rows) {
        if (library.registered && library.unregisterServer) {
            library.unregisterServer();
            library.registered = false;
        }
    }
}
