#include "ModuleFileName.h"

#include <cstring>

#include "Win32Error.h"

namespace {
constexpr HRESULT NotTheModulePath = HRESULT_FROM_WIN32(ERROR_NO_UNICODE_TRANSLATION);
constexpr HRESULT NameTooLong = HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);

// The path in the thread's ANSI code page: S_OK with `spelled` filled;
// NotTheModulePath when some character of it has no exact 8-bit form;
// NameTooLong when its spelling needs MAX_PATH bytes or more, which under a
// double-byte code page happens to paths of far fewer UTF-16 units (and
// GetModuleFileNameA then stops short of a character that does not fit,
// without an error). A code page without best-fit mappings and default
// characters (UTF-8) refuses the flags; there only an unpaired surrogate fails.
HRESULT SpellInAnsi(const WCHAR* path, char (&spelled)[MAX_PATH]) {
    DWORD flags = WC_NO_BEST_FIT_CHARS;
    BOOL usedDefault = FALSE;
    BOOL* reportsDefault = &usedDefault;
    int needed = WideCharToMultiByte(CP_THREAD_ACP, flags, path, -1, nullptr, 0, nullptr, reportsDefault);
    if (needed == 0) {
        if (GetLastError() != ERROR_INVALID_PARAMETER && GetLastError() != ERROR_INVALID_FLAGS) return NotTheModulePath;
        flags = WC_ERR_INVALID_CHARS;
        reportsDefault = nullptr;
        needed = WideCharToMultiByte(CP_THREAD_ACP, flags, path, -1, nullptr, 0, nullptr, reportsDefault);
        if (needed == 0) return NotTheModulePath;
    }
    if (usedDefault) return NotTheModulePath;
    // `needed` counts the NUL.
    if (needed > MAX_PATH) return NameTooLong;
    if (WideCharToMultiByte(CP_THREAD_ACP, flags, path, -1, spelled, MAX_PATH, nullptr, reportsDefault) == 0) {
        return NotTheModulePath;
    }
    return S_OK;
}
}  // namespace

HRESULT FetchModuleFileName(HMODULE module, char (&name)[MAX_PATH]) {
    DWORD length = GetModuleFileNameA(module, name, MAX_PATH);
    if (length == 0) return HResultFromLastError();
    if (length >= MAX_PATH) return NameTooLong;
    return CheckAnsiNameIsPath(module, name);
}

// A real path of MAX_PATH units or more has no 8-bit spelling of fewer bytes
// either: too long, like a name that fills the 8-bit buffer.
HRESULT CheckAnsiNameIsPath(HMODULE module, const char* name) {
    WCHAR path[MAX_PATH];
    DWORD length = GetModuleFileNameW(module, path, MAX_PATH);
    if (length == 0) return HResultFromLastError();
    if (length >= MAX_PATH) return NameTooLong;
    char spelled[MAX_PATH];
    HRESULT hr = SpellInAnsi(path, spelled);
    if (FAILED(hr)) return hr;
    return std::strcmp(spelled, name) == 0 ? S_OK : NotTheModulePath;
}

// An ANSI name of fewer than MAX_PATH bytes never needs more UTF-16 units than
// it has bytes, so the fixed buffer always holds it.
HRESULT ConvertModuleFileName(const char* name, WCHAR (&wideName)[MAX_PATH]) {
    if (MultiByteToWideChar(CP_THREAD_ACP, 0, name, -1, wideName, MAX_PATH) == 0) return E_OUTOFMEMORY;
    return S_OK;
}
