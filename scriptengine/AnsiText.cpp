// The conversion of UTF-16 text to the thread's ANSI code page.
#include "scriptengine/AnsiText.h"

#include "platform/TextConversion.h"

#include <climits>
#include <cwchar>

// Measures the text first, then converts it into the result's own buffer. The text pointer is set
// only on success, so after a failure Get() returns null.
bool ConvertToAnsi(LPCOLESTR source, AnsiText& result) {
    result.text = nullptr;
    if (source == nullptr) return false;
    if (wcslen(source) >= static_cast<size_t>(INT_MAX) / 2) return false;
    size_t size = NarrowThreadAcpSize(source);
    if (size == 0) return false;
    char* buffer = result.buffer.Allocate(size);
    if (buffer == nullptr) return false;
    if (!NarrowThreadAcp(source, buffer, size)) return false;
    result.text = buffer;
    return true;
}
