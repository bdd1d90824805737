// A file as the loader meets it: opened for reading as the loader opens it,
// its PE headers and export names read at their offsets (never the whole
// file into memory, so a large image is judged like a small one), and its
// digest computed the way Authenticode hashes an image. The file is only
// read, never loaded, so none of its code runs in the probe.
#pragma once
#include <windows.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/UniqueFileHandle.h"

// What the headers say and whether the file holds all they describe.
struct ImageFacts {
    int bits = 0;              // 0: no PE image; 32 or 64
    bool whole = false;        // every section's raw data lies inside the file
    ULONGLONG fileSize = 0;    // bytes
    ULONGLONG neededSize = 0;  // where the last section's raw data ends
    // The exported names of a whole 64-bit image; none when its export table
    // cannot be read. An image without one gives an empty list.
    std::optional<std::vector<std::string>> exports;
};

// Who the file is, whatever path names it: two paths are one file when
// both numbers agree.
struct FileIdentity {
    DWORD volume = 0;
    ULONGLONG index = 0;
    bool operator==(const FileIdentity& other) const { return volume == other.volume && index == other.index; }
};

// An open of the file for reading, sharing as the loader shares (read and
// delete, not write); error is the system's answer when the open failed.
class ImageFile {
public:
    explicit ImageFile(const std::wstring& path);

    bool IsOpen() const { return static_cast<bool>(file); }
    DWORD OpenError() const { return error; }
    std::optional<FileIdentity> Identity() const;
    ImageFacts Facts() const;
    // The SHA-256 of the image as Authenticode hashes it, in lower-case hex:
    // every byte but the checksum field, the certificate table's directory
    // entry and the certificate table itself, padded with zeros to a multiple
    // of 8 bytes as signing pads it. Signing leaves it as it was. None when
    // the file is no PE32+ image or cannot be read.
    std::optional<std::string> AuthenticodeDigest() const;

private:
    bool ReadAt(ULONGLONG offset, void* buffer, DWORD size) const;
    template <typename T>
    bool Read(ULONGLONG offset, T& value) const {
        return ReadAt(offset, &value, sizeof value);
    }
    std::optional<ULONGLONG> OffsetOf(DWORD rva) const;
    bool ParseHeaders();
    std::optional<std::vector<std::string>> ExportNames() const;
    std::optional<std::string> NameAt(DWORD rva) const;

    UniqueFileHandle file;
    DWORD error = ERROR_SUCCESS;
    ULONGLONG size = 0;
    int bits = 0;
    ULONGLONG ntOffset = 0;
    IMAGE_DATA_DIRECTORY exports = {};
    IMAGE_DATA_DIRECTORY certificates = {};
    std::vector<IMAGE_SECTION_HEADER> sections;
};
