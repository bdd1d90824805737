// The text conversions of TextConversion.h as std::string and std::wstring,
// for the tools and the tests. They allocate, so the DLL never includes this
// header; it uses the caller-buffer forms.
#pragma once
#include <windows.h>
#include <objbase.h>

#include <string>
#include <string_view>

// 8-bit text of the system's ANSI code page (CP_ACP) as UTF-16; text that does
// not convert gives an empty string.
inline std::wstring WidenAcpString(std::string_view text) {
    if (text.empty()) return {};
    int units = MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(units > 0 ? units : 0), L'\0');
    if (units > 0) MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), wide.data(), units);
    return wide;
}

// UTF-16 text in the system's ANSI code page (CP_ACP), with its default
// character for what has no 8-bit form.
inline std::string NarrowAcpString(std::wstring_view text) {
    if (text.empty()) return {};
    int bytes = WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                                    nullptr);
    std::string narrow(static_cast<size_t>(bytes > 0 ? bytes : 0), '\0');
    if (bytes > 0) {
        WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), narrow.data(), bytes, nullptr,
                            nullptr);
    }
    return narrow;
}

// UTF-16 text as UTF-8, for text written to a file or a pipe.
inline std::string Utf8String(std::wstring_view text) {
    if (text.empty()) return {};
    int bytes = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                                    nullptr);
    std::string utf8(static_cast<size_t>(bytes > 0 ? bytes : 0), '\0');
    if (bytes > 0) {
        WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), utf8.data(), bytes, nullptr,
                            nullptr);
    }
    return utf8;
}

// A GUID in registry form, braces included: {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}.
inline std::wstring GuidString(REFGUID guid) {
    wchar_t text[40];
    int units = StringFromGUID2(guid, text, 40);
    return std::wstring(text, units > 0 ? static_cast<size_t>(units - 1) : 0);
}
