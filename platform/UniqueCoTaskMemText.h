// Owner of text the COM task allocator handed out (StringFromCLSID, an
// expanded registry script): CoTaskMemFree runs exactly once.
#pragma once
#include <windows.h>
#include <objbase.h>

#include <utility>

template <class Char>
class UniqueCoTaskMemText {
public:
    UniqueCoTaskMemText() = default;
    explicit UniqueCoTaskMemText(Char* owned) : text(owned) {}
    ~UniqueCoTaskMemText() { CoTaskMemFree(text); }
    UniqueCoTaskMemText(const UniqueCoTaskMemText&) = delete;
    UniqueCoTaskMemText& operator=(const UniqueCoTaskMemText&) = delete;
    UniqueCoTaskMemText(UniqueCoTaskMemText&& other) noexcept : text(other.Release()) {}
    UniqueCoTaskMemText& operator=(UniqueCoTaskMemText&& other) noexcept {
        if (this != &other) Reset(other.Release());
        return *this;
    }

    Char* Get() const { return text; }
    explicit operator bool() const { return text != nullptr; }

    void Reset(Char* owned = nullptr) {
        CoTaskMemFree(text);
        text = owned;
    }
    Char* Release() { return std::exchange(text, nullptr); }

    // For out-parameters: frees what is held and hands out the slot.
    Char** Put() {
        Reset();
        return &text;
    }

private:
    Char* text = nullptr;
};
