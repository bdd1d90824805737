// The conversion of UTF-16 text to the thread's ANSI code page.
#include "AnsiText.h"

#include <climits>
#include <cwchar>

bool ConvertToAnsi(LPCOLESTR source, AnsiText& result) {
    result.text = nullptr;
    if (source == nullptr) return false;
    if (wcslen(source) >= static_cast<size_t>(INT_MAX) / 2) return false;
    // Asked rather than assumed: a UTF-8 thread code page needs up to three
    // bytes per UTF-16 unit.
    int size = WideCharToMultiByte(CP_THREAD_ACP, 0, source, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 0) return false;
    char* buffer = result.buffer.Allocate(static_cast<size_t>(size));
    if (buffer == nullptr) return false;
    if (WideCharToMultiByte(CP_THREAD_ACP, 0, source, -1, buffer, size, nullptr, nullptr) == 0) return false;
    result.text = buffer;
    return true;
}
