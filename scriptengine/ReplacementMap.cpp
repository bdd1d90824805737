#include "ReplacementMap.h"

void ReplacementMap::Add(const char* name, LPCOLESTR value) {
    entries.push_back(Entry{name, value});
}

void ReplacementMap::Clear() {
    entries.clear();
    entries.shrink_to_fit();
}

LPCOLESTR ReplacementMap::Lookup(const char* name) const {
    for (const Entry& entry : entries) {
        if (lstrcmpiA(entry.name.c_str(), name) == 0) return entry.value.c_str();
    }
    return nullptr;
}
