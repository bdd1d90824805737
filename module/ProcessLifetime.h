// Room for one object that the DLL's entry point makes and nothing destroys:
// the DLL has no start-up code, so no destructor of a static object would
// run, and some state (the vendor libraries registration holds) is meant to
// outlive every call and last until the process ends. Constant-initialised,
// like ModuleState that holds it.
#pragma once
#include <new>

template <class T>
class ProcessLifetime {
public:
    constexpr ProcessLifetime() = default;
    ProcessLifetime(const ProcessLifetime&) = delete;
    ProcessLifetime& operator=(const ProcessLifetime&) = delete;

    // Once, on process attach, before any use.
    void Make() { new (storage) T(); }
    T& operator*() { return *std::launder(reinterpret_cast<T*>(storage)); }
    T* operator->() { return &**this; }

private:
    alignas(T) unsigned char storage[sizeof(T)] = {};
};
