// Loading a system library once for the life of the process.
#include "platform/ProcessLibrary.h"

HMODULE LoadProcessLibrary(std::atomic<HMODULE>& slot, const char* name) {
    if (HMODULE loaded = slot.load(std::memory_order_acquire)) return loaded;
    HMODULE library = LoadLibraryExA(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (library == nullptr) return nullptr;
    HMODULE expected = nullptr;
    if (!slot.compare_exchange_strong(expected, library, std::memory_order_acq_rel)) {
        // Another thread's load came first; ours only counted a reference.
        FreeLibrary(library);
        return expected;
    }
    return library;
}
