// Owner of the calling thread's COM initialisation: CoUninitialize runs when the
// owner goes, and only if CoInitializeEx succeeded.
#pragma once
#include <objbase.h>

class ComInitialization {
public:
    explicit ComInitialization(DWORD model) : result(CoInitializeEx(nullptr, model)) {}
    ~ComInitialization() {
        if (SUCCEEDED(result)) CoUninitialize();
    }
    ComInitialization(const ComInitialization&) = delete;
    ComInitialization& operator=(const ComInitialization&) = delete;

    [[nodiscard]] HRESULT Result() const { return result; }

private:
    HRESULT result;
};
