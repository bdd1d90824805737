// The DLL's own file name, fetched the way registration needs it: 8-bit text in
// a MAX_PATH buffer, refused when it may have been cut, then made UTF-16.
#pragma once
#include <windows.h>

// The last error as an HRESULT (E_FAIL if it is 0) when the name cannot be
// fetched; 0x8007007A when it fills the whole buffer and so may be cut.
HRESULT FetchModuleFileName(HMODULE module, char (&name)[MAX_PATH]);

// Converts with the thread's ANSI code page; E_OUTOFMEMORY when that fails.
HRESULT ConvertModuleFileName(const char* name, WCHAR (&wideName)[MAX_PATH]);
