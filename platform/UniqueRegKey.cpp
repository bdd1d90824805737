// Opening, creating and closing a registry key owner.
#include "platform/UniqueRegKey.h"

LONG UniqueRegKey::Open(HKEY parent, const char* name, REGSAM access) {
    HKEY opened = nullptr;
    LONG err = RegOpenKeyExA(parent, name, 0, access, &opened);
    // The old key is closed only after the open has succeeded, so it may itself serve as the
    // parent.
    if (err == ERROR_SUCCESS) Reset(opened);
    return err;
}

LONG UniqueRegKey::Open(HKEY parent, const wchar_t* name, REGSAM access) {
    HKEY opened = nullptr;
    LONG err = RegOpenKeyExW(parent, name, 0, access, &opened);
    if (err == ERROR_SUCCESS) Reset(opened);
    return err;
}

LONG UniqueRegKey::Create(HKEY parent, const char* name, REGSAM access) {
    HKEY created = nullptr;
    // An existing key is opened instead, and the caller is not told which happened.
    LONG err = RegCreateKeyExA(parent, name, 0, nullptr, 0, access, nullptr, &created, nullptr);
    if (err == ERROR_SUCCESS) Reset(created);
    return err;
}

LONG UniqueRegKey::Close() {
    if (!*this) return ERROR_SUCCESS;
    // Release empties the owner first, so the destructor cannot close the key again even if
    // RegCloseKey fails.
    return RegCloseKey(Release());
}
