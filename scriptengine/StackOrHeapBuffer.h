// A scratch buffer that lives on the stack when it is small and on the heap
// otherwise, so that ordinary scripts never touch the heap.
#pragma once
#include <cstddef>
#include <memory>
#include <new>

template <size_t StackBytes>
class StackOrHeapBuffer {
public:
    // The stack bytes are scratch that every user writes before reading.
    // cppcheck-suppress uninitMemberVar
    StackOrHeapBuffer() = default;
    StackOrHeapBuffer(const StackOrHeapBuffer&) = delete;
    StackOrHeapBuffer& operator=(const StackOrHeapBuffer&) = delete;

    // Room for `size` bytes; a heap buffer that cannot be had raises std::bad_alloc,
    // the engine's out-of-memory condition.
    char* Allocate(size_t size) {
        if (size <= StackBytes) return onStack;
        onHeap.reset(new char[size]);
        return onHeap.get();
    }

    // Room for `size` bytes, or null when a heap buffer cannot be had.
    char* TryAllocate(size_t size) noexcept {
        if (size <= StackBytes) return onStack;
        onHeap.reset(new (std::nothrow) char[size]);
        return onHeap.get();
    }

private:
    alignas(8) char onStack[StackBytes];
    std::unique_ptr<char[]> onHeap;
};
