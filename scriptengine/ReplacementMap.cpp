// The replacement map's entries: adding, clearing and the first-match lookup.
#include "scriptengine/ReplacementMap.h"

#include <climits>
#include <cstring>
#include <cwchar>

namespace {

// A heap copy of `text` with its NUL; false when the heap refuses.
template <class Char>
bool CopyText(const Char* text, size_t length, HeapArray<Char>& copy) {
    if (length == SIZE_MAX) return false;
    if (!copy.Allocate(length + 1)) return false;
    std::memcpy(copy.Get(), text, (length + 1) * sizeof(Char));
    return true;
}

}  // namespace

// Both arrays grow together, into new storage that is all taken before any
// entry moves.
bool ReplacementMap::Grow() {
    if (capacity > (INT_MAX - 1) / 2) return false;
    const int grownCapacity = capacity * 2 + 1;
    HeapArray<char*> grownNames;
    HeapArray<WCHAR*> grownValues;
    if (!grownNames.Allocate(static_cast<size_t>(grownCapacity)) ||
        !grownValues.Allocate(static_cast<size_t>(grownCapacity))) {
        return false;
    }
    if (count > 0) {
        std::memcpy(grownNames.Get(), names.Get(), static_cast<size_t>(count) * sizeof(char*));
        std::memcpy(grownValues.Get(), values.Get(), static_cast<size_t>(count) * sizeof(WCHAR*));
    }
    names = std::move(grownNames);
    values = std::move(grownValues);
    capacity = grownCapacity;
    return true;
}

// Either the entry is added whole, or the map is left exactly as it was,
// holding no block it did not hold before.
ScriptResult ReplacementMap::Add(const char* name, LPCOLESTR value) {
    HeapArray<char> nameCopy;
    HeapArray<WCHAR> valueCopy;
    if (!CopyText(name, std::strlen(name), nameCopy) || !CopyText(value, std::wcslen(value), valueCopy)) {
        return ScriptResult::OutOfMemory();
    }
    if (count == capacity && !Grow()) return ScriptResult::OutOfMemory();
    names[static_cast<size_t>(count)] = nameCopy.Release();
    values[static_cast<size_t>(count)] = valueCopy.Release();
    ++count;
    return ScriptResult(S_OK);
}

void ReplacementMap::Clear() {
    for (int i = 0; i < count; ++i) {
        std::free(names[static_cast<size_t>(i)]);
        std::free(values[static_cast<size_t>(i)]);
    }
    names = HeapArray<char*>();
    values = HeapArray<WCHAR*>();
    count = 0;
    capacity = 0;
}

LPCOLESTR ReplacementMap::Lookup(const char* name) const {
    for (int i = 0; i < count; ++i) {
        if (lstrcmpiA(names[static_cast<size_t>(i)], name) == 0) return values[static_cast<size_t>(i)];
    }
    return nullptr;
}
