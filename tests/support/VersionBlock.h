// Reads a version resource as the tree of nodes it is made of, in file order,
// so tests can check keys, values and their order as they were compiled.
#pragma once
#include <windows.h>
#include <string>
#include <vector>

struct VersionNode {
    std::wstring key;
    WORD type = 0;            // 1: text value, 0: binary value
    std::vector<BYTE> value;  // as stored; text includes its NUL
    std::vector<VersionNode> children;

    std::wstring Text() const;  // the text value without its NUL
    const VersionNode* Child(const wchar_t* childKey) const;
};

// Parses the block at data; false when a length runs past size.
bool ParseVersionBlock(const BYTE* data, size_t size, VersionNode& root);
