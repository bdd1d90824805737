// Counts the heap allocations a module makes through its own imports (the C
// runtime's malloc family, the Win32 heaps, the COM task allocator, BSTRs, and
// critical sections, which the platform may fail to set up for want of
// memory), on one thread while counting is on, and the frees that give them
// back. It can also make exactly one of those allocations fail, to walk every
// allocation site of an operation in turn. Calls pass through to the real
// functions.
#pragma once
#include <windows.h>
#include <string>
#include <vector>

namespace AllocationCounter {
// Patches every allocation and free function the module imports. Returns the
// names patched ("msvcrt.dll!malloc", ...), less any whose slot does not
// hold its patch once all are made (a GoogleTest failure names those). The
// patches stay until Uninstall or the end of the process. The module may be
// the test program itself.
std::vector<std::string> Install(HMODULE module);
// Whether the module has patches and every one still holds its slot; false,
// with a GoogleTest failure naming the slots, when not.
bool ExpectInPlace(HMODULE module);
// Restores the module's imports, for a module about to be freed.
void Uninstall(HMODULE module);
// Drops the patches of a module that has been freed while patched (so that
// the frees its unload makes were counted), without touching its memory.
void ForgetUnloaded(HMODULE module);

// Counts calls made on the calling thread from now on, from zero.
void Start();
// Stops counting and returns the number of allocation calls seen.
LONG Stop();

// A block taken during a run, and where it was taken from.
struct Block {
    const void* address;
    const void* caller;
};

// What one counted run saw.
struct Run {
    LONG allocations = 0;
    LONG frees = 0;
    // Whether the allocation to fail was made, and where it was called from
    // (the return address into the patched module).
    bool failed = false;
    const void* caller = nullptr;
    // Blocks (and critical sections) taken during the run and not given back.
    std::vector<Block> unfreed;
};

// Counts from zero as Start does, and makes allocation number `failing`
// (from 1) fail once; every later one succeeds. 0 fails none.
void StartFailing(LONG failing);
// Stops counting and reports the run.
Run Finish();
}  // namespace AllocationCounter
