// Owner of one load of a module: FreeLibrary runs exactly once, when the owner
// goes or is reset.
#pragma once
#include <windows.h>

#include <utility>

class UniqueModule {
public:
    UniqueModule() = default;
    explicit UniqueModule(HMODULE loaded) : module(loaded) {}
    ~UniqueModule() { Reset(); }
    UniqueModule(const UniqueModule&) = delete;
    UniqueModule& operator=(const UniqueModule&) = delete;
    UniqueModule(UniqueModule&& other) noexcept : module(other.Release()) {}
    UniqueModule& operator=(UniqueModule&& other) noexcept {
        if (this != &other) Reset(other.Release());
        return *this;
    }

    HMODULE Get() const { return module; }
    explicit operator bool() const { return module != nullptr; }

    void Reset(HMODULE loaded = nullptr) {
        if (module != nullptr) FreeLibrary(module);
        module = loaded;
    }
    // Hands the load to the caller, who frees it.
    HMODULE Release() { return std::exchange(module, nullptr); }

private:
    HMODULE module = nullptr;
};
