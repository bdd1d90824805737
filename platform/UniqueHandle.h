// The one shape of every owner in the platform layer: a handle that is closed
// exactly once, when the owner goes or is reset. Movable, not copyable; the
// handle is private. `Traits` names the handle type, the value that means "no
// handle" (Invalid(): null for most, INVALID_HANDLE_VALUE for a file), whether
// two opens can answer the same value (SharedValues) and how a handle is
// closed. The invalid value is never closed, so an owner given
// what a failed open returned holds nothing.
#pragma once
#include <windows.h>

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
    // A reset to the handle already held keeps it open: closing it first would
    // leave the owner holding a closed handle. Where every open of a thing
    // answers the same value, each a reference of its own (Traits::SharedValues:
    // a module loaded twice), the value passed in is that second reference, and
    // the one held before is given back. The thread's last error is kept across
    // the close, so an owner may be reset between a failed call and its
    // GetLastError.
    void Reset(Handle owned) {
        if (owned == handle && !Traits::SharedValues) return;
        Handle closing = std::exchange(handle, owned);
        if (closing == Traits::Invalid()) return;
        DWORD lastError = GetLastError();
        Traits::Close(closing);
        SetLastError(lastError);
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
