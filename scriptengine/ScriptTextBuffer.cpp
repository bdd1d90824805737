// The text buffer's start and hand-over, and the two appends that grow it.
#include "scriptengine/ScriptTextBuffer.h"

#include <climits>
#include <cstring>

#include "scriptengine/AnsiText.h"

// Any earlier text is freed first. The counts drop to 0 before the allocation, so a refusal leaves
// a consistent empty buffer.
bool ScriptTextBuffer::Start(int initialCapacity) {
    CoTaskMemFree(data);
    length = 0;
    capacity = 0;
    data = static_cast<char*>(CoTaskMemAlloc(static_cast<SIZE_T>(initialCapacity)));
    if (data == nullptr) return false;
    capacity = initialCapacity;
    data[0] = '\0';
    return true;
}

// Clearing the fields gives up ownership, so the destructor then frees only null.
char* ScriptTextBuffer::Release() {
    char* text = data;
    data = nullptr;
    length = 0;
    capacity = 0;
    return text;
}

bool AppendText(ScriptTextBuffer& buffer, const char* bytes, size_t n) {
    // Comparing by subtraction cannot overflow, and the largest n accepted makes needed exactly
    // INT_MAX.
    if (n > static_cast<size_t>(INT_MAX - 1 - buffer.length)) return false;
    int needed = buffer.length + static_cast<int>(n) + 1;
    // Equality grows too: length 10 plus 5 bytes needs 16, so a capacity of 16 becomes 32.
    if (needed >= buffer.capacity) {
        // Doubling 0 would loop forever, so an unallocated buffer counts from 1.
        int newCapacity = buffer.capacity > 0 ? buffer.capacity : 1;
        while (newCapacity <= needed) {
            if (newCapacity > MaxDoublingCapacity) return false;
            newCapacity *= 2;
        }
        void* grown = CoTaskMemRealloc(buffer.data, static_cast<SIZE_T>(newCapacity));
        // A failed realloc leaves the old block valid and still owned by the buffer.
        if (grown == nullptr) return false;
        buffer.data = static_cast<char*>(grown);
        buffer.capacity = newCapacity;
    }
    memcpy(buffer.data + buffer.length, bytes, n);
    buffer.length += static_cast<int>(n);
    buffer.data[buffer.length] = '\0';
    return true;
}

bool AppendWideText(ScriptTextBuffer& buffer, LPCOLESTR text) {
    AnsiText converted;
    if (!ConvertToAnsi(text, converted)) return false;
    return AppendText(buffer, converted.Get(), strlen(converted.Get()));
}
