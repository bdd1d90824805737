// The replacement map's entries: adding, clearing and the first-match lookup.
#include "ReplacementMap.h"

#include <utility>

namespace {

// Room for one more entry, growing by doubling; raises std::bad_alloc.
template <class Entry>
void MakeRoomForOne(std::vector<Entry>& entries) {
    if (entries.size() == entries.capacity()) entries.reserve(entries.capacity() * 2 + 1);
}

}  // namespace

void ReplacementMap::Add(const char* name, LPCOLESTR value) {
    std::string nameCopy(name);
    std::wstring valueCopy(value);
    // An array that grew before the other one failed keeps its extra room,
    // which nothing reads.
    MakeRoomForOne(names);
    MakeRoomForOne(values);
    // Neither can fail now: both have room, and a moved string allocates nothing.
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
