// The key object both modes of the interpreter work through, and the two
// key deletions.
#pragma once
#include <windows.h>

constexpr size_t ProtectedKeyCount = 12;
extern const char* const ProtectedKeyNames[ProtectedKeyCount];

// True when `name` as a whole equals a protected name, case ignored.
bool IsProtectedKeyName(const char* name);

constexpr REGSAM KeyReadWrite = KEY_READ | KEY_WRITE;

class RegistryKey {
public:
    RegistryKey() = default;
    // Borrows a key owned elsewhere (a parent key, a predefined root key): never closed here.
    explicit RegistryKey(HKEY borrowed) : handle(borrowed) {}
    RegistryKey(const RegistryKey&) = delete;
    RegistryKey& operator=(const RegistryKey&) = delete;
    ~RegistryKey() { Close(); }

    // Opens `name` under `parent`; the key then owns the new handle. The previous
    // handle is closed first, whatever the outcome.
    LONG Open(HKEY parent, const char* name, REGSAM access);
    // Opens read-write, else read-only, else creates the key read-write.
    LONG OpenOrCreate(HKEY parent, const char* name);
    // Closes an owned handle; a borrowed one is only forgotten.
    LONG Close();

    // Deletes the subkey `name`, which must have no subkeys of its own.
    LONG DeleteSingleKey(const char* name);
    // Deletes the subkey `name` with everything beneath it, depth first.
    LONG DeleteKeyTree(const char* name);

    HKEY handle = nullptr;

private:
    using DeleteKeyExFunction = LONG(WINAPI*)(HKEY, LPCSTR, REGSAM, DWORD);
    using DeleteKeyFunction = LONG(WINAPI*)(HKEY, LPCSTR);
    void LookUpDeleteFunctions();

    bool ownsHandle = false;
    DeleteKeyExFunction deleteKeyEx = nullptr;
    DeleteKeyFunction deleteKey = nullptr;
};
