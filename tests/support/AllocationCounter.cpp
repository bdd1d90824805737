#include "AllocationCounter.h"

#include <objbase.h>
#include <oleauto.h>
#include <cstdlib>
#include <cstring>

#include "ImportPatch.h"

namespace {
volatile LONG CountingThread = 0;
volatile LONG Allocations = 0;

void Note() {
    if (static_cast<DWORD>(CountingThread) == GetCurrentThreadId()) InterlockedIncrement(&Allocations);
}

std::vector<ImportPatch>& Patches() {
    static std::vector<ImportPatch> patches;
    return patches;
}

// The real functions, as the test program itself reaches them.
void* WINAPIV CountMalloc(size_t size) { Note(); return malloc(size); }
void* WINAPIV CountCalloc(size_t count, size_t size) { Note(); return calloc(count, size); }
void* WINAPIV CountRealloc(void* block, size_t size) { Note(); return realloc(block, size); }
char* WINAPIV CountStrdup(const char* text) { Note(); return _strdup(text); }
wchar_t* WINAPIV CountWcsdup(const wchar_t* text) { Note(); return _wcsdup(text); }
void* WINAPIV CountAlignedMalloc(size_t size, size_t alignment) { Note(); return _aligned_malloc(size, alignment); }
void* WINAPIV CountAlignedRealloc(void* block, size_t size, size_t alignment) {
    Note();
    return _aligned_realloc(block, size, alignment);
}
LPVOID WINAPI CountHeapAlloc(HANDLE heap, DWORD flags, SIZE_T size) { Note(); return HeapAlloc(heap, flags, size); }
LPVOID WINAPI CountHeapReAlloc(HANDLE heap, DWORD flags, LPVOID block, SIZE_T size) {
    Note();
    return HeapReAlloc(heap, flags, block, size);
}
HLOCAL WINAPI CountLocalAlloc(UINT flags, SIZE_T size) { Note(); return LocalAlloc(flags, size); }
HLOCAL WINAPI CountLocalReAlloc(HLOCAL block, SIZE_T size, UINT flags) { Note(); return LocalReAlloc(block, size, flags); }
HGLOBAL WINAPI CountGlobalAlloc(UINT flags, SIZE_T size) { Note(); return GlobalAlloc(flags, size); }
HGLOBAL WINAPI CountGlobalReAlloc(HGLOBAL block, SIZE_T size, UINT flags) {
    Note();
    return GlobalReAlloc(block, size, flags);
}
LPVOID WINAPI CountVirtualAlloc(LPVOID address, SIZE_T size, DWORD type, DWORD protect) {
    Note();
    return VirtualAlloc(address, size, type, protect);
}
LPVOID WINAPI CountCoTaskMemAlloc(SIZE_T size) { Note(); return CoTaskMemAlloc(size); }
LPVOID WINAPI CountCoTaskMemRealloc(LPVOID block, SIZE_T size) { Note(); return CoTaskMemRealloc(block, size); }
BSTR WINAPI CountSysAllocString(const OLECHAR* text) { Note(); return SysAllocString(text); }
BSTR WINAPI CountSysAllocStringLen(const OLECHAR* text, UINT length) { Note(); return SysAllocStringLen(text, length); }
BSTR WINAPI CountSysAllocStringByteLen(LPCSTR text, UINT length) {
    Note();
    return SysAllocStringByteLen(text, length);
}

struct Candidate {
    const char* dll;
    const char* function;
    void* counter;
};
const Candidate Candidates[] = {
    {"msvcrt.dll", "malloc", reinterpret_cast<void*>(CountMalloc)},
    {"msvcrt.dll", "calloc", reinterpret_cast<void*>(CountCalloc)},
    {"msvcrt.dll", "realloc", reinterpret_cast<void*>(CountRealloc)},
    {"msvcrt.dll", "_strdup", reinterpret_cast<void*>(CountStrdup)},
    {"msvcrt.dll", "_wcsdup", reinterpret_cast<void*>(CountWcsdup)},
    {"msvcrt.dll", "_aligned_malloc", reinterpret_cast<void*>(CountAlignedMalloc)},
    {"msvcrt.dll", "_aligned_realloc", reinterpret_cast<void*>(CountAlignedRealloc)},
    {"kernel32.dll", "HeapAlloc", reinterpret_cast<void*>(CountHeapAlloc)},
    {"kernel32.dll", "HeapReAlloc", reinterpret_cast<void*>(CountHeapReAlloc)},
    {"kernel32.dll", "LocalAlloc", reinterpret_cast<void*>(CountLocalAlloc)},
    {"kernel32.dll", "LocalReAlloc", reinterpret_cast<void*>(CountLocalReAlloc)},
    {"kernel32.dll", "GlobalAlloc", reinterpret_cast<void*>(CountGlobalAlloc)},
    {"kernel32.dll", "GlobalReAlloc", reinterpret_cast<void*>(CountGlobalReAlloc)},
    {"kernel32.dll", "VirtualAlloc", reinterpret_cast<void*>(CountVirtualAlloc)},
    {"ole32.dll", "CoTaskMemAlloc", reinterpret_cast<void*>(CountCoTaskMemAlloc)},
    {"ole32.dll", "CoTaskMemRealloc", reinterpret_cast<void*>(CountCoTaskMemRealloc)},
    {"oleaut32.dll", "SysAllocString", reinterpret_cast<void*>(CountSysAllocString)},
    {"oleaut32.dll", "SysAllocStringLen", reinterpret_cast<void*>(CountSysAllocStringLen)},
    {"oleaut32.dll", "SysAllocStringByteLen", reinterpret_cast<void*>(CountSysAllocStringByteLen)},
};
}  // namespace

namespace AllocationCounter {
std::vector<std::string> Install(HMODULE module) {
    std::vector<std::string> patched;
    for (const Candidate& candidate : Candidates) {
        ImportPatch patch(module, candidate.dll, candidate.function, candidate.counter);
        if (!patch.IsApplied()) continue;
        patched.push_back(std::string(candidate.dll) + "!" + candidate.function);
        Patches().push_back(std::move(patch));
    }
    return patched;
}

void Start() {
    InterlockedExchange(&Allocations, 0);
    InterlockedExchange(&CountingThread, static_cast<LONG>(GetCurrentThreadId()));
}

LONG Stop() {
    InterlockedExchange(&CountingThread, 0);
    return Allocations;
}
}  // namespace AllocationCounter
