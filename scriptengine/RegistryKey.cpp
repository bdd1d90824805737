#include "RegistryKey.h"

const char* const ProtectedKeyNames[ProtectedKeyCount] = {
    "AppID", "CLSID", "Component Categories", "FileType", "Interface", "Hardware",
    "Mime", "SAM", "SECURITY", "SYSTEM", "Software", "TypeLib",
};

bool IsProtectedKeyName(const char* name) {
    for (const char* protectedName : ProtectedKeyNames) {
        if (lstrcmpiA(protectedName, name) == 0) return true;
    }
    return false;
}

LONG RegistryKey::Open(HKEY parent, const char* name, REGSAM access) {
    Close();
    HKEY opened = nullptr;
    LONG err = RegOpenKeyExA(parent, name, 0, access, &opened);
    if (err != ERROR_SUCCESS) return err;
    handle = opened;
    ownsHandle = true;
    return ERROR_SUCCESS;
}

LONG RegistryKey::OpenOrCreate(HKEY parent, const char* name) {
    if (Open(parent, name, KeyReadWrite) == ERROR_SUCCESS) return ERROR_SUCCESS;
    if (Open(parent, name, KEY_READ) == ERROR_SUCCESS) return ERROR_SUCCESS;
    HKEY created = nullptr;
    LONG err = RegCreateKeyExA(parent, name, 0, nullptr, 0, KeyReadWrite, nullptr, &created, nullptr);
    if (err != ERROR_SUCCESS) return err;
    handle = created;
    ownsHandle = true;
    return ERROR_SUCCESS;
}

LONG RegistryKey::Close() {
    LONG err = ERROR_SUCCESS;
    if (handle != nullptr && ownsHandle) err = RegCloseKey(handle);
    handle = nullptr;
    ownsHandle = false;
    return err;
}

// RegDeleteKeyExA lives in the API set module where the process already has
// it; otherwise the classic RegDeleteKeyA of advapi32 serves.
void RegistryKey::LookUpDeleteFunctions() {
    if (HMODULE apiSet = GetModuleHandleA("API-MS-Win-Core-LocalRegistry-L1-1-0.dll")) {
        deleteKeyEx = reinterpret_cast<DeleteKeyExFunction>(
            reinterpret_cast<void*>(GetProcAddress(apiSet, "RegDeleteKeyExA")));
        return;
    }
    // Stays loaded for the life of the process, like every user of advapi32.
    if (HMODULE advapi = LoadLibraryA("advapi32.dll")) {
        deleteKey = reinterpret_cast<DeleteKeyFunction>(
            reinterpret_cast<void*>(GetProcAddress(advapi, "RegDeleteKeyA")));
    }
}

LONG RegistryKey::DeleteSingleKey(const char* name) {
    if (deleteKeyEx == nullptr && deleteKey == nullptr) LookUpDeleteFunctions();
    if (deleteKeyEx != nullptr) return deleteKeyEx(handle, name, 0, 0);
    if (deleteKey != nullptr) return deleteKey(handle, name);
    return static_cast<LONG>(GetLastError());
}

// The registry forbids deleting a key that still has subkeys, so empty it
// from the bottom up first. Index 0 every time: each pass removes the first.
LONG RegistryKey::DeleteKeyTree(const char* name) {
    RegistryKey child;
    if (LONG err = child.Open(handle, name, KeyReadWrite)) return err;
    char subkey[256];
    for (DWORD length = sizeof subkey;
         RegEnumKeyExA(child.handle, 0, subkey, &length, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
         length = sizeof subkey) {
        if (LONG err = child.DeleteKeyTree(subkey)) return err;
    }
    child.Close();
    return DeleteSingleKey(name);
}
