/*
 * Widens ANSI text to UTF-16 in two passes, measuring first and then filling; empty text or a
 * failed measurement gives an empty string.
 */
#include "TextConversion.h"

#include <windows.h>

std::wstring WidenAnsi(const std::string& text) {
    if (text.empty()) return {};
    int length = MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(length > 0 ? length : 0), L'\0');
    MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), wide.data(), length);
    return wide;
}
