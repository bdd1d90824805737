// The two Win32-to-HRESULT rules.
#include "platform/Win32Error.h"

HRESULT HResultFromWin32(LONG code) {
    // Code 5 becomes 0x80070005; a negative value, such as a ready-made failure HRESULT, passes
    // through unchanged.
    return code <= 0 ? static_cast<HRESULT>(code)
                     : static_cast<HRESULT>((static_cast<ULONG>(code) & 0xFFFF) | 0x80070000u);
}

HRESULT HResultFromLastError() {
    DWORD code = GetLastError();
    return code == ERROR_SUCCESS ? E_FAIL : HResultFromWin32(static_cast<LONG>(code));
}
