// What the registration benchmarks work with: copies of the built DLL whose
// REGISTRY resource holds another script, and the registry trees a
// registration leaves, captured so that the limit (a plain loop of the
// fewest calls that leave the same keys and values) and regedit's .reg
// files can be made of them.
#pragma once
#include <windows.h>

#include <string>
#include <vector>

// Copies the built keltmpxx.dll to `path` (its folder is made) and, unless
// `script` is empty, replaces its registry script. False on any failure.
bool MakeServerCopy(const std::string& path, const std::string& script);

// One key of a captured tree: its path below the tree's parent, and its
// values (name, type, data); the default value has the empty name.
struct CapturedKey {
    std::string path;
    struct Value {
        std::string name;
        DWORD type;
        std::vector<BYTE> data;
    };
    std::vector<Value> values;
};

// The subtrees that appeared under one parent key, parents before children.
struct CapturedTrees {
    HKEY root;
    std::string parent;  // below root; empty for the root itself
    std::vector<CapturedKey> keys;
};

// The names of the subkeys of root\parent.
std::vector<std::string> SubkeyNames(HKEY root, const std::string& parent);
// Captures the subtrees of root\parent whose names are not in `before`.
CapturedTrees CaptureNewSubtrees(HKEY root, const std::string& parent, const std::vector<std::string>& before);

// The limit: one create a key with its values set and one close; one
// deletion a key, children first, which takes the values along.
void CreatePlainly(const CapturedTrees& trees);
void DeletePlainly(const CapturedTrees& trees);

// The same keys as a .reg file for regedit, and their removal: a [-key] line
// for each subtree, which regedit removes as a tree.
std::string RegFileAdding(const CapturedTrees& trees, const char* rootName);
std::string RegFileRemoving(const CapturedTrees& trees, const char* rootName);
