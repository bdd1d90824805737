// The key object both modes of the interpreter work through, its two key
// deletions, and the names that register mode never deletes.
#pragma once
#include <windows.h>

#include <variant>

#include "platform/UniqueRegKey.h"

constexpr size_t ProtectedKeyCount = 12;
extern const char* const ProtectedKeyNames[ProtectedKeyCount];

// True when `name` as a whole equals a protected name, case ignored.
[[nodiscard]] bool IsProtectedKeyName(const char* name);

constexpr REGSAM KeyReadWrite = KEY_READ | KEY_WRITE;
// A key opened so, and found to have no subkeys, can be deleted through its
// own handle (DeleteOpenSubkey).
constexpr REGSAM KeyReadWriteDelete = KeyReadWrite | DELETE;

// Not an owner of its own: an owned key is held by UniqueRegKey, the one
// registry-key owner, and follows its rules. Whether a key owns its handle or
// borrows it is fixed when the key is made: a key made empty owns what it
// opens; a key made at a handle borrows it.
class RegistryKey {
public:
    // An owning key, empty until Open or OpenOrCreate succeeds.
    RegistryKey() = default;
    // Borrows a key owned elsewhere (a parent key, a predefined root key): it
    // is never closed here, and the key cannot open another.
    explicit RegistryKey(HKEY borrowed) : handle(std::in_place_type<HKEY>, borrowed) {}
    RegistryKey(const RegistryKey&) = delete;
    RegistryKey& operator=(const RegistryKey&) = delete;

    // The open key, or null.
    HKEY Handle() const;

    // Closes the key held (UniqueRegKey::Close), then opens `name` under
    // `parent` and owns the new handle: after a failed open the key is empty,
    // which is what the owner's rule (a failed open leaves the owner as it
    // was) gives once it was closed. A borrowing key refuses with
    // ERROR_INVALID_HANDLE and stays as it is.
    [[nodiscard]] LONG Open(HKEY parent, const char* name, REGSAM access);
    // Creates the key read-write, or opens it as it is; failing that, opens
    // it read-write, else read-only.
    [[nodiscard]] LONG OpenOrCreate(HKEY parent, const char* name);
    // Opens read-write, else read-only; `writable` says which one it got.
    [[nodiscard]] LONG OpenForRemoval(HKEY parent, const char* name, bool* writable);
    // Closes an owned handle; a borrowed one is only forgotten.
    [[nodiscard]] LONG Close();

    // Deletes the subkey `name`, which must have no subkeys of its own.
    [[nodiscard]] LONG DeleteSingleKey(const char* name);
    // Deletes the subkey `name` with everything beneath it, depth first.
    [[nodiscard]] LONG DeleteKeyTree(const char* name);
    // Deletes the key that `subkey` holds open with KeyReadWriteDelete,
    // values and all, when it has no subkeys. False when the key is still there;
    // `subkey` stays open either way.
    [[nodiscard]] bool DeleteOpenSubkey(const RegistryKey& subkey);

private:
    using DeleteKeyExFunction = LONG(WINAPI*)(HKEY, LPCSTR, REGSAM, DWORD);
    using DeleteKeyFunction = LONG(WINAPI*)(HKEY, LPCSTR);
    using DeleteOpenKeyFunction = LONG(NTAPI*)(HANDLE);
    void LookUpDeleteFunctions();

    // The open key, or none: owned, or borrowed; which of the two never changes.
    std::variant<UniqueRegKey, HKEY> handle;
    DeleteKeyExFunction deleteKeyEx = nullptr;
    DeleteKeyFunction deleteKey = nullptr;
    // Looked up on first use; stays null where the system has none.
    DeleteOpenKeyFunction deleteOpenKey = nullptr;
    bool deleteOpenKeyLookedUp = false;
};
