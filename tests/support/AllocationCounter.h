// Counts the heap allocations a module makes through its own imports (the C
// runtime's malloc family, the Win32 heaps, the COM task allocator, BSTRs),
// on one thread while counting is on. Calls pass through to the real functions.
#pragma once
#include <windows.h>
#include <string>
#include <vector>

namespace AllocationCounter {
// Patches every allocation function the module imports. Returns the names
// patched ("msvcrt.dll!malloc", ...). The patches stay for the life of the process.
std::vector<std::string> Install(HMODULE module);
// Counts calls made on the calling thread from now on, from zero.
void Start();
// Stops counting and returns the number of allocation calls seen.
LONG Stop();
}  // namespace AllocationCounter
