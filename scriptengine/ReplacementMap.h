// The named replacements that %name% references of a script expand to.
#pragma once
#include <windows.h>
#include <objbase.h>

#include <string>
#include <vector>

class ReplacementMap {
public:
    // Adds an entry after the others; a duplicate name is kept too. Raises
    // std::bad_alloc and then leaves the map as it was.
    void Add(const char* name, LPCOLESTR value);
    void Clear();
    // The value of the first entry whose name equals `name`, case ignored; or null.
    LPCOLESTR Lookup(const char* name) const;
    int count() const { return static_cast<int>(entries.size()); }

private:
    struct Entry {
        std::string name;      // 8-bit, as references are compared
        std::wstring value;    // kept in UTF-16 until it is expanded
    };
    std::vector<Entry> entries;
};
