#include "tests/support/AllocationCounter.h"

#include <objbase.h>
#include <oleauto.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "tests/support/ImportPatch.h"
#include "platform/ProcAddress.h"

namespace {
// Id of the thread being counted, or 0 when no run is open. No thread has the id 0, so storing it
// switches counting off without a separate flag.
volatile LONG CountingThread = 0;
volatile LONG Allocations = 0;
volatile LONG Frees = 0;
// Number of the allocation to fail. 0 matches none, because the first increment of Allocations
// already gives 1.
volatile LONG FailingAllocation = 0;
bool Failed = false;
const void* FailedCaller = nullptr;

// The blocks of the run that are still out. A fixed table, so that noting a
// block never allocates: the test program itself may be the patched module,
// and an allocation here would come back into these functions.
constexpr size_t LiveCapacity = 16384;
// Entries 0 to LiveCount - 1 are in use, in no particular order. LiveLock guards the table
// together with LiveCount and LiveOverflowed.
AllocationCounter::Block Live[LiveCapacity];
size_t LiveCount = 0;
bool LiveOverflowed = false;
SRWLOCK LiveLock = SRWLOCK_INIT;

bool OnCountingThread() {
    return static_cast<DWORD>(CountingThread) == GetCurrentThreadId();
}

// Counts one allocation call; true when it is the one to fail.
bool ShouldFail(const void* caller) {
    // Calls from other threads take no number, so the numbering of a run depends only on what its
    // own thread does.
    if (!OnCountingThread()) return false;
    LONG number = InterlockedIncrement(&Allocations);
    // Equality makes the failure happen once: with FailingAllocation at 3, calls 1 and 2 go
    // through, call 3 fails, and call 4 goes through again.
    if (number != FailingAllocation) return false;
    Failed = true;
    FailedCaller = caller;
    return true;
}

// Records a block the real function has just returned. A null result is passed in as it is and
// ignored here, so the counters need no check of their own.
void NoteBlock(const void* block, const void* caller) {
    if (!block || !OnCountingThread()) return;
    AcquireSRWLockExclusive(&LiveLock);
    if (LiveCount < LiveCapacity) {
        Live[LiveCount++] = {block, caller};
    } else {
        // The block is dropped, so its later free is not counted either; the flag tells Finish
        // that the table is incomplete.
        LiveOverflowed = true;
    }
    ReleaseSRWLockExclusive(&LiveLock);
}

// A free from any thread gives a block of the run back.
void NoteFree(const void* block) {
    if (!block) return;
    AcquireSRWLockExclusive(&LiveLock);
    // A block taken before the run or by another thread is not in the table, so its free changes
    // nothing. Frees therefore counts only blocks that NoteBlock recorded.
    for (size_t i = 0; i < LiveCount; ++i) {
        if (Live[i].address == block) {
            // The last entry fills the gap, so nothing has to be shifted: with three entries,
            // removing entry 0 moves entry 2 there and leaves a count of 2.
            Live[i] = Live[--LiveCount];
            // Only one entry goes for each call. An address noted twice, such as a heap block that
            // begins with a critical section, needs both its delete and its free.
            InterlockedIncrement(&Frees);
            break;
        }
    }
    ReleaseSRWLockExclusive(&LiveLock);
}

// Fails the way the Win32 functions do that report through GetLastError. T{} is a null pointer or
// handle, or FALSE for a BOOL.
template <typename T>
T FailWithError(DWORD error) {
    SetLastError(error);
    return T{};
}

// Fails the way the C runtime does: a null pointer, with errno set for callers that look at it.
template <typename T>
T FailWithErrno() {
    errno = ENOMEM;
    return T{};
}

// Built at the first call, so it does not depend on the order in which static objects of different
// source files are set up.
ModulePatches& Patches() {
    static ModulePatches patches;
    return patches;
}

// The real functions, looked up in their own DLLs: when the test program is
// the patched module, its own imports lead back here.
#define DECLARE_REAL(name) decltype(&(name)) Real_##name = nullptr;
// Each pointer is null until ResolveRealFunctions fills it. The counters call through it without a
// check, which holds because Install patches no function whose pointer is still null.
DECLARE_REAL(malloc)
DECLARE_REAL(calloc)
DECLARE_REAL(realloc)
DECLARE_REAL(_strdup)
DECLARE_REAL(_wcsdup)
DECLARE_REAL(_aligned_malloc)
DECLARE_REAL(_aligned_realloc)
DECLARE_REAL(free)
DECLARE_REAL(_aligned_free)
DECLARE_REAL(HeapAlloc)
DECLARE_REAL(HeapReAlloc)
DECLARE_REAL(HeapFree)
DECLARE_REAL(LocalAlloc)
DECLARE_REAL(LocalReAlloc)
DECLARE_REAL(LocalFree)
DECLARE_REAL(GlobalAlloc)
DECLARE_REAL(GlobalReAlloc)
DECLARE_REAL(GlobalFree)
DECLARE_REAL(VirtualAlloc)
DECLARE_REAL(VirtualFree)
DECLARE_REAL(InitializeCriticalSectionAndSpinCount)
DECLARE_REAL(DeleteCriticalSection)
DECLARE_REAL(CoTaskMemAlloc)
DECLARE_REAL(CoTaskMemRealloc)
DECLARE_REAL(CoTaskMemFree)
DECLARE_REAL(SysAllocString)
DECLARE_REAL(SysAllocStringLen)
DECLARE_REAL(SysAllocStringByteLen)
DECLARE_REAL(SysFreeString)
#undef DECLARE_REAL
#define REAL(name) Real_##name
#define CALLER() __builtin_return_address(0)

void* WINAPIV CountMalloc(size_t size) {
    // CALLER has to be expanded in the counter itself: its return address lies in the patched
    // module, while one taken inside a helper could lie in this code. The failing path returns
    // before the real function is called, so nothing has to be undone.
    if (ShouldFail(CALLER())) return FailWithErrno<void*>();
    void* block = REAL(malloc)(size);
    NoteBlock(block, CALLER());
    return block;
}
void* WINAPIV CountCalloc(size_t count, size_t size) {
    if (ShouldFail(CALLER())) return FailWithErrno<void*>();
    void* block = REAL(calloc)(count, size);
    NoteBlock(block, CALLER());
    return block;
}
// A failed reallocation leaves the block as it was.
void* WINAPIV CountRealloc(void* block, size_t size) {
    if (ShouldFail(CALLER())) return FailWithErrno<void*>();
    void* moved = REAL(realloc)(block, size);
    // A size of zero frees the block and returns null, so null alone does not mean failure. When
    // the block grows in place, its entry is removed and added again, which counts as one free and
    // one allocation.
    if (moved || size == 0) NoteFree(block);
    NoteBlock(moved, CALLER());
    return moved;
}
char* WINAPIV CountStrdup(const char* text) {
    if (ShouldFail(CALLER())) return FailWithErrno<char*>();
    // The memory _strdup takes inside the runtime does not pass through the patched module's
    // imports, so a copy counts as one allocation.
    char* copy = REAL(_strdup)(text);
    NoteBlock(copy, CALLER());
    return copy;
}
wchar_t* WINAPIV CountWcsdup(const wchar_t* text) {
    if (ShouldFail(CALLER())) return FailWithErrno<wchar_t*>();
    wchar_t* copy = REAL(_wcsdup)(text);
    NoteBlock(copy, CALLER());
    return copy;
}
void* WINAPIV CountAlignedMalloc(size_t size, size_t alignment) {
    if (ShouldFail(CALLER())) return FailWithErrno<void*>();
    void* block = REAL(_aligned_malloc)(size, alignment);
    // The aligned address handed out is the one noted, and it is also what _aligned_free is given
    // later, so the two match.
    NoteBlock(block, CALLER());
    return block;
}
void* WINAPIV CountAlignedRealloc(void* block, size_t size, size_t alignment) {
    if (ShouldFail(CALLER())) return FailWithErrno<void*>();
    void* moved = REAL(_aligned_realloc)(block, size, alignment);
    if (moved || size == 0) NoteFree(block);
    NoteBlock(moved, CALLER());
    return moved;
}
void WINAPIV CountFree(void* block) {
    // The entry goes before the memory does. Once the block is really freed, the counting thread
    // could be given the same address again, and a late NoteFree would remove the new block's
    // entry.
    NoteFree(block);
    REAL(free)(block);
}
void WINAPIV CountAlignedFree(void* block) {
    NoteFree(block);
    REAL(_aligned_free)(block);
}
LPVOID WINAPI CountHeapAlloc(HANDLE heap, DWORD flags, SIZE_T size) {
    // HeapAlloc does not report through SetLastError, so a made failure is the null result alone.
    if (ShouldFail(CALLER())) return nullptr;
    LPVOID block = REAL(HeapAlloc)(heap, flags, size);
    NoteBlock(block, CALLER());
    return block;
}
LPVOID WINAPI CountHeapReAlloc(HANDLE heap, DWORD flags, LPVOID block, SIZE_T size) {
    if (ShouldFail(CALLER())) return nullptr;
    LPVOID moved = REAL(HeapReAlloc)(heap, flags, block, size);
    // Unlike realloc, a size of zero is not a free here. On null the old block is still the
    // caller's and keeps its entry.
    if (moved) {
        NoteFree(block);
        NoteBlock(moved, CALLER());
    }
    return moved;
}
BOOL WINAPI CountHeapFree(HANDLE heap, DWORD flags, LPVOID block) {
    NoteFree(block);
    return REAL(HeapFree)(heap, flags, block);
}
// LocalAlloc and GlobalAlloc, and their ReAlloc and Free, share one shape.
using HandleAllocFn = HANDLE(WINAPI*)(UINT, SIZE_T);
using HandleReAllocFn = HANDLE(WINAPI*)(HANDLE, SIZE_T, UINT);
using HandleFreeFn = HANDLE(WINAPI*)(HANDLE);

// The parameter is a reference to the Real_ pointer, not its value: the pointer is filled only at
// run time, and each call reads it afresh. LocalAlloc and GlobalAlloc get an instance each.
template <HandleAllocFn& real>
HANDLE WINAPI CountHandleAlloc(UINT flags, SIZE_T size) {
    if (ShouldFail(CALLER())) return FailWithError<HANDLE>(ERROR_NOT_ENOUGH_MEMORY);
    HANDLE block = real(flags, size);
    NoteBlock(block, CALLER());
    return block;
}
template <HandleReAllocFn& real>
HANDLE WINAPI CountHandleReAlloc(HANDLE block, SIZE_T size, UINT flags) {
    if (ShouldFail(CALLER())) return FailWithError<HANDLE>(ERROR_NOT_ENOUGH_MEMORY);
    HANDLE moved = real(block, size, flags);
    if (moved) {
        NoteFree(block);
        NoteBlock(moved, CALLER());
    }
    return moved;
}
template <HandleFreeFn& real>
HANDLE WINAPI CountHandleFree(HANDLE block) {
    NoteFree(block);
    return real(block);
}
// Only a new region is a block of its own; committing inside a reserved one is not.
LPVOID WINAPI CountVirtualAlloc(LPVOID address, SIZE_T size, DWORD type, DWORD protect) {
    // Every call takes a number, also one that only commits pages, so a commit can be the
    // allocation that fails although it adds no entry.
    if (ShouldFail(CALLER())) return FailWithError<LPVOID>(ERROR_NOT_ENOUGH_MEMORY);
    LPVOID region = REAL(VirtualAlloc)(address, size, type, protect);
    if (!address) NoteBlock(region, CALLER());
    return region;
}
BOOL WINAPI CountVirtualFree(LPVOID address, SIZE_T size, DWORD type) {
    // MEM_DECOMMIT gives back pages but keeps the region reserved, so only MEM_RELEASE ends its
    // entry.
    if (type & MEM_RELEASE) NoteFree(address);
    return REAL(VirtualFree)(address, size, type);
}
LPVOID WINAPI CountCoTaskMemAlloc(SIZE_T size) {
    if (ShouldFail(CALLER())) return nullptr;
    LPVOID block = REAL(CoTaskMemAlloc)(size);
    NoteBlock(block, CALLER());
    return block;
}
LPVOID WINAPI CountCoTaskMemRealloc(LPVOID block, SIZE_T size) {
    if (ShouldFail(CALLER())) return nullptr;
    LPVOID moved = REAL(CoTaskMemRealloc)(block, size);
    // As with realloc, a size of zero frees the block and returns null.
    if (moved || size == 0) NoteFree(block);
    NoteBlock(moved, CALLER());
    return moved;
}
void WINAPI CountCoTaskMemFree(LPVOID block) {
    NoteFree(block);
    REAL(CoTaskMemFree)(block);
}
BSTR WINAPI CountSysAllocString(const OLECHAR* text) {
    if (ShouldFail(CALLER())) return nullptr;
    BSTR copy = REAL(SysAllocString)(text);
    // A null text gives a null BSTR, which takes a number but leaves no entry. For a real string
    // the noted address is that of its characters, the same pointer SysFreeString receives.
    NoteBlock(copy, CALLER());
    return copy;
}
BSTR WINAPI CountSysAllocStringLen(const OLECHAR* text, UINT length) {
    if (ShouldFail(CALLER())) return nullptr;
    BSTR copy = REAL(SysAllocStringLen)(text, length);
    NoteBlock(copy, CALLER());
    return copy;
}
BSTR WINAPI CountSysAllocStringByteLen(LPCSTR text, UINT length) {
    if (ShouldFail(CALLER())) return nullptr;
    BSTR copy = REAL(SysAllocStringByteLen)(text, length);
    NoteBlock(copy, CALLER());
    return copy;
}
void WINAPI CountSysFreeString(BSTR text) {
    NoteFree(text);
    REAL(SysFreeString)(text);
}
// The platform fails this when it cannot allocate the lock's debug record.
BOOL WINAPI CountInitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION section, DWORD spinCount) {
    if (ShouldFail(CALLER())) return FailWithError<BOOL>(ERROR_NOT_ENOUGH_MEMORY);
    BOOL made = REAL(InitializeCriticalSectionAndSpinCount)(section, spinCount);
    // The section's own address stands for the block, since the caller never sees the memory
    // behind it. DeleteCriticalSection then counts as its free.
    if (made) NoteBlock(section, CALLER());
    return made;
}
void WINAPI CountDeleteCriticalSection(LPCRITICAL_SECTION section) {
    NoteFree(section);
    REAL(DeleteCriticalSection)(section);
}

// One function to replace: the DLL and name that find both the real function and the module's
// import, the counter to put there, and the Real_ pointer to fill.
struct Candidate {
    const char* dll;
    const char* function;
    void* counter;
    void** real;
};

#define CANDIDATE(dll, name, counter) \
    { dll, #name, reinterpret_cast<void*>(counter), reinterpret_cast<void**>(&Real_##name) }
// A new counter needs a DECLARE_REAL line and an entry here; resolving and patching both walk this
// table.
const Candidate Candidates[] = {
    CANDIDATE("msvcrt.dll", malloc, CountMalloc),
    CANDIDATE("msvcrt.dll", calloc, CountCalloc),
    CANDIDATE("msvcrt.dll", realloc, CountRealloc),
    CANDIDATE("msvcrt.dll", _strdup, CountStrdup),
    CANDIDATE("msvcrt.dll", _wcsdup, CountWcsdup),
    CANDIDATE("msvcrt.dll", _aligned_malloc, CountAlignedMalloc),
    CANDIDATE("msvcrt.dll", _aligned_realloc, CountAlignedRealloc),
    CANDIDATE("msvcrt.dll", free, CountFree),
    CANDIDATE("msvcrt.dll", _aligned_free, CountAlignedFree),
    CANDIDATE("kernel32.dll", HeapAlloc, CountHeapAlloc),
    CANDIDATE("kernel32.dll", HeapReAlloc, CountHeapReAlloc),
    CANDIDATE("kernel32.dll", HeapFree, CountHeapFree),
    CANDIDATE("kernel32.dll", LocalAlloc, CountHandleAlloc<Real_LocalAlloc>),
    CANDIDATE("kernel32.dll", LocalReAlloc, CountHandleReAlloc<Real_LocalReAlloc>),
    CANDIDATE("kernel32.dll", LocalFree, CountHandleFree<Real_LocalFree>),
    CANDIDATE("kernel32.dll", GlobalAlloc, CountHandleAlloc<Real_GlobalAlloc>),
    CANDIDATE("kernel32.dll", GlobalReAlloc, CountHandleReAlloc<Real_GlobalReAlloc>),
    CANDIDATE("kernel32.dll", GlobalFree, CountHandleFree<Real_GlobalFree>),
    CANDIDATE("kernel32.dll", VirtualAlloc, CountVirtualAlloc),
    CANDIDATE("kernel32.dll", VirtualFree, CountVirtualFree),
    CANDIDATE("kernel32.dll", InitializeCriticalSectionAndSpinCount, CountInitializeCriticalSectionAndSpinCount),
    CANDIDATE("kernel32.dll", DeleteCriticalSection, CountDeleteCriticalSection),
    CANDIDATE("ole32.dll", CoTaskMemAlloc, CountCoTaskMemAlloc),
    CANDIDATE("ole32.dll", CoTaskMemRealloc, CountCoTaskMemRealloc),
    CANDIDATE("ole32.dll", CoTaskMemFree, CountCoTaskMemFree),
    CANDIDATE("oleaut32.dll", SysAllocString, CountSysAllocString),
    CANDIDATE("oleaut32.dll", SysAllocStringLen, CountSysAllocStringLen),
    CANDIDATE("oleaut32.dll", SysAllocStringByteLen, CountSysAllocStringByteLen),
    CANDIDATE("oleaut32.dll", SysFreeString, CountSysFreeString),
};
#undef CANDIDATE
#undef REAL
#undef CALLER

void ResolveRealFunctions() {
    for (const Candidate& candidate : Candidates) {
        // Makes repeated Installs cheap. A pointer that is still null is looked up again the next
        // time.
        if (*candidate.real) continue;
        // System DLLs the test program imports too: loaded for its whole life.
        *candidate.real = ProcAddress<void*>(LoadLibraryA(candidate.dll), candidate.function);
    }
}

void BeginCounting(LONG failing) {
    AcquireSRWLockExclusive(&LiveLock);
    LiveCount = 0;
    LiveOverflowed = false;
    ReleaseSRWLockExclusive(&LiveLock);
    InterlockedExchange(&Allocations, 0);
    InterlockedExchange(&Frees, 0);
    InterlockedExchange(&FailingAllocation, failing);
    Failed = false;
    FailedCaller = nullptr;
    // The thread id goes in last: after a closed run it is 0, so no call is counted against state
    // that is only half reset.
    InterlockedExchange(&CountingThread, static_cast<LONG>(GetCurrentThreadId()));
}
}  // namespace

namespace AllocationCounter {
std::vector<std::string> Install(HMODULE module) {
    ResolveRealFunctions();
    std::vector<std::string> patched;
    for (const Candidate& candidate : Candidates) {
        if (!*candidate.real) continue;
        ImportPatch patch(module, candidate.dll, candidate.function, candidate.counter);
        if (!patch.IsApplied()) continue;
        patched.push_back(patch.Name());
        Patches().Add(module, std::move(patch));
    }
    return Patches().InPlaceOf(module, patched, "the allocation counter");
}

bool ExpectInPlace(HMODULE module) {
    return ExpectPatchesInPlace("the allocation counter", Patches().NotInPlace(module));
}

void Uninstall(HMODULE module) {
    Patches().Restore(module);
}

void ForgetUnloaded(HMODULE module) {
    Patches().Abandon(module);
}

void Start() {
    BeginCounting(0);
}

LONG Stop() {
    // Leaves FailingAllocation as it is; the next run sets it again when it opens.
    InterlockedExchange(&CountingThread, 0);
    return Allocations;
}

void StartFailing(LONG failing) {
    BeginCounting(failing);
}

// A run whose failed is false never reached the chosen allocation. After StartFailing(5), an
// operation that allocates four times gives allocations 4 and failed false, which is where a walk
// over its allocation sites can end.
Run Finish() {
    // Counting goes off first, so the vector built below does not enter the run it reports.
    InterlockedExchange(&CountingThread, 0);
    InterlockedExchange(&FailingAllocation, 0);
    Run run;
    run.allocations = Allocations;
    run.frees = Frees;
    run.failed = Failed;
    run.caller = FailedCaller;
    AcquireSRWLockExclusive(&LiveLock);
    std::vector<Block> unfreed(Live, Live + LiveCount);
    // A table too small to hold the run must not read as a clean run.
    if (LiveOverflowed) unfreed.push_back({nullptr, nullptr});
    ReleaseSRWLockExclusive(&LiveLock);
    run.unfreed = std::move(unfreed);
    return run;
}
}  // namespace AllocationCounter
