// Owner of a BSTR: SysFreeString runs on every path out of its scope.
#pragma once
#include <windows.h>
#include <oleauto.h>

#include <utility>

class UniqueBstr {
public:
    UniqueBstr() = default;
    explicit UniqueBstr(BSTR owned) : text(owned) {}
    ~UniqueBstr() { SysFreeString(text); }
    UniqueBstr(const UniqueBstr&) = delete;
    UniqueBstr& operator=(const UniqueBstr&) = delete;
    UniqueBstr(UniqueBstr&& other) noexcept : text(other.Release()) {}
    UniqueBstr& operator=(UniqueBstr&& other) noexcept {
        if (this != &other) Reset(other.Release());
        return *this;
    }

    BSTR Get() const { return text; }
    explicit operator bool() const { return text != nullptr; }

    void Reset(BSTR owned = nullptr) {
        SysFreeString(text);
        text = owned;
    }
    BSTR Release() { return std::exchange(text, nullptr); }

    // For out-parameters: frees what is held and hands out the slot.
    BSTR* Put() {
        Reset();
        return &text;
    }

private:
    BSTR text = nullptr;
};
