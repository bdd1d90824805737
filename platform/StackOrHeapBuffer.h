// A scratch buffer that lives on the stack when it is small and on the heap
// otherwise, so that ordinary work (a registry script, a module name) never
// touches the heap.
#pragma once
#include <cstddef>

#include "platform/HeapArray.h"

template <size_t StackBytes>
class StackOrHeapBuffer {
public:
    // The stack bytes are scratch that every user writes before reading.
    // cppcheck-suppress uninitMemberVar
    StackOrHeapBuffer() = default;
    StackOrHeapBuffer(const StackOrHeapBuffer&) = delete;
    StackOrHeapBuffer& operator=(const StackOrHeapBuffer&) = delete;

    // Room for `size` bytes, or null when a heap buffer cannot be had, which
    // the caller reports as its out-of-memory result. Inlined always, so that
    // each heap allocation is made in its user's own code, even where the
    // size-optimised build would share one copy.
    [[nodiscard]] [[gnu::always_inline]] char* Allocate(size_t size) {
        if (size <= StackBytes) return onStack;
        if (!onHeap.Allocate(size)) return nullptr;
        return onHeap.Get();
    }

private:
    alignas(8) char onStack[StackBytes];
    HeapArray<char> onHeap;
};
