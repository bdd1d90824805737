// Fetching the DLL's own file name and checking that it spells the real path.
#include "module/ModuleFileName.h"

#include <cstring>

#include "platform/TextConversion.h"
#include "platform/Win32Error.h"

namespace {
constexpr HRESULT NotTheModulePath = HRESULT_FROM_WIN32(ERROR_NO_UNICODE_TRANSLATION);
constexpr HRESULT NameTooLong = HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);
}  // namespace

HRESULT FetchModuleFileName(HMODULE module, char (&name)[MAX_PATH]) {
    DWORD length = GetModuleFileNameA(module, name, MAX_PATH);
    if (length == 0) return HResultFromLastError();
    if (length >= MAX_PATH) return NameTooLong;
    return CheckAnsiNameIsPath(module, name);
}

// A real path of MAX_PATH units or more has no 8-bit spelling of fewer bytes
// either: too long, like a name that fills the 8-bit buffer. So is a path whose
// spelling needs MAX_PATH bytes or more, which under a double-byte code page
// happens to paths of far fewer units (GetModuleFileNameA then stops short of
// a character that does not fit, without an error).
HRESULT CheckAnsiNameIsPath(HMODULE module, const char* name) {
    WCHAR path[MAX_PATH];
    DWORD length = GetModuleFileNameW(module, path, MAX_PATH);
    if (length == 0) return HResultFromLastError();
    if (length >= MAX_PATH) return NameTooLong;
    char spelled[MAX_PATH];
    if (!NarrowThreadAcpExactly(path, spelled, MAX_PATH)) {
        return GetLastError() == ERROR_INSUFFICIENT_BUFFER ? NameTooLong : NotTheModulePath;
    }
    return std::strcmp(spelled, name) == 0 ? S_OK : NotTheModulePath;
}

HRESULT FetchModuleFileName(HMODULE module, ModuleFileName& name) {
    HRESULT hr = FetchModuleFileName(module, name.ansi);
    if (FAILED(hr)) return hr;
    return ConvertModuleFileName(name.ansi, name.wide);
}

// An ANSI name of fewer than MAX_PATH bytes never needs more UTF-16 units than
// it has bytes, so the fixed buffer always holds it.
HRESULT ConvertModuleFileName(const char* name, WCHAR (&wideName)[MAX_PATH]) {
    return WidenThreadAcp(name, wideName, MAX_PATH) ? S_OK : E_OUTOFMEMORY;
}
