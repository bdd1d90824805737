// Win32 error codes as HRESULTs: the two rules every part of the system uses.
#pragma once
#include <windows.h>

// A code of 0 or below stays as it is; any other becomes 0x8007xxxx.
[[nodiscard]] HRESULT HResultFromWin32(LONG code);

// For a platform call that has reported failure: the thread's last error as an
// HRESULT. A failure that left no error code reads as E_FAIL, never as S_OK.
[[nodiscard]] HRESULT HResultFromLastError();
