// Where each piece of a loaded module's code came from, read from the map
// that the linker wrote beside it (GNU ld's or lld's): one of our own objects,
// or an object of the toolchain's runtime libraries linked in statically.
#pragma once
#include <windows.h>

#include <cstdint>
#include <istream>
#include <string>
#include <vector>

class LinkerMap {
public:
    // Reads the code sections of the map written for `module`. False when
    // the map cannot be read or names no code.
    bool Load(HMODULE module, const std::string& mapPath);

    // The object the code at `address` was linked from, as the map names it
    // ("../routing/librouting.a(A.cpp.obj)", ".../libstdc++.a(new_op.o)", or
    // "new_op.o" alone in an lld map); empty when the address lies in no code
    // the map names. Never allocates.
    const std::string& ObjectAt(const void* address) const;

    // Every object that code was linked from, each once, as ObjectAt names it.
    std::vector<std::string> Objects() const;

    // The object file itself: the archive member, or the file's own name.
    static std::string FileName(const std::string& object);

    // True for code of the toolchain's runtime. The objects that CMake
    // compiles are named *.obj for this target; the runtime libraries'
    // objects are *.o.
    static bool IsRuntimeObject(const std::string& object);

private:
    bool ReadGnuMap(std::istream& map);
    bool ReadLldMap(std::istream& map);

    struct Piece {
        std::uintptr_t start;
        std::uintptr_t end;
        std::string object;
    };
    std::vector<Piece> pieces;  // sorted by start once read
    std::uintptr_t linkedText = 0;
    std::uintptr_t loadedText = 0;
};
