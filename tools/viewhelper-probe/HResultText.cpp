// The probe's own names and messages for the HRESULTs a host meets.
#include "tools/viewhelper-probe/HResultText.h"

#include <memory>

namespace {
// One row of the table below. Both pointers refer to string literals, so they stay valid for the
// whole run and nobody frees them.
struct NamedHResult {
    HRESULT hr;
    const wchar_t* name;
    const wchar_t* message;  // said when the system's message tables have nothing for the code
};

// The codes a host of the proxy meets: its own answers, COM activation and
// the loader failures behind a vendor helper that cannot be created.
constexpr NamedHResult KnownHResults[] = {
    {S_OK, L"S_OK", L"Success."},
    {S_FALSE, L"S_FALSE", L"Success, with the answer false."},
    {E_POINTER, L"E_POINTER", L"Invalid pointer."},
    {E_INVALIDARG, L"E_INVALIDARG", L"The parameter is incorrect."},
    {E_FAIL, L"E_FAIL", L"Unspecified error."},
    {E_NOTIMPL, L"E_NOTIMPL", L"Not implemented."},
    {E_OUTOFMEMORY, L"E_OUTOFMEMORY", L"Not enough memory resources are available to complete this operation."},
    {E_NOINTERFACE, L"E_NOINTERFACE", L"No such interface supported."},
    {E_UNEXPECTED, L"E_UNEXPECTED", L"Catastrophic failure."},
    {E_ACCESSDENIED, L"E_ACCESSDENIED", L"Access is denied."},
    {E_HANDLE, L"E_HANDLE", L"The handle is invalid."},
    {E_ABORT, L"E_ABORT", L"Operation aborted."},
    {REGDB_E_CLASSNOTREG, L"REGDB_E_CLASSNOTREG", L"Class not registered."},
    {REGDB_E_READREGDB, L"REGDB_E_READREGDB", L"Could not read key from registry."},
    {CLASS_E_CLASSNOTAVAILABLE, L"CLASS_E_CLASSNOTAVAILABLE", L"ClassFactory cannot supply requested class."},
    {CLASS_E_NOAGGREGATION, L"CLASS_E_NOAGGREGATION", L"Class does not support aggregation."},
    {CO_E_NOTINITIALIZED, L"CO_E_NOTINITIALIZED", L"CoInitialize has not been called."},
    {CO_E_DLLNOTFOUND, L"CO_E_DLLNOTFOUND", L"The DLL of the class's in-process server could not be found."},
    {CO_E_ERRORINDLL, L"CO_E_ERRORINDLL", L"The class's in-process server DLL has an error (it lacks an entry point)."},
    {CO_E_CLASSSTRING, L"CO_E_CLASSSTRING", L"Invalid class string."},
    {CO_E_APPDIDNTREG, L"CO_E_APPDIDNTREG", L"Application was launched but it didn't register a class factory."},
    {DISP_E_EXCEPTION, L"DISP_E_EXCEPTION", L"Exception occurred."},
    {TYPE_E_LIBNOTREGISTERED, L"TYPE_E_LIBNOTREGISTERED", L"Library not registered."},
    {TYPE_E_CANTLOADLIBRARY, L"TYPE_E_CANTLOADLIBRARY", L"Error loading type library/DLL."},
    {HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), L"HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)",
     L"The system cannot find the file specified."},
    {HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND), L"HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND)",
     L"The system cannot find the path specified."},
    {HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND), L"HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND)",
     L"The specified module could not be found."},
    {HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND), L"HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND)",
     L"The specified procedure could not be found."},
    {HRESULT_FROM_WIN32(ERROR_BAD_EXE_FORMAT), L"HRESULT_FROM_WIN32(ERROR_BAD_EXE_FORMAT)",
     L"The file is not a valid application for this platform."},
    {HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER), L"HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER)",
     L"The data area passed to a system call is too small."},
    {HRESULT_FROM_WIN32(ERROR_POSSIBLE_DEADLOCK), L"HRESULT_FROM_WIN32(ERROR_POSSIBLE_DEADLOCK)",
     L"A potential deadlock condition has been detected."},
    {HRESULT_FROM_WIN32(ERROR_NO_UNICODE_TRANSLATION), L"HRESULT_FROM_WIN32(ERROR_NO_UNICODE_TRANSLATION)",
     L"No mapping for the Unicode character exists in the target multi-byte code page."},
    {HRESULT_FROM_WIN32(ERROR_DLL_INIT_FAILED), L"HRESULT_FROM_WIN32(ERROR_DLL_INIT_FAILED)",
     L"A dynamic link library (DLL) initialization routine failed."},
};

// Scans the table for an exact match and returns null for a code it lacks. Win32 errors match only
// in their HRESULT form: 0x8007007E finds ERROR_MOD_NOT_FOUND, while the bare 126 finds nothing.
const NamedHResult* Known(HRESULT hr) {
    for (const NamedHResult& known : KnownHResults) {
        if (known.hr == hr) return &known;
    }
    return nullptr;
}

// FormatMessageW allocates its buffer with LocalAlloc, so the owning pointer must release it with
// LocalFree, not delete.
struct LocalFreer {
    void operator()(wchar_t* text) const { LocalFree(text); }
};
}  // namespace

// The pointer belongs to the static table. Callers must test it for null before making a string of
// it.
const wchar_t* HResultName(HRESULT hr) {
    const NamedHResult* known = Known(hr);
    return known ? known->name : nullptr;
}

std::wstring HResultMessage(HRESULT hr) {
    wchar_t* buffer = nullptr;
    DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                      FORMAT_MESSAGE_IGNORE_INSERTS,
                                  nullptr, static_cast<DWORD>(hr), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::unique_ptr<wchar_t, LocalFreer> owned(buffer);
    std::wstring text = length && buffer ? std::wstring(buffer, length) : std::wstring();
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) {
        text.pop_back();
    }
    if (text.empty()) {
        if (const NamedHResult* known = Known(hr)) text = known->message;
    }
    // A call whose process crashed carries the exception code as an NT
    // status: say what it is rather than leave it bare.
    if (text.empty() && (static_cast<DWORD>(hr) & FACILITY_NT_BIT) && (static_cast<DWORD>(hr) >> 30) == 3) {
        text = L"The call did not return: the process making it crashed with exception " +
               HResultHex(static_cast<HRESULT>(static_cast<DWORD>(hr) & ~static_cast<DWORD>(FACILITY_NT_BIT))) + L".";
    }
    return text;
}

// Writes eight digits whatever the value, so S_OK gives "0x00000000".
std::wstring HResultHex(HRESULT hr) {
    const wchar_t* digits = L"0123456789ABCDEF";
    std::wstring text = L"0x";
    // Takes four bits at a time from the top: for 0x80004005, shift 28 gives 8 and shift 0 gives
    // 5. The cast to unsigned keeps the sign bit of a failure code from being copied down by the
    // shift.
    for (int shift = 28; shift >= 0; shift -= 4) text += digits[(static_cast<DWORD>(hr) >> shift) & 0xF];
    return text;
}
