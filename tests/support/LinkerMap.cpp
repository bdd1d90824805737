#include "tests/support/LinkerMap.h"

#include <algorithm>
#include <fstream>
#include <sstream>

namespace {
// ObjectAt returns a reference, so its answer for no match has to outlive the call.
const std::string NoObject;

// Where the module's code section lies in memory; the map's ".text" output
// section is the same section at its link address.
bool FindCodeSection(HMODULE module, std::uintptr_t& start) {
    auto* dos = reinterpret_cast<IMAGE_DOS_HEADER*>(module);
    auto* nt = reinterpret_cast<IMAGE_NT_HEADERS*>(reinterpret_cast<BYTE*>(module) + dos->e_lfanew);
    IMAGE_SECTION_HEADER* section = IMAGE_FIRST_SECTION(nt);
    for (WORD i = 0; i < nt->FileHeader.NumberOfSections; ++i, ++section) {
        // Six bytes are compared so that the terminator counts: a section whose name merely begins
        // with .text does not match. The explicit length keeps that zero byte in the string.
        if (std::string(reinterpret_cast<const char*>(section->Name), 6) == std::string(".text\0", 6)) {
            start = reinterpret_cast<std::uintptr_t>(module) + section->VirtualAddress;
            return true;
        }
    }
    return false;
}

// Accepts digits with or without a 0x prefix: "0x1000" and "1000" both give 4096. Empty text, a
// lone "0x" and stray characters are refused first, because stoull would throw on some of them and
// stop early on others.
bool ParseHex(const std::string& text, std::uintptr_t& value) {
    size_t digits = text.rfind("0x", 0) == 0 ? 2 : 0;
    if (text.size() <= digits || text.find_first_not_of("0123456789abcdefABCDEF", digits) != std::string::npos) {
        return false;
    }
    value = static_cast<std::uintptr_t>(std::stoull(text.substr(digits), nullptr, 16));
    return true;
}

bool EndsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}
}  // namespace

bool LinkerMap::Load(HMODULE module, const std::string& mapPath) {
    pieces.clear();
    if (!module || !FindCodeSection(module, loadedText)) return false;
    std::ifstream map(mapPath);
    std::string header;
    if (!map || !std::getline(map, header)) return false;
    // The header line has been consumed by now, so the readers start at the second line.
    bool read = header.rfind("Address", 0) == 0 ? ReadLldMap(map) : ReadGnuMap(map);
    if (!read) pieces.clear();
    std::sort(pieces.begin(), pieces.end(), [](const Piece& a, const Piece& b) { return a.start < b.start; });
    return !pieces.empty();
}

// GNU ld lists each output section at column 0 ("name address size"), then
// its input sections indented by one space ("name address size object"); a
// long input section name stands alone, with the rest on the next line.
bool LinkerMap::ReadGnuMap(std::istream& map) {
    bool inText = false;
    std::string line;
    std::string pendingName;
    while (std::getline(map, line)) {
        if (line.empty()) continue;
        std::istringstream fields(line);
        std::string first, address, size, object;
        fields >> first >> address >> size >> object;
        if (line[0] != ' ') {
            // Any other unindented line ends the section, so input sections of other output
            // sections are ignored.
            inText = first == ".text";
            if (inText && !ParseHex(address, linkedText)) return false;
            continue;
        }
        if (!inText) continue;
        // On the second line of a split entry the fields sit one place too early: the address is
        // in first, the size in address and the object in size. They are moved along starting from
        // the last, so none is overwritten before it is copied.
        if (!pendingName.empty() && first.rfind("0x", 0) == 0) {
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
        // An empty section covers no address, and at the same start as a real piece it could hide
        // that piece from ObjectAt.
        if (object.empty() || !ParseHex(address, start) || !ParseHex(size, length) || length == 0) continue;
        // Keeps the offset within .text: with .text linked at 0x140001000 and loaded at
        // 0x7FF600001000, a start of 0x140001200 becomes 0x7FF600001200.
        std::uintptr_t loaded = start - linkedText + loadedText;
        pieces.push_back({loaded, loaded + length, object});
    }
    return true;
}

// lld writes "address size align" and then, by column, an output section
// (".text"), an input section ("object:(.text$name)") or a symbol.
bool LinkerMap::ReadLldMap(std::istream& map) {
    constexpr size_t OutputColumn = 24;
    constexpr size_t InputColumn = 32;
    bool inText = false;
    std::string line;
    while (std::getline(map, line)) {
        std::istringstream fields(line);
        std::string address, size, align;
        fields >> address >> size >> align;
        // If the line has too few fields, tellg gives -1, which as a size_t lies past any line;
        // the search then finds nothing and the line is skipped.
        size_t column = line.find_first_not_of(' ', static_cast<size_t>(fields.tellg()));
        if (column == std::string::npos) continue;
        std::string rest = line.substr(column);
        std::uintptr_t start = 0, length = 0;
        if (!ParseHex(address, start) || !ParseHex(size, length)) continue;
        if (column == OutputColumn) {
            inText = rest == ".text";
            if (inText) linkedText = start;
            continue;
        }
        if (!inText || column != InputColumn || length == 0) continue;
        // Searching from the end keeps an archive member's parentheses in the name:
        // "libfoo.a(bar.o):(.text)" gives "libfoo.a(bar.o)".
        size_t section = rest.rfind(":(");
        if (section == std::string::npos) continue;
        std::uintptr_t loaded = start - linkedText + loadedText;
        pieces.push_back({loaded, loaded + length, rest.substr(0, section)});
    }
    return true;
}

const std::string& LinkerMap::ObjectAt(const void* address) const {
    auto at = reinterpret_cast<std::uintptr_t>(address);
    // Finds the first piece that starts after the address, so the one before it is the only
    // candidate. With pieces 0x1000-0x1020 and 0x1040-0x1060, address 0x1030 selects the first but
    // lies past its end, and so has no object.
    auto after = std::upper_bound(pieces.begin(), pieces.end(), at,
                                  [](std::uintptr_t value, const Piece& piece) { return value < piece.start; });
    if (after == pieces.begin()) return NoObject;
    const Piece& piece = *(after - 1);
    return at < piece.end ? piece.object : NoObject;
}

// Lists each object once, in the order its first piece appears in memory.
std::vector<std::string> LinkerMap::Objects() const {
    std::vector<std::string> objects;
    for (const Piece& piece : pieces) {
        if (std::find(objects.begin(), objects.end(), piece.object) == objects.end()) objects.push_back(piece.object);
    }
    return objects;
}

// For an archive member the name inside the parentheses counts: "libfoo.a(bar.o)" gives "bar.o".
// Otherwise it is the part after the last slash, or the whole string if there is none.
std::string LinkerMap::FileName(const std::string& object) {
    size_t member = object.rfind('(');
    if (member != std::string::npos && EndsWith(object, ")")) {
        return object.substr(member + 1, object.size() - member - 2);
    }
    size_t slash = object.rfind('/');
    return slash == std::string::npos ? object : object.substr(slash + 1);
}

// Goes by the extension alone: a name that does not end in ".obj" counts as runtime. The empty
// name that ObjectAt gives for an unknown address does not.
bool LinkerMap::IsRuntimeObject(const std::string& object) {
    return !object.empty() && !EndsWith(FileName(object), ".obj");
}
