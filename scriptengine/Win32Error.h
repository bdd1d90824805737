// Win32 error codes as HRESULTs, the one rule the whole engine uses.
#pragma once
#include <windows.h>

// A code of 0 or below stays as it is; any other becomes 0x8007xxxx.
inline HRESULT HResultFromWin32(LONG code) {
    return code <= 0 ? static_cast<HRESULT>(code)
                     : static_cast<HRESULT>((static_cast<ULONG>(code) & 0xFFFF) | 0x80070000u);
}

// The thread's last error as an HRESULT. A platform call that failed without
// setting an error must still read as a failure, never as S_OK.
inline HRESULT HResultFromLastError() {
    DWORD code = GetLastError();
    return code == ERROR_SUCCESS ? E_FAIL : HResultFromWin32(static_cast<LONG>(code));
}
