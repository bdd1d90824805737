// A registry tree that a test may change or remove for a while: saved when
// the object is made, put back exactly (or removed again, if it was missing)
// when it goes.
#pragma once
#include <windows.h>

#include <string>

class SavedRegistryTree {
public:
    SavedRegistryTree(HKEY root, std::string path);
    ~SavedRegistryTree();
    SavedRegistryTree(const SavedRegistryTree&) = delete;
    SavedRegistryTree& operator=(const SavedRegistryTree&) = delete;

private:
    HKEY root;
    std::string path;
    std::string saved;  // as DumpRegistryTree wrote it
};

// Sets a string value, creating its key; for a default value name is null.
void SetRegistryText(HKEY root, const std::string& path, const char* name, const std::string& text);
