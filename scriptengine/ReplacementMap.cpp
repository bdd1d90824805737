// The replacement map's entries: adding, clearing and the first-match lookup.
#include "ReplacementMap.h"

#include <utility>

namespace {

template <class Entry>
void MoveInto(std::vector<Entry>& from, std::vector<Entry>& to) {
    for (Entry& entry : from) to.push_back(std::move(entry));
    from.swap(to);
}

}  // namespace

// Either the entry is added whole, or the map is left exactly as it was,
// holding no block it did not hold before: both arrays grow together, into
// new storage that is all taken before any entry moves.
void ReplacementMap::Add(const char* name, LPCOLESTR value) {
    std::string nameCopy(name);
    std::wstring valueCopy(value);
    if (names.size() == names.capacity() || values.size() == values.capacity()) {
        const size_t capacity = names.size() * 2 + 1;
        std::vector<std::string> grownNames;
        std::vector<std::wstring> grownValues;
        grownNames.reserve(capacity);
        grownValues.reserve(capacity);
        // Nothing below can fail: moving a string allocates nothing.
        MoveInto(names, grownNames);
        MoveInto(values, grownValues);
    }
    names.push_back(std::move(nameCopy));
    values.push_back(std::move(valueCopy));
}

void ReplacementMap::Clear() {
    names.clear();
    names.shrink_to_fit();
    values.clear();
    values.shrink_to_fit();
}

LPCOLESTR ReplacementMap::Lookup(const char* name) const {
    for (size_t i = 0; i < names.size(); ++i) {
        if (lstrcmpiA(names[i].c_str(), name) == 0) return values[i].c_str();
    }
    return nullptr;
}
