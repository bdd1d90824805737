// The one owner of an open registry key, in the DLL (the script engine's
// RegistryKey holds one) and outside it. The handle is private; an open or
// create that fails leaves the owner as it was.
#pragma once
#include <windows.h>

#include "platform/UniqueHandle.h"

struct RegKeyTraits {
    using Handle = HKEY;
    static constexpr Handle Invalid() { return nullptr; }
    static constexpr bool SharedValues = false;
    static LONG Close(HKEY key) { return RegCloseKey(key); }
};

class UniqueRegKey : public UniqueHandle<RegKeyTraits> {
public:
    using UniqueHandle::UniqueHandle;

    // On success the key held before is closed and the new one is held.
    [[nodiscard]] LONG Open(HKEY parent, const char* name, REGSAM access);
    [[nodiscard]] LONG Open(HKEY parent, const wchar_t* name, REGSAM access);
    [[nodiscard]] LONG Create(HKEY parent, const char* name, REGSAM access);

    // Closes the key now, with what RegCloseKey says.
    [[nodiscard]] LONG Close();
};
