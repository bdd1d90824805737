// The DLL file as the loader sees it: its export table, what it imports, and
// what the linker put into it.
#include <windows.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/LinkerMap.h"
#include "tests/support/LoadedLibrary.h"
#include "tests/support/TestPaths.h"

namespace {

// A mapped view of a PE file read from disk, with RVAs resolved through its sections.
class PeImage {
public:
    explicit PeImage(const std::string& path) {
        std::ifstream file(path, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(file), {});
    }
    bool Valid() const {
        if (bytes.size() < sizeof(IMAGE_DOS_HEADER)) return false;
        auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(bytes.data());
        return dos->e_magic == IMAGE_DOS_SIGNATURE && Nt()->Signature == IMAGE_NT_SIGNATURE &&
               Nt()->OptionalHeader.Magic == IMAGE_NT_OPTIONAL_HDR64_MAGIC;
    }
    const IMAGE_NT_HEADERS64* Nt() const {
        auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(bytes.data());
        return reinterpret_cast<const IMAGE_NT_HEADERS64*>(bytes.data() + dos->e_lfanew);
    }
    const IMAGE_DATA_DIRECTORY& Directory(int index) const { return Nt()->OptionalHeader.DataDirectory[index]; }
    template <class T>
    const T* At(DWORD rva) const {
        const IMAGE_SECTION_HEADER* section = IMAGE_FIRST_SECTION(Nt());
        for (WORD i = 0; i < Nt()->FileHeader.NumberOfSections; ++i, ++section) {
            DWORD size = std::max(section->Misc.VirtualSize, section->SizeOfRawData);
            if (rva >= section->VirtualAddress && rva < section->VirtualAddress + size) {
                return reinterpret_cast<const T*>(bytes.data() + section->PointerToRawData +
                                                  (rva - section->VirtualAddress));
            }
        }
        return nullptr;
    }

private:
    std::vector<char> bytes;
};

std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

TEST(DllImage, ExportsFiveNamesWithOrdinalsInAlphabeticalOrder) {
    PeImage image(BinaryPath("keltmpxx.dll"));
    ASSERT_TRUE(image.Valid());
    const IMAGE_DATA_DIRECTORY& dir = image.Directory(IMAGE_DIRECTORY_ENTRY_EXPORT);
    auto* exports = image.At<IMAGE_EXPORT_DIRECTORY>(dir.VirtualAddress);
    ASSERT_NE(exports, nullptr);
    ASSERT_EQ(exports->NumberOfNames, 5u);
    EXPECT_STREQ(image.At<char>(exports->Name), "KelTmPxx.DLL");
    ASSERT_EQ(exports->NumberOfFunctions, 5u);
    EXPECT_EQ(exports->Base, 1u);

    const char* expected[] = {"DllCanUnloadNow", "DllGetClassObject", "DllMain", "DllRegisterServer",
                              "DllUnregisterServer"};
    auto* names = image.At<DWORD>(exports->AddressOfNames);
    auto* ordinals = image.At<WORD>(exports->AddressOfNameOrdinals);
    for (DWORD i = 0; i < exports->NumberOfNames; ++i) {
        EXPECT_STREQ(image.At<char>(names[i]), expected[i]);
        EXPECT_EQ(exports->Base + ordinals[i], i + 1) << expected[i];
    }
}

TEST(DllImage, ImportsOnlySystemLibraries) {
    PeImage image(BinaryPath("keltmpxx.dll"));
    ASSERT_TRUE(image.Valid());
    const IMAGE_DATA_DIRECTORY& dir = image.Directory(IMAGE_DIRECTORY_ENTRY_IMPORT);
    auto* descriptor = image.At<IMAGE_IMPORT_DESCRIPTOR>(dir.VirtualAddress);
    ASSERT_NE(descriptor, nullptr);
    // What the DLL may need of the platform; a runtime DLL such as libstdc++ or
    // libwinpthread showing up here would mean the static link was lost.
    // oleaut32 is not among them: registration loads it for its type-library
    // step, so that a host that only uses the class never loads it for us.
    const std::vector<std::string> system = {"kernel32.dll", "user32.dll", "gdi32.dll",
                                             "advapi32.dll", "ole32.dll",  "msvcrt.dll"};
    int count = 0;
    for (; descriptor->Name; ++descriptor, ++count) {
        std::string name = Lower(image.At<char>(descriptor->Name));
        bool known = std::find(system.begin(), system.end(), name) != system.end() || name.rfind("api-ms-win-", 0) == 0;
        EXPECT_TRUE(known) << "imports " << name;
    }
    EXPECT_GT(count, 0);
}

// Runtime objects that must not be in the DLL, by the object file's name
// (both linkers' maps name archive members so). The DLL throws nothing and
// asks nothing of the type information, so none of these has a use there;
// each would bring back the C++ runtime that static linking puts into the
// host's process, and with it code that ends the process when its own
// allocation fails.
struct ExcludedRuntime {
    const char* objectPrefix;
    const char* what;
};
const ExcludedRuntime ExcludedRuntimeObjects[] = {
    {"eh_", "libstdc++'s exception support (throw, catch, personality, terminate, the emergency pool)"},
    {"vterminate", "the verbose terminate handler"},
    {"cp-demangle", "the demangler the verbose terminate handler prints with"},
    {"functexcept", "the throw helpers of the standard library"},
    {"stdexcept", "the standard exception classes"},
    {"cow-stdexcept", "the standard exception classes"},
    {"new_op", "libstdc++'s operator new, which throws std::bad_alloc"},
    {"tinfo", "run-time type information"},
    {"class_type_info", "run-time type information"},
    {"si_class_type_info", "run-time type information"},
    {"unwind-", "the unwinder"},
    {"libwinpthread", "winpthread"},
    {"emutls", "emulated thread-local storage"},
};

TEST(DllImage, LinksNoExceptionRuntimeDemanglerThreadLibraryOrEmulatedTls) {
    LoadedLibrary dll(BinaryPath("keltmpxx.dll"));
    ASSERT_TRUE(dll.IsLoaded());
    LinkerMap map;
    ASSERT_TRUE(map.Load(dll.Get(), BinaryPath("keltmpxx.map")));
    const std::vector<std::string> objects = map.Objects();
    // The map describes this DLL: its own exports' object is there.
    EXPECT_TRUE(std::any_of(objects.begin(), objects.end(), [](const std::string& object) {
        return LinkerMap::FileName(object) == "Exports.cpp.obj";
    }));
    for (const std::string& object : objects) {
        if (!LinkerMap::IsRuntimeObject(object)) continue;
        const std::string file = LinkerMap::FileName(object);
        for (const ExcludedRuntime& excluded : ExcludedRuntimeObjects) {
            EXPECT_NE(file.rfind(excluded.objectPrefix, 0), 0u) << object << " is " << excluded.what;
        }
    }
}

// The only runtime code the DLL may carry: the import thunks of the system
// libraries, libgcc's stack probe (frames of a page or more), libstdc++'s
// std::nothrow with the new-handler accessors of its object, and mingwex's
// strnlen, which msvcrt lacks. The tool chain's DLL start-up code
// (pseudo-relocations, TLS callbacks, the exit table) is not among them: the
// DLL has an entry point of its own.
TEST(DllImage, LinksNoRuntimeCodeButImportThunksStackProbeNothrowAndStrnlen) {
    LoadedLibrary dll(BinaryPath("keltmpxx.dll"));
    ASSERT_TRUE(dll.IsLoaded());
    LinkerMap map;
    ASSERT_TRUE(map.Load(dll.Get(), BinaryPath("keltmpxx.map")));
    const std::regex importThunk("lib[a-z0-9_]+(s[0-9]+|h|t|_defs[0-9]+|_defh|_deft)\\.o");
    const std::vector<std::string> allowed = {"_chkstk_ms.o", "new_handler.o", "lib64_libmingwex_a-strnlen.o"};
    for (const std::string& object : map.Objects()) {
        if (!LinkerMap::IsRuntimeObject(object)) continue;
        const std::string file = LinkerMap::FileName(object);
        if (std::regex_match(file, importThunk)) continue;
        EXPECT_NE(std::find(allowed.begin(), allowed.end(), file), allowed.end()) << object;
    }
}

}  // namespace
