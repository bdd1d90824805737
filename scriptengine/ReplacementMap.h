// The named replacements that %name% references of a script expand to.
#pragma once
#include <windows.h>
#include <objbase.h>

#include <string>
#include <vector>

// The name and the value at the same index belong together; entries keep the
// order in which they were added.
class ReplacementMap {
public:
    // Adds an entry after the others; a duplicate name is kept too. Raises
    // std::bad_alloc and then leaves the map as it was.
    void Add(const char* name, LPCOLESTR value);
    void Clear();
    // The value of the first entry whose name equals `name`, case ignored; or null.
    LPCOLESTR Lookup(const char* name) const;
    int count() const { return static_cast<int>(names.size()); }

private:
    std::vector<std::string> names;    // 8-bit, as references are compared
    std::vector<std::wstring> values;  // kept in UTF-16 until they are expanded
};
