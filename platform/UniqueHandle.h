// The one shape of every owner in the platform layer: a handle that is closed
// exactly once, when the owner goes or is reset. Movable, not copyable; the
// handle is private. `Traits` names the handle type and how it is closed.
#pragma once
#include <utility>

template <class Traits>
class UniqueHandle {
public:
    using Handle = typename Traits::Handle;

    UniqueHandle() = default;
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
    explicit operator bool() const { return handle != Handle{}; }

    void Reset(Handle owned = Handle{}) {
        if (handle != Handle{}) Traits::Close(handle);
        handle = owned;
    }
    // Hands the handle to the caller, who closes it.
    Handle Release() { return std::exchange(handle, Handle{}); }
    // For out-parameters: closes what is held and hands out the slot.
    Handle* Put() {
        Reset();
        return &handle;
    }

private:
    Handle handle{};
};
