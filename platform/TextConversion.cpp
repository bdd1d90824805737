// The 8-bit and UTF-16 conversions of the system, each with its code page.
#include "platform/TextConversion.h"

#include <climits>
#include <cstring>

namespace {
// The conversion calls take int counts. A plain cast of a larger size_t could come out negative,
// and -1 would mean "read up to the NUL".
int ClampedCount(size_t count) {
    return count > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(count);
}
}  // namespace

size_t WidenAcp(const char* text, size_t textSize, WCHAR* wide, size_t wideCapacity) {
    size_t length = strnlen(text, textSize);
    // A byte never widens to more than one unit, so cutting the input to the room left beside the
    // NUL means the call cannot run out of space: with a capacity of 32, 40 bytes are cut to 31.
    if (length > wideCapacity - 1) length = wideCapacity - 1;
    int written = 0;
    if (length > 0) {
        written = MultiByteToWideChar(CP_ACP, 0, text, ClampedCount(length), wide, ClampedCount(wideCapacity - 1));
    }
    size_t end = written > 0 ? static_cast<size_t>(written) : 0;
    wide[end] = 0;
    return end;
}

bool WidenThreadAcp(const char* text, WCHAR* wide, size_t wideCapacity) {
    return MultiByteToWideChar(CP_THREAD_ACP, 0, text, -1, wide, ClampedCount(wideCapacity)) != 0;
}

size_t NarrowThreadAcpSize(const WCHAR* text) {
    // With no output buffer the call only measures; the -1 makes it count the NUL, so "abc" gives
    // 4.
    int size = WideCharToMultiByte(CP_THREAD_ACP, 0, text, -1, nullptr, 0, nullptr, nullptr);
    return size > 0 ? static_cast<size_t>(size) : 0;
}

bool NarrowThreadAcp(const WCHAR* text, char* narrow, size_t capacity) {
    return WideCharToMultiByte(CP_THREAD_ACP, 0, text, -1, narrow, ClampedCount(capacity), nullptr, nullptr) != 0;
}

bool NarrowThreadAcpExactly(const WCHAR* text, char* narrow, size_t capacity) {
    BOOL usedDefault = FALSE;
    if (WideCharToMultiByte(CP_THREAD_ACP, WC_NO_BEST_FIT_CHARS, text, -1, narrow, ClampedCount(capacity), nullptr,
                            &usedDefault) != 0) {
        if (usedDefault) SetLastError(ERROR_NO_UNICODE_TRANSLATION);
        return !usedDefault;
    }
    if (GetLastError() != ERROR_INVALID_PARAMETER && GetLastError() != ERROR_INVALID_FLAGS) return false;
    return WideCharToMultiByte(CP_THREAD_ACP, WC_ERR_INVALID_CHARS, text, -1, narrow, ClampedCount(capacity), nullptr,
                               nullptr) != 0;
}
