// Registry trees as text, so tests can state and compare registry contents.
//
// One line per key, then one per value of that key, keys and values in byte
// order of their names with ASCII case folded; paths are relative to the dumped key, "." being the key
// itself (which gets no line of its own, only its values):
//   A
//   A\B
//   A\B "v" REG_SZ 78 00 = "x"
//   A\B @ REG_DWORD ff ff ff ff        (@ is the default value)
// A string value's bytes are followed by its text, so that a failed
// comparison reads without decoding the hex: ASCII as itself, \0 between the
// strings of a multi-string, \xNN for any other byte, the terminating NULs
// left out. Reading a dump takes the bytes and passes over the text.
#pragma once
#include <windows.h>

#include <string>

// The tree under root\path as text; "(missing)\n" when the key does not exist.
std::string DumpRegistryTree(HKEY root, const std::string& path);
// The line a dump holds for a REG_SZ value of key ("." for the dumped key
// itself) named name ("" for the default value) that holds text.
std::string DumpedStringValue(const std::string& key, const std::string& name, const std::string& text);
// Creates what a dump describes under root\path (which is created too).
void WriteRegistryTree(HKEY root, const std::string& path, const std::string& dump);
// Removes root\path with everything beneath it; no error when it is missing.
void DeleteRegistryTree(HKEY root, const std::string& path);
