// The HRESULTs that the DLL, the vendor helpers, COM and the registry give
// back in our tests, by name.
#include "tests/support/HResultAssertions.h"

#include <cstdio>

namespace {
// One row of the table that DescribeHResult searches for codes that have a symbol of their own.
struct NamedHResult {
    HRESULT hr;
    const char* name;
};

// The # operator takes the argument as written, before any macro expansion, so the text is the
// symbol E_POINTER and not the value it stands for.
#define NAMED(code) \
    { static_cast<HRESULT>(code), #code }
// DescribeHResult searches this table first and takes the first match, so E_ACCESSDENIED is named
// as such and not as HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED).
const NamedHResult kNamedHResults[] = {
    NAMED(S_OK),
    NAMED(S_FALSE),
    NAMED(E_FAIL),
    NAMED(E_POINTER),
    NAMED(E_INVALIDARG),
    NAMED(E_OUTOFMEMORY),
    NAMED(E_NOINTERFACE),
    NAMED(E_NOTIMPL),
    NAMED(E_UNEXPECTED),
    NAMED(E_ACCESSDENIED),
    NAMED(E_HANDLE),
    NAMED(E_ABORT),
    NAMED(E_PENDING),
    NAMED(CLASS_E_NOAGGREGATION),
    NAMED(CLASS_E_CLASSNOTAVAILABLE),
    NAMED(REGDB_E_CLASSNOTREG),
    NAMED(REGDB_E_READREGDB),
    NAMED(REGDB_E_WRITEREGDB),
    NAMED(CO_E_DLLNOTFOUND),
    NAMED(CO_E_ERRORINDLL),
    NAMED(CO_E_NOTINITIALIZED),
    NAMED(DISP_E_EXCEPTION),
    NAMED(TYPE_E_LIBNOTREGISTERED),
    NAMED(TYPE_E_CANTLOADLIBRARY),
    NAMED(TYPE_E_REGISTRYACCESS),
};
#undef NAMED

// These rows hold the bare Win32 code, without the 0x8007 prefix, because the lookup compares them
// with the low half of the HRESULT.
#define NAMED_WIN32(code) \
    { static_cast<LONG>(code), #code }
struct NamedWin32Error {
    LONG code;
    const char* name;
};
const NamedWin32Error kNamedWin32Errors[] = {
    NAMED_WIN32(ERROR_FILE_NOT_FOUND),      NAMED_WIN32(ERROR_PATH_NOT_FOUND),
    NAMED_WIN32(ERROR_ACCESS_DENIED),       NAMED_WIN32(ERROR_INVALID_HANDLE),
    NAMED_WIN32(ERROR_BAD_EXE_FORMAT),      NAMED_WIN32(ERROR_INVALID_PARAMETER),
    NAMED_WIN32(ERROR_INSUFFICIENT_BUFFER), NAMED_WIN32(ERROR_MOD_NOT_FOUND),
    NAMED_WIN32(ERROR_PROC_NOT_FOUND),      NAMED_WIN32(ERROR_MORE_DATA),
    NAMED_WIN32(ERROR_NO_MORE_ITEMS),       NAMED_WIN32(ERROR_DLL_INIT_FAILED),
    NAMED_WIN32(ERROR_POSSIBLE_DEADLOCK),   NAMED_WIN32(ERROR_NO_UNICODE_TRANSLATION),
    NAMED_WIN32(ERROR_KEY_DELETED),         NAMED_WIN32(ERROR_BADKEY),
};
#undef NAMED_WIN32

// The cast makes the argument match %lX. The result has ten characters, so it fits the buffer with
// its terminator.
std::string Hex(HRESULT hr) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(hr));
    return text;
}
}  // namespace

std::string DescribeHResult(HRESULT hr) {
    for (const NamedHResult& named : kNamedHResults) {
        if (named.hr == hr) return std::string(named.name) + " (" + Hex(hr) + ")";
    }
    // 0x8007xxxx: a failure of the Win32 facility.
    if ((static_cast<ULONG>(hr) >> 16) == 0x8007u) {
        // Keeps the low 16 bits: 0x8007007E gives 126, which the table names ERROR_MOD_NOT_FOUND.
        LONG code = HRESULT_CODE(hr);
        for (const NamedWin32Error& named : kNamedWin32Errors) {
            if (named.code == code) return "HRESULT_FROM_WIN32(" + std::string(named.name) + ") (" + Hex(hr) + ")";
        }
        return "HRESULT_FROM_WIN32(" + std::to_string(code) + ") (" + Hex(hr) + ")";
    }
    return Hex(hr);
}

// GoogleTest's PRED_FORMAT2 macros fix this parameter order: both expression texts first, then
// both values. The descriptions are built only when the values differ.
testing::AssertionResult HResultsEqual(const char* actualText, const char* expectedText, HRESULT actual,
                                       HRESULT expected) {
    if (actual == expected) return testing::AssertionSuccess();
    return testing::AssertionFailure() << "Expected equality of these HRESULTs:\n  " << actualText
                                       << "\n    Which is: " << DescribeHResult(actual) << "\n  " << expectedText
                                       << "\n    Which is: " << DescribeHResult(expected);
}

testing::AssertionResult HResultsDiffer(const char* actualText, const char* unexpectedText, HRESULT actual,
                                        HRESULT unexpected) {
    if (actual != unexpected) return testing::AssertionSuccess();
    return testing::AssertionFailure() << "Expected these HRESULTs to differ:\n  " << actualText << "\n  "
                                       << unexpectedText << "\n    Both are: " << DescribeHResult(actual);
}
