// The growable 8-bit text buffer that receives the expanded script. Its bytes
// come from the COM task allocator and are always followed by a NUL.
#pragma once
#include <windows.h>
#include <objbase.h>

struct ScriptTextBuffer {
    ScriptTextBuffer() = default;
    ScriptTextBuffer(const ScriptTextBuffer&) = delete;
    ScriptTextBuffer& operator=(const ScriptTextBuffer&) = delete;
    ~ScriptTextBuffer() { CoTaskMemFree(data); }

    // Takes `initialCapacity` bytes and makes the text empty; false when refused.
    [[nodiscard]] bool Start(int initialCapacity);
    // Hands the text to the caller, who frees it with CoTaskMemFree.
    [[nodiscard]] char* Release();

    int length = 0;
    int capacity = 0;
    char* data = nullptr;
};

constexpr int MaxDoublingCapacity = 0x3FFFFFFF;

// Appends n bytes; false when the buffer cannot grow (it is then unchanged).
[[nodiscard]] bool AppendText(ScriptTextBuffer& buffer, const char* bytes, size_t n);
// Appends `text` converted to the thread's ANSI code page, without its NUL.
[[nodiscard]] bool AppendWideText(ScriptTextBuffer& buffer, LPCOLESTR text);
