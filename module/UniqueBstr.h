// Owner of a BSTR: SysFreeString runs on every path out of its scope.
#pragma once
#include <windows.h>
#include <oleauto.h>

class UniqueBstr {
public:
    UniqueBstr() = default;
    explicit UniqueBstr(BSTR owned) : text(owned) {}
    ~UniqueBstr() { SysFreeString(text); }
    UniqueBstr(const UniqueBstr&) = delete;
    UniqueBstr& operator=(const UniqueBstr&) = delete;

    BSTR Get() const { return text; }
    explicit operator bool() const { return text != nullptr; }

    void Reset(BSTR owned = nullptr) {
        SysFreeString(text);
        text = owned;
    }

    // For out-parameters: frees what is held and hands out the slot.
    BSTR* Put() {
        Reset();
        return &text;
    }

private:
    BSTR text = nullptr;
};
