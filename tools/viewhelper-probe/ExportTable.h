// The names a DLL exports, read from the file's export table: the file is
// only read, never loaded, so none of its code runs in the probe.
#pragma once
#include <optional>
#include <string>
#include <vector>

// The exported names of the 64-bit (PE32+) image at path; none when the file
// cannot be read or is not such an image. An image without an export table
// gives an empty list.
std::optional<std::vector<std::string>> ReadExportNames(const std::wstring& path);

// Whether the file at path is a 64-bit image, a 32-bit one, or no image at all
// (missing, empty, or without PE headers): 0 none, 32 or 64.
int ImageBitsOf(const std::wstring& path);
