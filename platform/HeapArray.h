// A fixed-size array of plain elements (bytes, characters, pointers) on the C
// runtime's heap, freed when its owner goes. A refused allocation is a result
// the caller sees, never an exception.
#pragma once
#include <cstdint>
#include <cstdlib>
#include <utility>

template <class T>
class HeapArray {
public:
    HeapArray() = default;
    ~HeapArray() { std::free(items); }
    HeapArray(const HeapArray&) = delete;
    HeapArray& operator=(const HeapArray&) = delete;
    HeapArray(HeapArray&& other) noexcept : items(std::exchange(other.items, nullptr)) {}
    HeapArray& operator=(HeapArray&& other) noexcept {
        if (this != &other) {
            std::free(items);
            items = std::exchange(other.items, nullptr);
        }
        return *this;
    }

    // Replaces the array with `count` elements whose contents are undefined;
    // false, with the array unchanged, when the heap refuses. Inlined always,
    // as StackOrHeapBuffer::Allocate is.
    [[nodiscard]] [[gnu::always_inline]] bool Allocate(size_t count) {
        if (count > SIZE_MAX / sizeof(T)) return false;
        void* block = std::malloc(count > 0 ? count * sizeof(T) : 1);
        if (block == nullptr) return false;
        std::free(items);
        items = static_cast<T*>(block);
        return true;
    }

    T* Get() const { return items; }
    T& operator[](size_t index) const { return items[index]; }
    // Hands the block to the caller, who frees it with std::free.
    [[nodiscard]] T* Release() { return std::exchange(items, nullptr); }

private:
    T* items = nullptr;
};
