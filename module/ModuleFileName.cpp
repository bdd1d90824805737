#include "ModuleFileName.h"

#include <cstring>

#include "TextConversion.h"
#include "Win32Error.h"

HRESULT FetchModuleFileName(HMODULE module, char (&name)[MAX_PATH]) {
    DWORD length = GetModuleFileNameA(module, name, MAX_PATH);
    if (length == 0) return HResultFromLastError();
    if (length >= MAX_PATH) return HResultFromWin32(ERROR_INSUFFICIENT_BUFFER);
    return CheckAnsiNameIsPath(module, name);
}

namespace {
constexpr HRESULT NotTheModulePath = HRESULT_FROM_WIN32(ERROR_NO_UNICODE_TRANSLATION);
}  // namespace

// A real path of MAX_PATH units or more cannot be what an 8-bit name of
// fewer bytes spells, so a cut UTF-16 name counts as a mismatch.
HRESULT CheckAnsiNameIsPath(HMODULE module, const char* name) {
    WCHAR path[MAX_PATH];
    DWORD length = GetModuleFileNameW(module, path, MAX_PATH);
    if (length == 0) return HResultFromLastError();
    if (length >= MAX_PATH) return NotTheModulePath;
    char spelled[MAX_PATH];
    if (!NarrowThreadAcpExactly(path, spelled, MAX_PATH)) return NotTheModulePath;
    return std::strcmp(spelled, name) == 0 ? S_OK : NotTheModulePath;
}

// An ANSI name of fewer than MAX_PATH bytes never needs more UTF-16 units than
// it has bytes, so the fixed buffer always holds it.
HRESULT ConvertModuleFileName(const char* name, WCHAR (&wideName)[MAX_PATH]) {
    return WidenThreadAcp(name, wideName, MAX_PATH) ? S_OK : E_OUTOFMEMORY;
}
