// The one shape of every owner in the platform layer: a handle that is closed
// exactly once, when the owner goes or is reset. Movable, not copyable; the
// handle is private. `Traits` names the handle type, the value that means "no
// handle" (Invalid(): null for most, INVALID_HANDLE_VALUE for a file) and how
// a handle is closed. The invalid value is never closed, so an owner given
// what a failed open returned holds nothing.
#pragma once
#include <utility>

template <class Traits>
class UniqueHandle {
public:
    using Handle = typename Traits::Handle;

    UniqueHandle() : handle(Traits::Invalid()) {}
    explicit UniqueHandle(Handle owned) : handle(owned) {}
    ~UniqueHandle() { Reset(); }
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;
    UniqueHandle(UniqueHandle&& other) noexcept : handle(other.Release()) {}
    UniqueHandle& operator=(UniqueHandle&& other) noexcept {
        if (this != &other) Reset(other.Release());
        return *this;
    }

    Handle Get() const { return handle; }
    explicit operator bool() const { return handle != Traits::Invalid(); }

    void Reset() { Reset(Traits::Invalid()); }
    void Reset(Handle owned) {
        if (handle != Traits::Invalid()) Traits::Close(handle);
        handle = owned;
    }
    // Hands the handle to the caller, who closes it.
    [[nodiscard]] Handle Release() { return std::exchange(handle, Traits::Invalid()); }
    // For out-parameters: closes what is held and hands out the slot.
    Handle* Put() {
        Reset();
        return &handle;
    }

private:
    Handle handle;
};
