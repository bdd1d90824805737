#include "LinkerMap.h"

#include <algorithm>
#include <fstream>
#include <sstream>

namespace {
const std::string NoObject;

// The module's code section, where the map's first ".text" output section lies.
bool FindCodeSection(HMODULE module, std::uintptr_t& start) {
    auto* dos = reinterpret_cast<IMAGE_DOS_HEADER*>(module);
    auto* nt = reinterpret_cast<IMAGE_NT_HEADERS*>(reinterpret_cast<BYTE*>(module) + dos->e_lfanew);
    IMAGE_SECTION_HEADER* section = IMAGE_FIRST_SECTION(nt);
    for (WORD i = 0; i < nt->FileHeader.NumberOfSections; ++i, ++section) {
        if (std::string(reinterpret_cast<const char*>(section->Name), 5) == ".text") {
            start = reinterpret_cast<std::uintptr_t>(module) + section->VirtualAddress;
            return true;
        }
    }
    return false;
}

bool ParseHex(const std::string& text, std::uintptr_t& value) {
    if (text.rfind("0x", 0) != 0) return false;
    value = static_cast<std::uintptr_t>(std::stoull(text.substr(2), nullptr, 16));
    return true;
}
}  // namespace

// The map lists each output section at column 0 ("name address size"), then
// its input sections indented by one space ("name address size object"); a
// long input section name stands alone, with the rest on the next line.
bool LinkerMap::Load(HMODULE module, const std::string& mapPath) {
    pieces.clear();
    std::uintptr_t loadedText = 0;
    if (!module || !FindCodeSection(module, loadedText)) return false;
    std::ifstream map(mapPath);
    if (!map) return false;

    bool inText = false;
    std::uintptr_t linkedText = 0;
    std::string line;
    std::string pendingName;
    while (std::getline(map, line)) {
        if (line.empty()) continue;
        std::istringstream fields(line);
        std::string first, address, size, object;
        fields >> first >> address >> size >> object;
        if (line[0] != ' ') {
            inText = first == ".text";
            if (inText && !ParseHex(address, linkedText)) return false;
            continue;
        }
        if (!inText) continue;
        if (!pendingName.empty() && first.rfind("0x", 0) == 0) {
            // The continuation of a long name: address, size, object.
            object = size;
            size = address;
            address = first;
            first = pendingName;
        }
        pendingName.clear();
        if (first.rfind(".text", 0) != 0) continue;
        if (address.empty()) {
            pendingName = first;
            continue;
        }
        std::uintptr_t start = 0, length = 0;
        if (object.empty() || !ParseHex(address, start) || !ParseHex(size, length) || length == 0) continue;
        std::uintptr_t loaded = start - linkedText + loadedText;
        pieces.push_back({loaded, loaded + length, object});
    }
    std::sort(pieces.begin(), pieces.end(), [](const Piece& a, const Piece& b) { return a.start < b.start; });
    return !pieces.empty();
}

const std::string& LinkerMap::ObjectAt(const void* address) const {
    auto at = reinterpret_cast<std::uintptr_t>(address);
    auto after = std::upper_bound(pieces.begin(), pieces.end(), at,
                                  [](std::uintptr_t value, const Piece& piece) { return value < piece.start; });
    if (after == pieces.begin()) return NoObject;
    const Piece& piece = *(after - 1);
    return at < piece.end ? piece.object : NoObject;
}
