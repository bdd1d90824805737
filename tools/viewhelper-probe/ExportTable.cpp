// A PE file's headers and export names, read from the file without loading it.
#include "ExportTable.h"

#include <windows.h>

#include <cstddef>
#include <cstring>

#include "UniqueKernelHandle.h"

namespace {
// Larger files are no helper library; reading stops there.
constexpr LONGLONG MaxImageBytes = 256LL * 1024 * 1024;

std::optional<std::vector<BYTE>> ReadWholeFile(const std::wstring& path) {
    // Without FILE_SHARE_WRITE the open fails while another process has the file open for writing,
    // so its bytes cannot change during the read.
    HANDLE opened = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (opened == INVALID_HANDLE_VALUE) return std::nullopt;
    UniqueKernelHandle file(opened);
    LARGE_INTEGER size = {};
    // The size limit also keeps the byte count within the DWORD that ReadFile takes.
    if (!GetFileSizeEx(file.Get(), &size) || size.QuadPart > MaxImageBytes) return std::nullopt;
    std::vector<BYTE> bytes(static_cast<size_t>(size.QuadPart));
    DWORD read = 0;
    // An empty file succeeds with no bytes; the header reads then refuse it. A short read counts
    // as failure.
    if (!bytes.empty() && (!ReadFile(file.Get(), bytes.data(), static_cast<DWORD>(bytes.size()), &read, nullptr) ||
                           read != bytes.size())) {
        return std::nullopt;
    }
    return bytes;
}

// The image's headers and sections, each read only after its bounds are known
// to lie inside the file.
class ImageView {
public:
    // Keeps a reference, so the byte vector must outlive the view.
    explicit ImageView(const std::vector<BYTE>& bytes) : bytes(bytes) {}

    bool Parse() {
        IMAGE_DOS_HEADER dos;
        // e_lfanew is signed; a negative value would turn into a huge offset when converted to
        // size_t.
        if (!Read(0, dos) || dos.e_magic != IMAGE_DOS_SIGNATURE || dos.e_lfanew < 0) return false;
        size_t nt = static_cast<size_t>(dos.e_lfanew);
        IMAGE_NT_HEADERS64 headers;
        // Only 64-bit images pass, because the structure read here has the 64-bit layout.
        // ImageBitsOf therefore reads the magic itself instead of calling Parse.
        if (!Read(nt, headers) || headers.Signature != IMAGE_NT_SIGNATURE ||
            headers.OptionalHeader.Magic != IMAGE_NT_OPTIONAL_HDR64_MAGIC) {
            return false;
        }
        if (headers.OptionalHeader.NumberOfRvaAndSizes > IMAGE_DIRECTORY_ENTRY_EXPORT) {
            exports = headers.OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
        }
        // The section table follows the optional header at the size the file states. With nt at
        // 0x100 and a size of 0xF0, it starts at 0x100 + 0x18 + 0xF0 = 0x208.
        sectionTable = nt + offsetof(IMAGE_NT_HEADERS64, OptionalHeader) + headers.FileHeader.SizeOfOptionalHeader;
        sectionCount = headers.FileHeader.NumberOfSections;
        return true;
    }

    const IMAGE_DATA_DIRECTORY& Exports() const { return exports; }

    // The file offset of an RVA, through the section that holds it.
    std::optional<size_t> OffsetOf(DWORD rva) const {
        for (size_t i = 0; i < sectionCount; ++i) {
            IMAGE_SECTION_HEADER section;
            if (!Read(sectionTable + i * sizeof section, section)) return std::nullopt;
            DWORD extent = section.SizeOfRawData > section.Misc.VirtualSize ? section.SizeOfRawData
                                                                            : section.Misc.VirtualSize;
            if (rva >= section.VirtualAddress && rva - section.VirtualAddress < extent) {
                // For a section at RVA 0x2000 with raw data at 0x600, RVA 0x2010 gives offset
                // 0x610.
                size_t offset = size_t{section.PointerToRawData} + (rva - section.VirtualAddress);
                if (offset >= bytes.size()) return std::nullopt;
                return offset;
            }
        }
        return std::nullopt;
    }

    template <typename T>
    bool Read(size_t offset, T& value) const {
        // The offset is tested first, so the subtraction cannot wrap around. Copying with memcpy
        // allows offsets that are not aligned for T, which must be trivially copyable.
        if (offset > bytes.size() || bytes.size() - offset < sizeof value) return false;
        std::memcpy(&value, bytes.data() + offset, sizeof value);
        return true;
    }

    // A NUL-terminated name inside the file, or none when it runs off its end.
    std::optional<std::string> NameAt(DWORD rva) const {
        std::optional<size_t> offset = OffsetOf(rva);
        if (!offset) return std::nullopt;
        const BYTE* start = bytes.data() + *offset;
        const void* end = std::memchr(start, 0, bytes.size() - *offset);
        if (!end) return std::nullopt;
        return std::string(reinterpret_cast<const char*>(start), static_cast<const BYTE*>(end) - start);
    }

private:
    const std::vector<BYTE>& bytes;
    IMAGE_DATA_DIRECTORY exports = {};
    size_t sectionTable = 0;
    size_t sectionCount = 0;
};
}  // namespace

std::optional<std::vector<std::string>> ReadExportNames(const std::wstring& path) {
    std::optional<std::vector<BYTE>> bytes = ReadWholeFile(path);
    if (!bytes) return std::nullopt;
    ImageView image(*bytes);
    if (!image.Parse()) return std::nullopt;
    std::vector<std::string> names;
    // An image without an export directory gives an empty list; none is kept for files that cannot
    // be read or parsed.
    if (image.Exports().VirtualAddress == 0 || image.Exports().Size == 0) return names;
    std::optional<size_t> directoryOffset = image.OffsetOf(image.Exports().VirtualAddress);
    IMAGE_EXPORT_DIRECTORY directory;
    if (!directoryOffset || !image.Read(*directoryOffset, directory)) return std::nullopt;
    std::optional<size_t> nameTable = image.OffsetOf(directory.AddressOfNames);
    // A library that exports by ordinal alone may have no name table, so a failed lookup matters
    // only when names are counted.
    if (directory.NumberOfNames && !nameTable) return std::nullopt;
    for (DWORD i = 0; i < directory.NumberOfNames; ++i) {
        DWORD nameRva = 0;
        // A count larger than the file can hold ends here, at the first entry past the end, and
        // the whole result is none.
        if (!image.Read(*nameTable + size_t{i} * sizeof nameRva, nameRva)) return std::nullopt;
        std::optional<std::string> name = image.NameAt(nameRva);
        if (!name) return std::nullopt;
        names.push_back(std::move(*name));
    }
    return names;
}

int ImageBitsOf(const std::wstring& path) {
    std::optional<std::vector<BYTE>> bytes = ReadWholeFile(path);
    if (!bytes) return 0;
    ImageView image(*bytes);
    IMAGE_DOS_HEADER dos;
    if (!image.Read(0, dos) || dos.e_magic != IMAGE_DOS_SIGNATURE || dos.e_lfanew < 0) return 0;
    // Signature, file header, then the optional header's magic.
    DWORD signature = 0;
    WORD magic = 0;
    size_t nt = static_cast<size_t>(dos.e_lfanew);
    // The magic lies 4 + 20 = 24 bytes after the start of the NT headers in both the 32-bit and
    // the 64-bit layout, so it can be read before the layout is known.
    if (!image.Read(nt, signature) || signature != IMAGE_NT_SIGNATURE ||
        !image.Read(nt + sizeof signature + sizeof(IMAGE_FILE_HEADER), magic)) {
        return 0;
    }
    if (magic == IMAGE_NT_OPTIONAL_HDR64_MAGIC) return 64;
    return magic == IMAGE_NT_OPTIONAL_HDR32_MAGIC ? 32 : 0;
}
