// The root keys a script may name at its top level.
#pragma once
#include <windows.h>

struct RootKeyName {
    const char* name;
    HKEY key;
};

constexpr size_t RootKeyCount = 14;
extern const RootKeyName RootKeyNames[RootKeyCount];

// The predefined key whose name equals `name` (case ignored), or null.
[[nodiscard]] HKEY LookupRootKey(const char* name);
