// A system library that the DLL loads only when it first needs it and then
// keeps for the life of the process, as a library it imported would be kept:
// loading and unloading one at each use costs memory under Wine.
#pragma once
#include <windows.h>

#include <atomic>

// The library `name` from the system directory, loaded into `slot` by the
// first call and answered from it afterwards; null, with the thread's last
// error set, when it cannot be loaded. Only the system directory is
// searched: a planted copy in the current directory or on PATH would
// otherwise run inside the calling process.
[[nodiscard]] HMODULE LoadProcessLibrary(std::atomic<HMODULE>& slot, const char* name);
