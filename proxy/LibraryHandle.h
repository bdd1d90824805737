// Owner of one load of a DLL: freed exactly once, when the owner goes.
#pragma once
#include <windows.h>

class LibraryHandle {
public:
    LibraryHandle() = default;
    explicit LibraryHandle(HMODULE loaded) : module(loaded) {}
    ~LibraryHandle() { Reset(); }
    LibraryHandle(const LibraryHandle&) = delete;
    LibraryHandle& operator=(const LibraryHandle&) = delete;

    HMODULE Get() const { return module; }
    void Reset(HMODULE loaded = nullptr) {
        if (module) FreeLibrary(module);
        module = loaded;
    }

private:
    HMODULE module = nullptr;
};
