// Loading a DLL into the test process and calling its entry points.
#include "tests/support/LoadedLibrary.h"

#include "tests/support/TestPaths.h"
#include "platform/Win32Error.h"

namespace {
// Reads the thread's last error, so it must run straight after the load. Both constructors ensure
// this because `module` is declared before `loadResult` and members are initialised in declaration
// order. Another API call in between could overwrite the error.
HRESULT LoadOutcome(const UniqueModule& module) {
    return module ? S_OK : HResultFromLastError();
}
}  // namespace

LoadedLibrary::LoadedLibrary(const std::string& path, DWORD flags)
    : module(LoadLibraryExA(path.c_str(), nullptr, flags)), loadResult(LoadOutcome(module)) {}

LoadedLibrary::LoadedLibrary(const std::wstring& path, DWORD flags)
    : module(LoadLibraryExW(path.c_str(), nullptr, flags)), loadResult(LoadOutcome(module)) {}

LoadedLibrary LoadedLibrary::BesideTests(const char* fileName, DWORD flags) {
    return LoadedLibrary(BinaryPath(fileName), flags);
}

HRESULT LoadedLibrary::CallEntryPoint(const char* name) const {
    if (!module) return loadResult;
    auto entry = Export<HRESULT(STDAPICALLTYPE*)()>(name);
    return entry ? entry() : HResultFromWin32(ERROR_PROC_NOT_FOUND);
}
