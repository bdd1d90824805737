// Conversions between 8-bit and UTF-16 text, into buffers the caller owns:
// nothing here allocates or throws. Each name says its code page, because the
// two differ on purpose: display device text is read in the system's ANSI code
// page (CP_ACP), as the 8-bit device enumeration writes it, while the text of
// registration (the module file name, the registry script and its names) is
// converted in the calling thread's (CP_THREAD_ACP).
#pragma once
#include <windows.h>

#include <cstddef>

// Widens at most textSize bytes of text, stopping at a NUL, into wide (room for
// wideCapacity units, at least 1), always NUL-terminated. What does not fit is
// cut; text that does not convert gives an empty string. Returns the units
// written, the NUL not counted.
size_t WidenAcp(const char* text, size_t textSize, WCHAR* wide, size_t wideCapacity);

// Widens NUL-terminated text with CP_THREAD_ACP into wide (wideCapacity units,
// the NUL included). False when it does not fit or does not convert.
[[nodiscard]] bool WidenThreadAcp(const char* text, WCHAR* wide, size_t wideCapacity);

// The bytes that NUL-terminated UTF-16 text takes in CP_THREAD_ACP, the NUL
// included; 0 when it does not convert. Asked rather than assumed: a UTF-8
// thread code page needs up to three bytes per UTF-16 unit.
[[nodiscard]] size_t NarrowThreadAcpSize(const WCHAR* text);

// Narrows NUL-terminated UTF-16 text with CP_THREAD_ACP into narrow (capacity
// bytes, the NUL included), a character without an 8-bit form becoming the
// code page's default character. False when it does not fit or does not
// convert.
[[nodiscard]] bool NarrowThreadAcp(const WCHAR* text, char* narrow, size_t capacity);

// Spells NUL-terminated UTF-16 text in CP_THREAD_ACP into narrow (capacity
// bytes, the NUL included), or answers false: a character without an exact
// 8-bit form (no default character, no best-fit look-alike), or text that does
// not fit. A code page without best-fit mappings and default characters
// (UTF-8) refuses those flags; there only an unpaired surrogate fails.
[[nodiscard]] bool NarrowThreadAcpExactly(const WCHAR* text, char* narrow, size_t capacity);
