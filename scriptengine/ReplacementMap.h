// The named replacements that %name% references of a script expand to.
#pragma once
#include <windows.h>
#include <objbase.h>

#include "platform/HeapArray.h"
#include "scriptengine/ScriptResult.h"

// The name and the value at the same index belong together; entries keep the
// order in which they were added.
class ReplacementMap {
public:
    ReplacementMap() = default;
    ~ReplacementMap() { Clear(); }
    ReplacementMap(const ReplacementMap&) = delete;
    ReplacementMap& operator=(const ReplacementMap&) = delete;

    // Adds an entry after the others; a duplicate name is kept too. When
    // memory runs out, the engine's out-of-memory condition, and the map is
    // left as it was.
    ScriptResult Add(const char* name, LPCOLESTR value);
    void Clear();
    // The value of the first entry whose name equals `name`, case ignored; or null.
    [[nodiscard]] LPCOLESTR Lookup(const char* name) const;

private:
    [[nodiscard]] bool Grow();

    // Each entry's text is a heap block of its own that the map frees.
    HeapArray<char*> names;    // 8-bit, as references are compared
    HeapArray<WCHAR*> values;  // kept in UTF-16 until they are expanded
    int count = 0;
    int capacity = 0;
};
