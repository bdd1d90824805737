#include "ModuleFileName.h"

#include <cstring>

#include "Win32Error.h"

HRESULT FetchModuleFileName(HMODULE module, char (&name)[MAX_PATH]) {
    DWORD length = GetModuleFileNameA(module, name, MAX_PATH);
    if (length == 0) return HResultFromLastError();
    if (length >= MAX_PATH) return HResultFromWin32(ERROR_INSUFFICIENT_BUFFER);
    return CheckAnsiNameIsPath(module, name);
}

namespace {
constexpr HRESULT NotTheModulePath = HRESULT_FROM_WIN32(ERROR_NO_UNICODE_TRANSLATION);

// The path in the thread's ANSI code page, or false when some character of
// it has no exact 8-bit form. A code page without best-fit mappings and
// default characters (UTF-8) refuses the flags; there only an unpaired
// surrogate fails.
bool SpellInAnsi(const WCHAR* path, char (&spelled)[MAX_PATH]) {
    BOOL usedDefault = FALSE;
    if (WideCharToMultiByte(CP_THREAD_ACP, WC_NO_BEST_FIT_CHARS, path, -1, spelled, MAX_PATH, nullptr,
                            &usedDefault) != 0) {
        return !usedDefault;
    }
    if (GetLastError() != ERROR_INVALID_PARAMETER && GetLastError() != ERROR_INVALID_FLAGS) return false;
    return WideCharToMultiByte(CP_THREAD_ACP, WC_ERR_INVALID_CHARS, path, -1, spelled, MAX_PATH, nullptr,
                               nullptr) != 0;
}
}  // namespace

// A real path of MAX_PATH units or more cannot be what an 8-bit name of
// fewer bytes spells, so a cut UTF-16 name counts as a mismatch.
HRESULT CheckAnsiNameIsPath(HMODULE module, const char* name) {
    WCHAR path[MAX_PATH];
    DWORD length = GetModuleFileNameW(module, path, MAX_PATH);
    if (length == 0) return HResultFromLastError();
    if (length >= MAX_PATH) return NotTheModulePath;
    char spelled[MAX_PATH];
    if (!SpellInAnsi(path, spelled)) return NotTheModulePath;
    return std::strcmp(spelled, name) == 0 ? S_OK : NotTheModulePath;
}

// An ANSI name of fewer than MAX_PATH bytes never needs more UTF-16 units than
// it has bytes, so the fixed buffer always holds it.
HRESULT ConvertModuleFileName(const char* name, WCHAR (&wideName)[MAX_PATH]) {
    if (MultiByteToWideChar(CP_THREAD_ACP, 0, name, -1, wideName, MAX_PATH) == 0) return E_OUTOFMEMORY;
    return S_OK;
}
