#include "ModuleFileName.h"

#include "Win32Error.h"

HRESULT FetchModuleFileName(HMODULE module, char (&name)[MAX_PATH]) {
    DWORD length = GetModuleFileNameA(module, name, MAX_PATH);
    if (length == 0) return HResultFromLastError();
    if (length >= MAX_PATH) return HResultFromWin32(ERROR_INSUFFICIENT_BUFFER);
    return S_OK;
}

// An ANSI name of fewer than MAX_PATH bytes never needs more UTF-16 units than
// it has bytes, so the fixed buffer always holds it.
HRESULT ConvertModuleFileName(const char* name, WCHAR (&wideName)[MAX_PATH]) {
    if (MultiByteToWideChar(CP_THREAD_ACP, 0, name, -1, wideName, MAX_PATH) == 0) return E_OUTOFMEMORY;
    return S_OK;
}
