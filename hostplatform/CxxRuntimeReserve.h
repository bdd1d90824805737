// The C++ runtime linked into a DLL that uses exceptions (the sample vendor
// helpers) sets aside a heap block at load (libstdc++'s emergency pool for
// exceptions, about 73 KB) and frees it only when asked. A host that frees an
// unused DLL and loads it again would lose that block each time, so such a
// DLL gives it back when it is unloaded. keltmpxx.dll links no exception
// support and has no such block.
#pragma once
#include <windows.h>

namespace __gnu_cxx {
// Frees the runtime's reserves; defined in libstdc++ and declared by no header.
void __freeres() noexcept;
}  // namespace __gnu_cxx

// For DLL_PROCESS_DETACH. Only on FreeLibrary (lpvReserved null): at process
// exit the memory goes with the process, and other threads may still run.
inline void ReleaseCxxRuntimeReserve(LPVOID lpvReserved) {
    if (lpvReserved == nullptr) __gnu_cxx::__freeres();
}
