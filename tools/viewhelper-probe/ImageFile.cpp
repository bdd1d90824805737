// Reading a PE file at the offsets its headers give, each read checked
// against the file's size.
#include "tools/viewhelper-probe/ImageFile.h"

#include <wincrypt.h>

#include <algorithm>
#include <cstddef>

namespace {
// The optional header's offsets of the checksum and of the data directory,
// the same in PE32 and PE32+ for the checksum.
constexpr ULONGLONG ChecksumOffset = 64;
constexpr ULONGLONG DataDirectoryOffset64 = 112;
// A name in an export table longer than this is no name a loader looks up.
constexpr DWORD MaxExportName = 512;
constexpr DWORD MaxExportNames = 65536;

// The hash object of one digest, closed on every way out. CryptoAPI's AES
// provider, which every Windows since XP SP3 has, computes SHA-256.
class Sha256 {
public:
    Sha256() {
        if (!CryptAcquireContextW(&provider, nullptr, nullptr, PROV_RSA_AES, CRYPT_VERIFYCONTEXT)) provider = 0;
        if (provider && !CryptCreateHash(provider, CALG_SHA_256, 0, 0, &hash)) hash = 0;
    }
    ~Sha256() {
        if (hash) CryptDestroyHash(hash);
        if (provider) CryptReleaseContext(provider, 0);
    }
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    bool Add(const BYTE* bytes, ULONG length) { return hash && CryptHashData(hash, bytes, length, 0); }
    std::optional<std::string> Hex() {
        BYTE digest[32];
        DWORD length = sizeof digest;
        if (!hash || !CryptGetHashParam(hash, HP_HASHVAL, digest, &length, 0) || length != sizeof digest) {
            return std::nullopt;
        }
        static constexpr char Digits[] = "0123456789abcdef";
        std::string text;
        for (BYTE b : digest) text += {Digits[b >> 4], Digits[b & 15]};
        return text;
    }

private:
    HCRYPTPROV provider = 0;
    HCRYPTHASH hash = 0;
};
}  // namespace

ImageFile::ImageFile(const std::wstring& path)
    : file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr)) {
    if (!file) {
        error = GetLastError();
        return;
    }
    LARGE_INTEGER length = {};
    if (GetFileSizeEx(file.Get(), &length)) size = static_cast<ULONGLONG>(length.QuadPart);
    ParseHeaders();
}

bool ImageFile::ReadAt(ULONGLONG offset, void* buffer, DWORD length) const {
    if (!file || offset > size || size - offset < length) return false;
    OVERLAPPED at = {};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD read = 0;
    return ReadFile(file.Get(), buffer, length, &read, &at) && read == length;
}

bool ImageFile::ParseHeaders() {
    IMAGE_DOS_HEADER dos;
    if (!Read(0, dos) || dos.e_magic != IMAGE_DOS_SIGNATURE || dos.e_lfanew < 0) return false;
    ntOffset = static_cast<ULONGLONG>(dos.e_lfanew);
    DWORD signature = 0;
    IMAGE_FILE_HEADER header;
    WORD magic = 0;
    ULONGLONG optional = ntOffset + sizeof signature + sizeof header;
    if (!Read(ntOffset, signature) || signature != IMAGE_NT_SIGNATURE || !Read(ntOffset + sizeof signature, header) ||
        !Read(optional, magic)) {
        return false;
    }
    if (magic == IMAGE_NT_OPTIONAL_HDR32_MAGIC) bits = 32;
    if (magic != IMAGE_NT_OPTIONAL_HDR64_MAGIC) return false;
    IMAGE_OPTIONAL_HEADER64 headers;
    if (header.SizeOfOptionalHeader < sizeof headers || !Read(optional, headers)) return false;
    bits = 64;
    if (headers.NumberOfRvaAndSizes > IMAGE_DIRECTORY_ENTRY_EXPORT) {
        exports = headers.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    }
    if (headers.NumberOfRvaAndSizes > IMAGE_DIRECTORY_ENTRY_SECURITY) {
        certificates = headers.DataDirectory[IMAGE_DIRECTORY_ENTRY_SECURITY];
    }
    ULONGLONG table = optional + header.SizeOfOptionalHeader;
    sections.resize(header.NumberOfSections);
    for (size_t i = 0; i < sections.size(); ++i) {
        if (!Read(table + i * sizeof(IMAGE_SECTION_HEADER), sections[i])) {
            sections.clear();
            return false;
        }
    }
    return true;
}

std::optional<FileIdentity> ImageFile::Identity() const {
    BY_HANDLE_FILE_INFORMATION information;
    if (!file || !GetFileInformationByHandle(file.Get(), &information)) return std::nullopt;
    return FileIdentity{information.dwVolumeSerialNumber,
                        (ULONGLONG{information.nFileIndexHigh} << 32) | information.nFileIndexLow};
}

ImageFacts ImageFile::Facts() const {
    ImageFacts facts;
    facts.bits = bits;
    facts.fileSize = size;
    for (const IMAGE_SECTION_HEADER& section : sections) {
        facts.neededSize = std::max<ULONGLONG>(facts.neededSize,
                                               ULONGLONG{section.PointerToRawData} + section.SizeOfRawData);
    }
    facts.whole = bits == 64 && !sections.empty() && facts.neededSize <= size;
    if (facts.whole) facts.exports = ExportNames();
    return facts;
}

// The file offset of an RVA, through the section that holds it.
std::optional<ULONGLONG> ImageFile::OffsetOf(DWORD rva) const {
    for (const IMAGE_SECTION_HEADER& section : sections) {
        DWORD extent = std::max(section.SizeOfRawData, section.Misc.VirtualSize);
        if (rva >= section.VirtualAddress && rva - section.VirtualAddress < extent) {
            ULONGLONG offset = ULONGLONG{section.PointerToRawData} + (rva - section.VirtualAddress);
            if (offset >= size) return std::nullopt;
            return offset;
        }
    }
    return std::nullopt;
}

// A NUL-terminated name inside the file, or none when it runs off its end.
std::optional<std::string> ImageFile::NameAt(DWORD rva) const {
    std::optional<ULONGLONG> offset = OffsetOf(rva);
    if (!offset) return std::nullopt;
    char buffer[MaxExportName];
    DWORD length = static_cast<DWORD>(std::min<ULONGLONG>(sizeof buffer, size - *offset));
    if (!ReadAt(*offset, buffer, length)) return std::nullopt;
    const char* end = std::find(buffer, buffer + length, '\0');
    if (end == buffer + length) return std::nullopt;
    return std::string(buffer, static_cast<size_t>(end - buffer));
}

std::optional<std::vector<std::string>> ImageFile::ExportNames() const {
    std::vector<std::string> names;
    if (exports.VirtualAddress == 0 || exports.Size == 0) return names;
    std::optional<ULONGLONG> directoryOffset = OffsetOf(exports.VirtualAddress);
    IMAGE_EXPORT_DIRECTORY directory;
    if (!directoryOffset || !Read(*directoryOffset, directory) || directory.NumberOfNames > MaxExportNames) {
        return std::nullopt;
    }
    std::optional<ULONGLONG> nameTable = OffsetOf(directory.AddressOfNames);
    if (directory.NumberOfNames && !nameTable) return std::nullopt;
    for (DWORD i = 0; i < directory.NumberOfNames; ++i) {
        DWORD nameRva = 0;
        if (!Read(*nameTable + ULONGLONG{i} * sizeof nameRva, nameRva)) return std::nullopt;
        std::optional<std::string> name = NameAt(nameRva);
        if (!name) return std::nullopt;
        names.push_back(std::move(*name));
    }
    return names;
}

std::optional<std::string> ImageFile::AuthenticodeDigest() const {
    if (bits != 64) return std::nullopt;
    ULONGLONG optional = ntOffset + sizeof(DWORD) + sizeof(IMAGE_FILE_HEADER);
    ULONGLONG checksum = optional + ChecksumOffset;
    ULONGLONG certificateEntry = optional + DataDirectoryOffset64 + IMAGE_DIRECTORY_ENTRY_SECURITY * 8;
    ULONGLONG end = size;
    if (certificates.VirtualAddress && certificates.Size && certificates.VirtualAddress < size) {
        end = certificates.VirtualAddress;  // a file offset, not an RVA
    }
    struct Range {
        ULONGLONG from, to;
    };
    const Range ranges[] = {{0, checksum}, {checksum + 4, certificateEntry}, {certificateEntry + 8, end}};
    Sha256 hash;
    std::vector<BYTE> buffer(1 << 16);
    for (const Range& range : ranges) {
        for (ULONGLONG at = range.from; at < range.to;) {
            DWORD chunk = static_cast<DWORD>(std::min<ULONGLONG>(buffer.size(), range.to - at));
            if (!ReadAt(at, buffer.data(), chunk) || !hash.Add(buffer.data(), chunk)) return std::nullopt;
            at += chunk;
        }
    }
    static constexpr BYTE Zeros[8] = {};
    if (end % 8 && !hash.Add(Zeros, static_cast<ULONG>(8 - end % 8))) return std::nullopt;
    return hash.Hex();
}
