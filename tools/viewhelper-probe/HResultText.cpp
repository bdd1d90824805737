#include "HResultText.h"

#include <memory>

namespace {
struct NamedHResult {
    HRESULT hr;
    const wchar_t* name;
};

// The codes a host of the proxy meets: its own answers, COM activation and
// the loader failures behind a vendor helper that cannot be created.
constexpr NamedHResult KnownHResults[] = {
    {S_OK, L"S_OK"},
    {S_FALSE, L"S_FALSE"},
    {E_POINTER, L"E_POINTER"},
    {E_INVALIDARG, L"E_INVALIDARG"},
    {E_FAIL, L"E_FAIL"},
    {E_NOTIMPL, L"E_NOTIMPL"},
    {E_OUTOFMEMORY, L"E_OUTOFMEMORY"},
    {E_NOINTERFACE, L"E_NOINTERFACE"},
    {E_UNEXPECTED, L"E_UNEXPECTED"},
    {E_ACCESSDENIED, L"E_ACCESSDENIED"},
    {E_HANDLE, L"E_HANDLE"},
    {E_ABORT, L"E_ABORT"},
    {REGDB_E_CLASSNOTREG, L"REGDB_E_CLASSNOTREG"},
    {REGDB_E_READREGDB, L"REGDB_E_READREGDB"},
    {CLASS_E_CLASSNOTAVAILABLE, L"CLASS_E_CLASSNOTAVAILABLE"},
    {CLASS_E_NOAGGREGATION, L"CLASS_E_NOAGGREGATION"},
    {CO_E_NOTINITIALIZED, L"CO_E_NOTINITIALIZED"},
    {CO_E_DLLNOTFOUND, L"CO_E_DLLNOTFOUND"},
    {CO_E_ERRORINDLL, L"CO_E_ERRORINDLL"},
    {DISP_E_EXCEPTION, L"DISP_E_EXCEPTION"},
    {HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), L"HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)"},
    {HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND), L"HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND)"},
    {HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND), L"HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND)"},
    {HRESULT_FROM_WIN32(ERROR_BAD_EXE_FORMAT), L"HRESULT_FROM_WIN32(ERROR_BAD_EXE_FORMAT)"},
};

struct LocalFreer {
    void operator()(wchar_t* text) const { LocalFree(text); }
};
}  // namespace

const wchar_t* HResultName(HRESULT hr) {
    for (const NamedHResult& known : KnownHResults) {
        if (known.hr == hr) return known.name;
    }
    return nullptr;
}

std::wstring HResultMessage(HRESULT hr) {
    wchar_t* buffer = nullptr;
    DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, static_cast<DWORD>(hr), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::unique_ptr<wchar_t, LocalFreer> owned(buffer);
    if (length == 0 || !buffer) return {};
    std::wstring text(buffer, length);
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) {
        text.pop_back();
    }
    return text;
}

std::wstring HResultHex(HRESULT hr) {
    const wchar_t* digits = L"0123456789ABCDEF";
    std::wstring text = L"0x";
    for (int shift = 28; shift >= 0; shift -= 4) text += digits[(static_cast<DWORD>(hr) >> shift) & 0xF];
    return text;
}
