// The DLL's own operator new and delete, over the C runtime's heap. The DLL
// builds without exceptions and allocates only with the nothrow forms, which
// hand a refused allocation back as null; defining them here keeps the C++
// runtime's versions, and the exception support they throw through, out of
// the image. The throwing forms are deliberately not defined: a use of one
// would link the runtime's, which the image test notices.
#include <cstdlib>
#include <new>

void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return std::malloc(size > 0 ? size : 1);
}

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return std::malloc(size > 0 ? size : 1);
}

void operator delete(void* block) noexcept {
    std::free(block);
}
void operator delete[](void* block) noexcept {
    std::free(block);
}
void operator delete(void* block, std::size_t) noexcept {
    std::free(block);
}
void operator delete[](void* block, std::size_t) noexcept {
    std::free(block);
}
void operator delete(void* block, const std::nothrow_t&) noexcept {
    std::free(block);
}
void operator delete[](void* block, const std::nothrow_t&) noexcept {
    std::free(block);
}
