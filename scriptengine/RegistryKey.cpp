// The key object: opening and closing, the lookup of the delete entry points,
// the two key deletions, and the protected names.
#include "scriptengine/RegistryKey.h"

#include "platform/ProcAddress.h"
#include "platform/UniqueModule.h"

const char* const ProtectedKeyNames[ProtectedKeyCount] = {
    "AppID",    "CLSID",     "Component Categories",
    "FileType", "Interface", "Hardware",
    "Mime",     "SAM",       "SECURITY",
    "SYSTEM",   "Software",  "TypeLib",
};

bool IsProtectedKeyName(const char* name) {
    for (const char* protectedName : ProtectedKeyNames) {
        if (lstrcmpiA(protectedName, name) == 0) return true;
    }
    return false;
}

HKEY RegistryKey::Handle() const {
    if (const HKEY* borrowed = std::get_if<HKEY>(&handle)) return *borrowed;
    return std::get_if<UniqueRegKey>(&handle)->Get();
}

LONG RegistryKey::Open(HKEY parent, const char* name, REGSAM access) {
    auto* owned = std::get_if<UniqueRegKey>(&handle);
    if (owned == nullptr) return ERROR_INVALID_HANDLE;
    // The key held before is let go whatever its close says: the open's result
    // is the one the caller asked for.
    static_cast<void>(owned->Close());
    return owned->Open(parent, name, access);
}

// A create opens a key that exists with the same access check as an open,
// so one call serves every key that may be written, new or not. Only where
// the create is refused do the two opens run, in their order: a key that may
// be read but not written is still walked into. When they fail as well, the
// create's error is the answer, as when it came last.
LONG RegistryKey::OpenOrCreate(HKEY parent, const char* name) {
    auto* owned = std::get_if<UniqueRegKey>(&handle);
    if (owned == nullptr) return ERROR_INVALID_HANDLE;
    static_cast<void>(owned->Close());
    LONG created = owned->Create(parent, name, KeyReadWrite);
    if (created == ERROR_SUCCESS) return ERROR_SUCCESS;
    if (Open(parent, name, KeyReadWrite) == ERROR_SUCCESS) return ERROR_SUCCESS;
    if (Open(parent, name, KEY_READ) == ERROR_SUCCESS) return ERROR_SUCCESS;
    return created;
}

LONG RegistryKey::OpenForRemoval(HKEY parent, const char* name, bool* writable) {
    *writable = false;
    LONG err = Open(parent, name, KeyReadWrite);
    if (err == ERROR_SUCCESS) {
        *writable = true;
        return ERROR_SUCCESS;
    }
    // A key the registry does not find is not found with less access either.
    if (err == ERROR_FILE_NOT_FOUND) return err;
    return Open(parent, name, KEY_READ);
}

LONG RegistryKey::Close() {
    if (HKEY* borrowed = std::get_if<HKEY>(&handle)) {
        *borrowed = nullptr;
        return ERROR_SUCCESS;
    }
    return std::get_if<UniqueRegKey>(&handle)->Close();
}

// RegDeleteKeyExA lives in the API set module where the process already has
// it; otherwise the classic RegDeleteKeyA of advapi32 serves.
void RegistryKey::LookUpDeleteFunctions() {
    if (HMODULE apiSet = GetModuleHandleA("API-MS-Win-Core-LocalRegistry-L1-1-0.dll")) {
        deleteKeyEx = ProcAddress<DeleteKeyExFunction>(apiSet, "RegDeleteKeyExA");
        return;
    }
    // Stays loaded for the life of the process, like every user of advapi32:
    // the owner hands its reference over to the process, never to be freed.
    UniqueModule advapi(LoadLibraryA("advapi32.dll"));
    if (advapi) {
        deleteKey = ProcAddress<DeleteKeyFunction>(advapi.Get(), "RegDeleteKeyA");
        static_cast<void>(advapi.Release());
    }
}

LONG RegistryKey::DeleteSingleKey(const char* name) {
    if (deleteKeyEx == nullptr && deleteKey == nullptr) LookUpDeleteFunctions();
    if (deleteKeyEx != nullptr) return deleteKeyEx(Handle(), name, 0, 0);
    if (deleteKey != nullptr) return deleteKey(Handle(), name);
    return static_cast<LONG>(GetLastError());
}

// The registry deletes a key through a handle opened with the right to
// delete it, in one call; RegDeleteKeyExA would open the key again, delete
// it and close that handle. The call is the system's own, in ntdll, which
// every process has loaded; the registry refuses it for a key with subkeys.
bool RegistryKey::DeleteOpenSubkey(const RegistryKey& subkey) {
    if (!deleteOpenKeyLookedUp) {
        deleteOpenKeyLookedUp = true;
        if (HMODULE ntdll = GetModuleHandleA("ntdll.dll")) {
            deleteOpenKey = ProcAddress<DeleteOpenKeyFunction>(ntdll, "NtDeleteKey");
        }
    }
    return deleteOpenKey != nullptr && deleteOpenKey(subkey.Handle()) >= 0;
}

// The registry forbids deleting a key that still has subkeys, so empty it
// from the bottom up first. Index 0 every time: each pass removes the first.
LONG RegistryKey::DeleteKeyTree(const char* name) {
    RegistryKey child;
    if (LONG err = child.Open(Handle(), name, KeyReadWrite)) return err;
    char subkey[256];
    for (DWORD length = sizeof subkey;
         RegEnumKeyExA(child.Handle(), 0, subkey, &length, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
         length = sizeof subkey) {
        if (LONG err = child.DeleteKeyTree(subkey)) return err;
    }
    // The deletion below tells whether the key went; a failed close does not change that.
    (void)child.Close();
    return DeleteSingleKey(name);
}
