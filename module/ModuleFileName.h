// The DLL's own file name, fetched the way registration needs it: 8-bit text in
// a MAX_PATH buffer, refused when it may have been cut, then made UTF-16.
#pragma once
#include <windows.h>

// The name in both forms, fetched once for one registration entry point: the
// 8-bit text for the loader, the UTF-16 text for the registry and the type
// library.
struct ModuleFileName {
    char ansi[MAX_PATH];
    WCHAR wide[MAX_PATH];
};

// FetchModuleFileName, then ConvertModuleFileName; the first failure is the answer.
HRESULT FetchModuleFileName(HMODULE module, ModuleFileName& name);

// The last error as an HRESULT (E_FAIL if it is 0) when the name cannot be
// fetched; 0x8007007A when it fills the whole buffer and so may be cut, or
// when the module's real path needs MAX_PATH bytes or more in the ANSI code
// page; 0x80070459 when the 8-bit name does not spell the module's real path
// (see CheckAnsiNameIsPath).
HRESULT FetchModuleFileName(HMODULE module, char (&name)[MAX_PATH]);

// GetModuleFileNameA does not fail for a path the ANSI code page cannot hold:
// it puts "?" for what has no 8-bit form, or a best-fit look-alike ("u" for
// "ü"), and so may name another file, which would then be read and registered
// in place of this one. S_OK only when the thread's ANSI code page spells the
// module's UTF-16 path exactly as `name`, without default or best-fit
// characters; HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER) when that
// spelling needs MAX_PATH bytes or more; HRESULT_FROM_WIN32(
// ERROR_NO_UNICODE_TRANSLATION) otherwise.
HRESULT CheckAnsiNameIsPath(HMODULE module, const char* name);

// Converts with the thread's ANSI code page; E_OUTOFMEMORY when that fails.
HRESULT ConvertModuleFileName(const char* name, WCHAR (&wideName)[MAX_PATH]);
