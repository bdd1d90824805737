// Registry trees as text, so tests can state and compare registry contents.
//
// One line per key, then one per value of that key, keys and values in byte
// order of their names with ASCII case folded; paths are relative to the dumped key, "." being the key
// itself (which gets no line of its own, only its values):
//   A
//   A\B
//   A\B "v" REG_SZ 78 00
//   A\B @ REG_DWORD ff ff ff ff        (@ is the default value)
#pragma once
#include <windows.h>

#include <string>

// The tree under root\path as text; "(missing)\n" when the key does not exist.
std::string DumpRegistryTree(HKEY root, const std::string& path);
// Creates what a dump describes under root\path (which is created too).
void WriteRegistryTree(HKEY root, const std::string& path, const std::string& dump);
// Removes root\path with everything beneath it; no error when it is missing.
void DeleteRegistryTree(HKEY root, const std::string& path);
