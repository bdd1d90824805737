// UTF-16 to 8-bit text in the thread's ANSI code page.
#pragma once
#include <windows.h>
#include <objbase.h>

#include "platform/StackOrHeapBuffer.h"

constexpr size_t AnsiTextStackBytes = 1024;

// The converted text; short texts stay on the stack of whoever holds this.
class AnsiText {
public:
    const char* Get() const { return text; }

private:
    friend bool ConvertToAnsi(LPCOLESTR source, AnsiText& result);
    StackOrHeapBuffer<AnsiTextStackBytes> buffer;
    const char* text = nullptr;
};

// Converts `source` with CP_THREAD_ACP; false when it is null, cannot be
// converted, or its buffer cannot be had.
[[nodiscard]] bool ConvertToAnsi(LPCOLESTR source, AnsiText& result);
