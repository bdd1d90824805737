// Owner of an open registry key for code outside the script engine. The
// handle is private; an open or create that fails leaves the owner as it was.
#pragma once
#include <windows.h>

#include <utility>

class UniqueRegKey {
public:
    UniqueRegKey() = default;
    explicit UniqueRegKey(HKEY owned) : key(owned) {}
    ~UniqueRegKey() { Close(); }
    UniqueRegKey(const UniqueRegKey&) = delete;
    UniqueRegKey& operator=(const UniqueRegKey&) = delete;
    UniqueRegKey(UniqueRegKey&& other) noexcept : key(other.Release()) {}
    UniqueRegKey& operator=(UniqueRegKey&& other) noexcept {
        if (this != &other) Reset(other.Release());
        return *this;
    }

    // On success the key held before is closed and the new one is held.
    LONG Open(HKEY parent, const char* name, REGSAM access);
    LONG Open(HKEY parent, const wchar_t* name, REGSAM access);
    LONG Create(HKEY parent, const char* name, REGSAM access);

    HKEY Get() const { return key; }
    explicit operator bool() const { return key != nullptr; }

    LONG Close();
    void Reset(HKEY owned = nullptr);
    // Hands the key to the caller, who closes it.
    HKEY Release() { return std::exchange(key, nullptr); }

private:
    HKEY key = nullptr;
};
