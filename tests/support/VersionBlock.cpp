// Parsing a version resource into its tree of nodes.
#include "tests/support/VersionBlock.h"

#include <cstring>

namespace {
// Every key, value and child of a version node starts on a 32-bit boundary,
// counted from the start of the block.
size_t Align4(size_t offset) {
    // Rounds up to a multiple of 4: 10 becomes 12, and 12 stays 12.
    return (offset + 3) & ~size_t{3};
}

// Reads one node and recurses into its children, each bounded by its parent's end. On return, end
// is the node's own end before padding, from which the caller finds the next sibling.
bool ParseNode(const BYTE* base, size_t offset, size_t limit, VersionNode& node, size_t& end) {
    if (offset + 6 > limit) return false;
    WORD length, valueLength;
    std::memcpy(&length, base + offset, 2);
    std::memcpy(&valueLength, base + offset + 2, 2);
    std::memcpy(&node.type, base + offset + 4, 2);
    end = offset + length;
    // A length under 6 would not cover the three header words; refusing it also keeps the child
    // loop moving forward.
    if (length < 6 || end > limit) return false;

    size_t position = offset + 6;
    for (WCHAR unit; position + 2 <= end; position += 2) {
        std::memcpy(&unit, base + position, 2);
        if (unit == 0) break;
        node.key.push_back(unit);
    }
    // Steps over the key's NUL, then the padding: a one-letter key at 6 ends at 10, so the value
    // starts at 12.
    position = Align4(position + 2);
    // Text lengths count UTF-16 units, others bytes: 5 means 10 bytes of text.
    size_t valueBytes = node.type == 1 ? valueLength * sizeof(WCHAR) : valueLength;
    if (position + valueBytes > end) return false;
    node.value.assign(base + position, base + position + valueBytes);
    position = Align4(position + valueBytes);

    while (position < end) {
        VersionNode child;
        size_t childEnd;
        if (!ParseNode(base, position, end, child, childEnd)) return false;
        node.children.push_back(std::move(child));
        position = Align4(childEnd);
    }
    return true;
}
}  // namespace

std::wstring VersionNode::Text() const {
    std::wstring text(reinterpret_cast<const WCHAR*>(value.data()), value.size() / sizeof(WCHAR));
    while (!text.empty() && text.back() == L'\0') text.pop_back();
    return text;
}

const VersionNode* VersionNode::Child(const wchar_t* childKey) const {
    for (const VersionNode& child : children)
        if (child.key == childKey) return &child;
    return nullptr;
}

bool ParseVersionBlock(const BYTE* data, size_t size, VersionNode& root) {
    size_t end;
    return ParseNode(data, 0, size, root, end);
}
