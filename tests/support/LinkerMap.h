// Where each piece of a loaded module's code came from, read from the map
// that the linker wrote beside it: one of our own objects, or an object of the
// toolchain's runtime libraries linked in statically.
#pragma once
#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

class LinkerMap {
public:
    // Reads the code sections of the map written for `module`. False when
    // the map cannot be read or names no code.
    bool Load(HMODULE module, const std::string& mapPath);

    // The object the code at `address` was linked from, as the map names it
    // ("CMakeFiles/x.dir/objects.a(A.cpp.obj)", ".../libstdc++.a(new_op.o)");
    // empty when the address lies in no code the map names. Never allocates.
    const std::string& ObjectAt(const void* address) const;

    // True for code of the toolchain's runtime: the linker ran in the build
    // folder, which names our own objects and libraries by relative paths and
    // the toolchain's by absolute ones.
    static bool IsRuntimeObject(const std::string& object) { return !object.empty() && object[0] == '/'; }

private:
    struct Piece {
        std::uintptr_t start;
        std::uintptr_t end;
        std::string object;
    };
    std::vector<Piece> pieces;  // sorted by start
};
