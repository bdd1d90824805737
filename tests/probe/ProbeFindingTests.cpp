// Each way a real installation breaks, made in the prefix's registry or
// files: the finding, its severity, the verdict, and the fix run and proved;
// the JSON report's documented key set and finding ids.
#include "tests/probe/ProbeHarness.h"

#include <windows.h>
#include <sddl.h>
#include <gtest/gtest.h>

namespace {

// A file that cannot be opened gives an empty string, the same as an empty file. Callers that
// depend on the content have to check for that themselves, as the schema test does with its
// documentation page and ThirtyTwoBitImage with its size check.
std::string ReadWholeFile(const std::string& path) {
    std::string bytes;
    if (FILE* file = std::fopen(path.c_str(), "rb")) {
        char buffer[4096];
        // The loop ends when fread returns 0. A file of 10000 bytes arrives as blocks of 4096,
        // 4096 and 1808; appending with an explicit length keeps the zero bytes that a DLL image
        // is full of.
        for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, file)) > 0;) bytes.append(buffer, got);
        std::fclose(file);
    }
    return bytes;
}

// A file put in place for one case, in folders made for it where there were
// none; all go with the object.
class PlacedFile {
public:
    // Written through the \\?\ form, so that a path past the loader's limit
    // can be made too.
    PlacedFile(std::string path, const std::string& bytes) : path(std::move(path)) {
        // The search starts at index 3 to step over the root "C:\", which is not a folder to make.
        // For "C:\older\keltmpxx.dll" the first backslash found is at 8, so "C:\older" is made;
        // the last part is never cut off by a backslash and so is left to be the file.
        for (size_t slash = this->path.find('\\', 3); slash != std::string::npos;
             slash = this->path.find('\\', slash + 1)) {
            std::wstring folder = Long(this->path.substr(0, slash));
            // CreateDirectoryW fails for a folder that exists already, so only folders made here
            // are remembered, and the destructor leaves the system directory and its like alone.
            // The order of the list is outermost first.
            if (CreateDirectoryW(folder.c_str(), nullptr)) madeFolders.push_back(folder);
        }
        // CREATE_ALWAYS overwrites whatever has this name, and the destructor deletes rather than
        // restores. A case that replaces an existing file must therefore move it away before
        // placing the new one.
        HANDLE file = CreateFileW(Long(this->path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        EXPECT_NE(file, INVALID_HANDLE_VALUE) << "cannot write " << this->path;
        // ASSERT macros cannot be used in a constructor, so the failure is only recorded here. The
        // test body sees it through HasFailure() once the arrangement is done and stops there.
        if (file == INVALID_HANDLE_VALUE) return;
        DWORD written = 0;
        // Empty content is valid: nothing is written and a file of length 0 stays, which is what
        // IntelLibraryAnEmptyFile asks for.
        EXPECT_TRUE(WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr));
        EXPECT_EQ(written, bytes.size());
        CloseHandle(file);
    }
    ~PlacedFile() {
        EXPECT_TRUE(DeleteFileW(Long(path).c_str())) << "cannot remove " << path;
        // Innermost folder first, because RemoveDirectoryW takes only an empty folder: for
        // LongPath() the folder of c's has to go before that of b's, and "C:\deep" comes last.
        for (auto folder = madeFolders.rbegin(); folder != madeFolders.rend(); ++folder) {
            RemoveDirectoryW(folder->c_str());
        }
    }
    PlacedFile(const PlacedFile&) = delete;
    PlacedFile& operator=(const PlacedFile&) = delete;

private:
    // The prefix switches off the usual path parsing along with the length limit, so the path
    // given must be absolute and written with backslashes; forward slashes or ".." would not be
    // resolved.
    static std::wstring Long(const std::string& path) { return L"\\\\?\\" + Widen(path); }

    std::string path;
    std::vector<std::wstring> madeFolders;
};

// A file held open by this process without sharing, as another program that
// locks it holds it.
class LockedFile {
public:
    // A share mode of 0 makes every other open of the file fail with a sharing violation while the
    // handle lives; the text case for this lock expects exactly that answer, 0x80070020.
    // OPEN_EXISTING means that the file must have been placed before it is locked.
    explicit LockedFile(const std::string& path)
        : handle(CreateFileA(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)) {
        EXPECT_NE(handle, INVALID_HANDLE_VALUE) << "cannot lock " << path;
    }
    // The handle has to be closed before the file can be deleted by its PlacedFile. Arrangement
    // sees to this by the order of its members.
    ~LockedFile() {
        if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    }
    LockedFile(const LockedFile&) = delete;
    LockedFile& operator=(const LockedFile&) = delete;

private:
    HANDLE handle;
};

// The row-0 helper's scripts put back after the case.
struct ScriptedHelper {
    // There is no constructor that scripts anything: the object only promises the reset. A case
    // creates it first and sets its answers afterwards, so that the reset is due from the first
    // scripted answer on.
    ~ScriptedHelper() { ProbeTest::Maker().Reset(); }
};

// A null name deletes the key's default value. The ASSERT leaves only this helper, not the test
// that called it, so the test has to look at HasFailure() after arranging.
void DeleteRegistryValue(HKEY root, const std::string& path, const char* name) {
    ASSERT_EQ(RegDeleteKeyValueA(root, path.c_str(), name), ERROR_SUCCESS) << "cannot delete a value of " << path;
}

// What a case changed, put back in reverse order when it goes.
struct Arrangement {
    // Members are destroyed from the last declared to the first: scripts are reset, locks
    // released, placed files deleted, moved files returned, and registry trees restored last.
    // Reordering the members breaks this: a placed file would still be locked when it is to be
    // deleted, or would still occupy the name that a moved file returns to. The guards are held by
    // unique_ptr because PlacedFile and LockedFile can be neither copied nor moved, which a
    // growing vector of plain objects would need.
    std::vector<std::unique_ptr<SavedRegistryTree>> saved;
    std::vector<std::unique_ptr<FileMovedAway>> moved;
    std::vector<std::unique_ptr<PlacedFile>> placed;
    std::vector<std::unique_ptr<LockedFile>> locked;
    std::optional<ScriptedHelper> scripted;

    // Call this before the first write to the key; a tree saved afterwards would hold the fault
    // and put it back.
    void Save(HKEY root, const std::string& path) { saved.push_back(std::make_unique<SavedRegistryTree>(root, path)); }
    // Saves and deletes in that order, so the whole key is gone for the case and returns with the
    // arrangement. To take away only part of a key, a case calls Save on the key and then deletes
    // the subkey itself.
    void Remove(HKEY root, const std::string& path) {
        Save(root, path);
        DeleteRegistryTree(root, path);
    }
    void MoveAway(const std::string& path) { moved.push_back(std::make_unique<FileMovedAway>(path)); }
    // Also makes the folders on the way to the file. The bytes are written at once, so a later
    // step of the same arrangement may open, lock or register the file.
    void Place(const std::string& path, const std::string& bytes) {
        placed.push_back(std::make_unique<PlacedFile>(path, bytes));
    }
    void Lock(const std::string& path) { locked.push_back(std::make_unique<LockedFile>(path)); }
};

// Where a driver package's files run from: a folder of the driver store.
// The system's words for an answer, as the probe quotes them.
std::string SystemMessage(HRESULT hr) {
    // The words are what stands between the first parenthesis and the last character, which is
    // dropped as the closing one. A text "X (abc)" has 7 characters with the parenthesis at 2, so
    // 3 characters from index 3 are taken: "abc". Without a parenthesis the result is empty.
    std::string text = AnswerText(hr, "");
    size_t open = text.find('(');
    return open == std::string::npos ? std::string() : text.substr(open + 1, text.size() - open - 2);
}

// These strings are built from one another while the program starts, and within one source file
// that happens from top to bottom. A constant must therefore stand below every constant it uses.
const std::string kDriverStore = "C:\\windows\\system32\\DriverStore\\FileRepository\\";
const std::string kOurPackage = kDriverStore + "keltmpxx.inf_amd64_3f2e1d0c4b5a6978\\";
// The folder name is spelled out again in the expected fix line of RowZeroDriverStoreCopyMissing,
// so the two have to be changed together.
const std::string kMakerPackage = kDriverStore + "kelmdisp.inf_amd64_9a8b7c6d5e4f3a2b\\";

const std::string kInprocKey = kClassKey + "\\InprocServer32";
const std::string kIntelInprocKey = kIntelClassKey + "\\InprocServer32";
const std::string kVersionedProgId = "KelProxyDuvex.CloneViewHelper.1";
const std::string kIndependentProgId = "KelProxyDuvex.CloneViewHelper";
const std::string kTypeLibraryKey = "TypeLib\\" + GuidText(LIBID_KELDUVEXLib);
// Below the library's id come its version, 1.0, and the language, 0 for neutral; the win32 and
// win64 subkeys below that name the file for each platform.
const std::string kTypeLibraryEntries = kTypeLibraryKey + "\\1.0\\0";
// Relative to HKEY_CURRENT_USER, while the class key it extends is relative to HKEY_CLASSES_ROOT.
const std::string kUserClassKey = "Software\\Classes\\" + kClassKey;
const char* const kMissingFile = "C:\\moved-away\\keltmpxx.dll";

// Changes only the path and saves nothing: each caller must have saved the class key already. The
// value is stored as plain text (REG_SZ), so a percent sign, a quote or a blank in it stays as it
// is.
void SetServer(const std::string& path) {
    SetRegistryText(HKEY_CLASSES_ROOT, kInprocKey, nullptr, path);
}

// The whole class key is saved, and InprocServer32 with it, since saving works on trees. Callers
// need no Save of their own.
void SetThreadingModel(Arrangement& a, const char* model) {
    a.Save(HKEY_CLASSES_ROOT, kClassKey);
    SetRegistryText(HKEY_CLASSES_ROOT, kInprocKey, "ThreadingModel", model);
}

// Registered to a copy in another folder; the type library follows it, so
// only the copy's own findings show.
void RegisterCopy(Arrangement& a, const std::string& path, const std::string& image) {
    // The file is placed before anything names it, and both trees are saved before either is
    // written. Callers that adjust the class or the type library further, such as the short-name
    // case, can rely on these two saves.
    a.Place(path, image);
    a.Save(HKEY_CLASSES_ROOT, kClassKey);
    a.Save(HKEY_CLASSES_ROOT, kTypeLibraryKey);
    SetServer(path);
    SetRegistryText(HKEY_CLASSES_ROOT, kTypeLibraryEntries + "\\win32", nullptr, path);
}

// An empty argument means that the entry is left alone, not that it is emptied. With "" and
// kMissingFile only win32 is rewritten, and with kMissingFile and "" a win64 entry is added while
// win32 keeps its path.
void SetTypeLibraryEntries(Arrangement& a, const std::string& win64, const std::string& win32) {
    a.Save(HKEY_CLASSES_ROOT, kTypeLibraryKey);
    if (!win64.empty()) SetRegistryText(HKEY_CLASSES_ROOT, kTypeLibraryEntries + "\\win64", nullptr, win64);
    if (!win32.empty()) SetRegistryText(HKEY_CLASSES_ROOT, kTypeLibraryEntries + "\\win32", nullptr, win32);
}

// Adds a complete registration for the user, threading model included, so that the path is the
// only thing in which it can differ from the machine's. The machine's own registration is not
// touched.
void RegisterPerUser(Arrangement& a, const std::string& server) {
    a.Save(HKEY_CURRENT_USER, kUserClassKey);
    SetRegistryText(HKEY_CURRENT_USER, kUserClassKey + "\\InprocServer32", nullptr, server);
    SetRegistryText(HKEY_CURRENT_USER, kUserClassKey + "\\InprocServer32", "ThreadingModel", "Both");
}

const std::string kMakerClassKey = "CLSID\\" + GuidText(CLSID_MakerViewHelper);
// Relative to HKEY_LOCAL_MACHINE. It is the place where 32-bit processes have their classes
// registered, written here by its full name because the tests are a 64-bit process.
const std::string kClass32BitKey = "Software\\Classes\\Wow6432Node\\" + kClassKey;

// A value of any type, for the registrations written with the wrong one.
void SetRegistryValue(const std::string& path, const char* name, DWORD type, const std::wstring& text) {
    // The path is always taken below HKEY_CLASSES_ROOT, and the key is not saved here. The text is
    // ignored for REG_DWORD, which stores the number 1 instead.
    HKEY key = nullptr;
    // Opens the key or makes it if it is not there. On failure the ASSERT returns before the null
    // handle is used.
    ASSERT_EQ(RegCreateKeyExA(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    std::vector<BYTE> bytes;
    if (type == REG_DWORD) {
        DWORD number = 1;
        bytes.assign(reinterpret_cast<BYTE*>(&number), reinterpret_cast<BYTE*>(&number) + sizeof number);
    } else {
        // A REG_MULTI_SZ ends with an empty string, so it needs one terminator more than the
        // others. For L"ab" the list takes 4 characters, 8 bytes, and any other text type 3
        // characters, 6 bytes; the last terminator comes from the "+ 1" in the next statement.
        std::wstring data = text + (type == REG_MULTI_SZ ? std::wstring(1, L'\0') : std::wstring());
        bytes.assign(reinterpret_cast<const BYTE*>(data.c_str()),
                     reinterpret_cast<const BYTE*>(data.c_str() + data.size() + 1));
    }
    std::wstring wideName = name ? Widen(name) : std::wstring();
    // The wide function stores the bytes unchanged. The ANSI one would take the data of a string
    // type for ANSI text and convert it, which would spoil the UTF-16 prepared above.
    EXPECT_EQ(RegSetValueExW(key, name ? wideName.c_str() : nullptr, 0, type, bytes.data(),
                             static_cast<DWORD>(bytes.size())),
              ERROR_SUCCESS);
    RegCloseKey(key);
}

// keltmpxx.dll with another file version in its version block.
std::string ReleaseImage(WORD major, WORD minor) {
    // Works on a copy in memory: the build's own file is never written. Only the upper half of the
    // file version changes, so code, size and exports stay those of the build.
    std::string image = ReadWholeFile(BinaryPath("keltmpxx.dll"));
    const char signature[] = "\xBD\x04\xEF\xFE";  // VS_FIXEDFILEINFO.dwSignature
    size_t at = image.find(std::string(signature, 4));
    EXPECT_NE(at, std::string::npos) << "no version block in keltmpxx.dll";
    // The version field is a little-endian DWORD with the major number in its high word, so the
    // minor number comes first in memory. Release 6.13 becomes the bytes 0D 00 06 00, which read
    // back as 0x0006000D.
    WORD ms[2] = {minor, major};
    // The field dwFileVersionMS follows two DWORDs, the signature and the structure version, hence
    // the offset of 8. Replacing 4 bytes by 4 keeps every later offset in the image valid.
    if (at != std::string::npos) image.replace(at + 8, 4, std::string(reinterpret_cast<const char*>(ms), 4));
    return image;
}

// A DLL whose headers say 32-bit: the loader of a 64-bit process refuses it as
// it refuses any 32-bit image, and that is all the probe reads of it.
std::string ThirtyTwoBitImage() {
    // The system's version.dll serves as the raw material because it is a real image; its exports
    // are also of no use as a helper's.
    std::string image = ReadWholeFile(SystemDirectoryPath("version.dll"));
    IMAGE_DOS_HEADER dos;
    EXPECT_GT(image.size(), sizeof dos);
    // The EXPECT above has recorded the failure but does not stop the function, so this return
    // keeps the copy below from reading past a short file.
    if (image.size() <= sizeof dos) return image;
    std::memcpy(&dos, image.data(), sizeof dos);
    // Skips the 4 bytes of the PE signature and the 20 bytes of the file header, which leads to
    // the first field of the optional header, its magic number. With e_lfanew at 0x80 that is 0x80
    // + 24 = 0x98.
    size_t magic = static_cast<size_t>(dos.e_lfanew) + sizeof(DWORD) + sizeof(IMAGE_FILE_HEADER);
    EXPECT_LT(magic + 2, image.size());
    // The bytes 0B 01 are 0x010B, the magic of a 32-bit optional header; a 64-bit one has 0x020B.
    // The explicit length of 2 belongs to the idiom for binary strings used in this file.
    if (magic + 2 < image.size()) image.replace(magic, 2, std::string("\x0B\x01", 2));
    return image;
}

// keltmpxx.dll with the code of DllUnregisterServer zeroed: same size, same
// version, a function no run of the probe calls, so only the image tells.
std::string ZeroedCodeImage() {
    std::string image = ReadWholeFile(BinaryPath("keltmpxx.dll"));
    // DONT_RESOLVE_DLL_REFERENCES maps the image section by section without running its entry
    // point or loading what it imports. The mapping is used only to learn where the function lies;
    // the bytes that are changed are those read from the file.
    LoadedLibrary loaded(BinaryPath("keltmpxx.dll"), DONT_RESOLVE_DLL_REFERENCES);
    auto* base = reinterpret_cast<const BYTE*>(loaded.Get());
    // Without a loaded module no lookup is made: GetProcAddress with a null module must not decide
    // where zeros are written.
    const BYTE* entry = base ? reinterpret_cast<const BYTE*>(GetProcAddress(loaded.Get(), "DllUnregisterServer"))
                             : nullptr;
    EXPECT_NE(entry, nullptr) << "no DllUnregisterServer in keltmpxx.dll";
    if (!entry) return image;
    // An address in the mapped image less its base is the relative virtual address, which is how
    // the section table speaks of places too.
    auto rva = static_cast<DWORD>(entry - base);
    IMAGE_NT_HEADERS64 headers;
    std::memcpy(&headers, base + reinterpret_cast<const IMAGE_DOS_HEADER*>(base)->e_lfanew, sizeof headers);
    // The section table begins right after the optional header, whose size the file header gives.
    // Using that size rather than sizeof keeps the place right for an image whose optional header
    // is shorter or longer than the structure.
    const auto* sections = reinterpret_cast<const IMAGE_SECTION_HEADER*>(
        base + reinterpret_cast<const IMAGE_DOS_HEADER*>(base)->e_lfanew +
        offsetof(IMAGE_NT_HEADERS64, OptionalHeader) + headers.FileHeader.SizeOfOptionalHeader);
    for (WORD i = 0; i < headers.FileHeader.NumberOfSections; ++i) {
        const IMAGE_SECTION_HEADER& section = sections[i];
        // The first comparison has to come first: the values are unsigned, and for an address
        // below the section the subtraction would wrap to a huge number. The limit is the raw size
        // and not the virtual one, because only bytes that the file holds can be changed in it.
        if (rva < section.VirtualAddress || rva - section.VirtualAddress >= section.SizeOfRawData) continue;
        // Translates an address in memory into an offset in the file. For a section mapped at
        // 0x1000 and stored at 0x400, the address 0x1230 is 0x230 into the section and so at 0x630
        // in the file.
        size_t offset = section.PointerToRawData + (rva - section.VirtualAddress);
        // The bound matters because replace() near the end of a string would make it longer, and
        // the case depends on an unchanged size.
        if (offset + 16 <= image.size()) image.replace(offset, 16, std::string(16, '\0'));
        return image;
    }
    ADD_FAILURE() << "DllUnregisterServer lies in no section";
    return image;
}

// The first half is kept, so the file still starts like an image while the data its headers place
// in the second half is gone.
std::string TruncatedImage() {
    std::string image = ReadWholeFile(BinaryPath("keltmpxx.dll"));
    return image.substr(0, image.size() / 2);
}

std::string ShortPath(const std::string& path) {
    char shortPath[MAX_PATH] = {};
    // On success the answer is the length without the terminator, 0 means failure, and MAX_PATH or
    // more means that the buffer was too small. The file must exist when this is called, since the
    // short name is looked up in the file system.
    DWORD length = GetShortPathNameA(path.c_str(), shortPath, MAX_PATH);
    EXPECT_TRUE(length > 0 && length < MAX_PATH) << "no short name for " << path;
    // A file system without 8.3 names would return the path unchanged, and the case would then
    // pass without having compared two spellings.
    EXPECT_STRNE(shortPath, path.c_str()) << "the short name is the long one: the case shows nothing";
    return shortPath;
}

// A path of more than 260 characters, each folder within the file system's
// limit.
std::string LongPath() {
    // "C:\deep" has 7 characters, each of the three folders adds a backslash and 90 letters, and
    // the file name with its backslash 13: 7 + 3 * 91 + 13 = 293. The folders are 90 letters long
    // to stay below the 255 that a single name may have.
    std::string path = "C:\\deep";
    for (int i = 0; i < 3; ++i) path += "\\" + std::string(90, static_cast<char>('a' + i));
    return path + "\\keltmpxx.dll";
}

// A file made longer with nothing after its image, as a helper with large
// resources or an overlay is: the loader reads what its headers name.
void Extend(const std::string& path, LONGLONG size) {
    // OPEN_EXISTING: the file must have been placed already, and it keeps its content, since
    // nothing here truncates it.
    HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE) << path;
    LARGE_INTEGER end;
    end.QuadPart = size;
    // Moving the file pointer past the end changes nothing by itself; SetEndOfFile then makes the
    // file reach that point. No data is written, so even 300 MB cost no buffer in the test.
    EXPECT_TRUE(SetFilePointerEx(file, end, nullptr, FILE_BEGIN) && SetEndOfFile(file)) << path;
    CloseHandle(file);
}

// The system directory's row-0 library swapped for a file of the build.
void ReplaceRowZeroLibrary(Arrangement& a, const char* builtFile) {
    // The original is moved out of the way first, because PlacedFile would overwrite it and later
    // delete it. The registration needs no change: the row-0 class already names this path in the
    // system directory.
    a.MoveAway(SystemDirectoryPath("keltmmxx.dll"));
    a.Place(SystemDirectoryPath("keltmmxx.dll"), ReadWholeFile(BinaryPath(builtFile)));
}

// A stored value far longer than a line: the report cuts it and says how long it is.
const std::string kLongServerPath = "C:\\" + std::string(3997, 'a');

// A folder that the cases make for themselves. What is placed in it decides what the probe finds
// beside itself, which the build folder, with its own keltmpxx.dll, does not allow.
const char* const kOtherProbeFolder = "C:\\probe-elsewhere";

using FindingIds = std::vector<std::pair<std::string, std::string>>;  // severity, id

// One fault and what both runs of the probe must show. The findings may be listed in any order,
// since CheckProbeRun sorts them. A null explainedBy is a claim too: no line of the report may
// then say that a finding explains it.
struct FindingCase {
    const char* label;
    // A plain function pointer, so the lambdas in the table cannot capture; they reach paths and
    // keys through the constants above. They run inside the test, not when the table is built.
    void (*arrange)(Arrangement&);
    int exitStatus;
    FindingIds findings;
    const char* explainedBy;  // the finding a failed call's line names, if a call fails
    // For a report whose fixes are commands: what the probe finds once they
    // have run (none: a healthy machine). None for a report whose every fix
    // is a step for a person.
    std::optional<FindingIds> afterFix;
    // Only read when afterFix has a value. The uninstall case changes it, because its fix leaves a
    // machine without the class and not a healthy one.
    int exitAfterFix = ExitAllWell;
    // The probe run from a folder of its own (with whatever the arrangement
    // puts there) instead of beside the build's keltmpxx.dll.
    bool probeElsewhere = false;
};

// An empty list, which is not the same as no list: with this value the fixes must be commands and
// must leave no finding, while std::nullopt demands that the report offers no command at all.
const FindingIds kHealthy;

// Every finding a machine can have, each made the way it happens on a real one.
const FindingCase kFindingCases[] = {
    {"Healthy", [](Arrangement&) {}, ExitAllWell, {}, nullptr, std::nullopt},
    // Run from another folder that holds the same release, as from the
    // unpacked release folder next to an installed copy.
    {"HealthyWithTheProbeInAFolderOfTheSameRelease",
     [](Arrangement& a) {
         // The registered server remains the build's copy. The placed DLL has the same bytes under
         // another path, so the case shows that a second copy beside the probe is no finding.
         a.Place(std::string(kOtherProbeFolder) + "\\viewhelper-probe.exe",
                 ReadWholeFile(BinaryPath("viewhelper-probe.exe")));
         a.Place(std::string(kOtherProbeFolder) + "\\keltmpxx.dll", ReadWholeFile(BinaryPath("keltmpxx.dll")));
     },
     ExitAllWell,
     {},
     nullptr,
     std::nullopt,
     ExitAllWell,
     true},
    // The class.
    {"ClassNotRegistered",
     [](Arrangement& a) { a.Remove(HKEY_CLASSES_ROOT, kClassKey); },
     ExitClassNotRegistered,
     {{"error", "class.notRegistered"}},
     nullptr,
     kHealthy},
    // What a 32-bit regsvr32 writes.
    {"ClassRegisteredOnlyInThe32BitView",
     [](Arrangement& a) {
         // The 64-bit registration has to go, or the class would simply be found. The path written
         // for the 32-bit view names a file that the case does not place, so the finding rests on
         // the registry alone.
         a.Remove(HKEY_CLASSES_ROOT, kClassKey);
         a.Save(HKEY_LOCAL_MACHINE, kClass32BitKey);
         SetRegistryText(HKEY_LOCAL_MACHINE, kClass32BitKey + "\\InprocServer32", nullptr,
                         "C:\\windows\\syswow64\\keltmpxx.dll");
     },
     ExitClassNotRegistered,
     {{"error", "class.registered32BitOnly"}},
     nullptr,
     kHealthy},
    {"ClassKeyWithoutInprocServer32",
     [](Arrangement& a) {
         a.Save(HKEY_CLASSES_ROOT, kClassKey);
         // Only the subkey is deleted, so the class key itself is still there. That is the
         // difference from ClassNotRegistered, where the whole tree goes and another finding is
         // expected for the same exit status.
         DeleteRegistryTree(HKEY_CLASSES_ROOT, kInprocKey);
     },
     ExitClassNotRegistered,
     {{"error", "class.incomplete"}},
     nullptr,
     kHealthy},
    {"InprocServer32WithoutPath",
     [](Arrangement& a) {
         a.Save(HKEY_CLASSES_ROOT, kClassKey);
         // The default value is removed altogether and COM answers that the class is not
         // registered. The next case stores an empty string instead: the finding is the same, but
         // the creation fails in another way and the exit status differs.
         DeleteRegistryValue(HKEY_CLASSES_ROOT, kInprocKey, nullptr);
     },
     ExitClassNotRegistered,
     {{"error", "class.incomplete"}},
     nullptr,
     kHealthy},
    {"InprocServer32WithAnEmptyPath",
     [](Arrangement& a) {
         a.Save(HKEY_CLASSES_ROOT, kClassKey);
         SetServer("");
     },
     ExitCallFailed,
     {{"error", "class.incomplete"}},
     "class.incomplete",
     kHealthy},
    {"ServerFileMissing",
     [](Arrangement& a) {
         a.Save(HKEY_CLASSES_ROOT, kClassKey);
         SetServer(kMissingFile);
     },
     ExitCallFailed,
     {{"error", "class.serverMissing"}},
     "class.serverMissing",
     kHealthy},
    // An uninstall that deleted the file before unregistering it, with no
    // copy of keltmpxx.dll anywhere the probe knows: removing what is left is
    // the fix, and the machine is then one without the class.
    {"UninstallLeftOverTheRegistration",
     [](Arrangement& a) {
         // Only the program is placed, without keltmpxx.dll, so there is no copy beside the probe
         // to offer for registering.
         a.Place(std::string(kOtherProbeFolder) + "\\viewhelper-probe.exe",
                 ReadWholeFile(BinaryPath("viewhelper-probe.exe")));
         a.Save(HKEY_CLASSES_ROOT, kClassKey);
         a.Save(HKEY_CLASSES_ROOT, kTypeLibraryKey);
         SetServer(SystemDirectoryPath("keltmpxx.dll"));
         // The type library follows the class to the same absent file; otherwise its entry would
         // still name the build's copy, and the machine would not look like one whose file was
         // deleted.
         SetRegistryText(HKEY_CLASSES_ROOT, kTypeLibraryEntries + "\\win32", nullptr,
                         SystemDirectoryPath("keltmpxx.dll"));
     },
     ExitCallFailed,
     {{"error", "class.serverMissing"}},
     "class.serverMissing",
     FindingIds{{"error", "class.notRegistered"}},
     ExitClassNotRegistered,
     true},
    // A REG_SZ that holds a variable: COM does not expand it, though the file
    // the expanded path names is there.
    {"ServerPathWithAnUnexpandedVariable",
     [](Arrangement& a) {
         // The file is really put where the expanded path leads. Without it the fault would look
         // like an ordinary missing file, and the text case could not expect "file present" for
         // the expanded path.
         a.Place("C:\\windows\\keltmpxx-copy\\keltmpxx.dll", ReadWholeFile(BinaryPath("keltmpxx.dll")));
         a.Save(HKEY_CLASSES_ROOT, kClassKey);
         SetServer("%SystemRoot%\\keltmpxx-copy\\keltmpxx.dll");
     },
     ExitCallFailed,
     {{"error", "class.serverValueType"}},
     "class.serverValueType",
     kHealthy},
    {"ServerPathAsMultiString",
     [](Arrangement& a) {
         a.Save(HKEY_CLASSES_ROOT, kClassKey);
         // The right path under the wrong type. COM still creates the class from it, hence a
         // warning and an exit status of all well, unlike the unexpanded variable above, where the
         // creation fails.
         SetRegistryValue(kInprocKey, nullptr, REG_MULTI_SZ, Widen(BinaryPath("keltmpxx.dll")));
     },
     ExitAllWell,
     {{"warning", "class.serverValueType"}},
     nullptr,
     kHealthy},
    {"ServerPathInQuotes",
     [](Arrangement& a) {
         a.Save(HKEY_CLASSES_ROOT, kClassKey);
         SetServer("\"" + BinaryPath("keltmpxx.dll") + "\"");
     },
     ExitAllWell,
     {{"warning", "class.serverPathForm"}},
     nullptr,
     kHealthy},
    {"ServerPathWithATrailingBlank",
     [](Arrangement& a) {
         a.Save(HKEY_CLASSES_ROOT, kClassKey);
         SetServer(BinaryPath("keltmpxx.dll") + " ");
     },
     ExitAllWell,
     {{"warning", "class.serverPathForm"}},
     nullptr,
     kHealthy},
    {"ServerPathWithForwardSlashes",
     [](Arrangement& a) {
         a.Save(HKEY_CLASSES_ROOT, kClassKey);
         std::string path = BinaryPath("keltmpxx.dll");
         std::replace(path.begin(), path.end(), '\\', '/');
         SetServer(path);
     },
     ExitAllWell,
     {{"warning", "class.serverPathForm"}},
     nullptr,
     kHealthy},
    // The vendor's own library registered for the proxy's class.
    {"ClassRegisteredToTheVendorLibrary",
     [](Arrangement& a) {
         a.Save(HKEY_CLASSES_ROOT, kClassKey);
         // This file exists and is a proper DLL, so neither a missing file nor a broken image can
         // be the finding; what is wrong is that it does not serve the proxy's class.
         SetServer(SystemDirectoryPath("keltmmxx.dll"));
     },
     ExitCallFailed,
     {{"error", "class.serverNotProxy"}},
     "class.serverNotProxy",
     kHealthy},
    {"ServedByAnOlderCopyElsewhere",
     [](Arrangement& a) { RegisterCopy(a, "C:\\older\\keltmpxx.dll", ReleaseImage(6, 13)); },
     ExitInstallationFault,
     {{"error", "class.serverVersionDiffers"}},
     nullptr,
     kHealthy},
    // A probe older than the installed release: no downgrade.
    {"ServedByANewerRelease",
     [](Arrangement& a) { RegisterCopy(a, "C:\\newer\\keltmpxx.dll", ReleaseImage(6, 99)); },
     ExitAllWell,
     {{"warning", "class.serverNewer"}},
     nullptr,
     std::nullopt},
    {"CopyBesideProbeIsNotTheServer",
     [](Arrangement& a) { RegisterCopy(a, "C:\\elsewhere\\keltmpxx.dll", ReadWholeFile(BinaryPath("keltmpxx.dll"))); },
     ExitAllWell,
     {},
     nullptr,
     std::nullopt},
    {"ThreadingModelApartment",
     [](Arrangement& a) { SetThreadingModel(a, "Apartment"); },
     ExitCallFailed,
     {{"error", "class.threadingModel"}},
     "class.threadingModel",
     kHealthy},
    {"ThreadingModelFree",
     [](Arrangement& a) { SetThreadingModel(a, "Free"); },
     ExitInstallationFault,
     {{"error", "class.threadingModel"}},
     nullptr,
     kHealthy},
    {"ThreadingModelMissing",
     [](Arrangement& a) {
         a.Save(HKEY_CLASSES_ROOT, kClassKey);
         DeleteRegistryValue(HKEY_CLASSES_ROOT, kInprocKey, "ThreadingModel");
     },
     ExitCallFailed,
     {{"error", "class.threadingModel"}},
     "class.threadingModel",
     kHealthy},
    {"ThreadingModelAsExpandString",
     [](Arrangement& a) {
         a.Save(HKEY_CLASSES_ROOT, kClassKey);
         // The text is right and only the type is wrong, so the finding must be the one about the
         // type and not the one about the model.
         SetRegistryValue(kInprocKey, "ThreadingModel", REG_EXPAND_SZ, L"Both");
     },
     ExitCallFailed,
     {{"error", "class.threadingModelType"}},
     "class.threadingModelType",
     kHealthy},
    {"ThreadingModelAsNumber",
     [](Arrangement& a) {
         a.Save(HKEY_CLASSES_ROOT, kClassKey);
         // The text argument has no effect for a number; the value stored is the DWORD 1.
         SetRegistryValue(kInprocKey, "ThreadingModel", REG_DWORD, L"");
     },
     ExitCallFailed,
     {{"error", "class.threadingModelType"}},
     "class.threadingModelType",
     kHealthy},
    {"ThreadingModelBothInCapitals",
     [](Arrangement& a) { SetThreadingModel(a, "BOTH"); },
     ExitAllWell,
     {},
     nullptr,
     std::nullopt},
    // Another class answers for the proxy, even with its server file gone. (The
    // build's own keltmpxx.dll stays: moving it under another letter case would
    // rename it on the host, whose file names are case-sensitive.)
    {"TreatAs",
     [](Arrangement& a) {
         a.Save(HKEY_CLASSES_ROOT, kClassKey);
         SetRegistryText(HKEY_CLASSES_ROOT, kClassKey + "\\TreatAs", nullptr, GuidText(CLSID_MakerViewHelper));
         // The missing server makes the case stronger: the calls can succeed only because the
         // other class answers, so the exit status is that of a broken installation and not of a
         // failed call.
         SetServer(kMissingFile);
     },
     ExitInstallationFault,
     {{"error", "class.treatAs"}, {"error", "class.serverMissing"}},
     nullptr,
     kHealthy},
    {"AutoTreatAs",
     [](Arrangement& a) {
         a.Save(HKEY_CLASSES_ROOT, kClassKey);
         SetRegistryText(HKEY_CLASSES_ROOT, kClassKey + "\\AutoTreatAs", nullptr, GuidText(CLSID_MakerViewHelper));
     },
     ExitAllWell,
     {{"warning", "class.autoTreatAs"}},
     nullptr,
     kHealthy},
    // The verdict weighs every finding, not the first: a warning comes first
    // here (the class's), the error after it (a ProgID's).
    {"WarningFirstThenAnError",
     [](Arrangement& a) {
         a.Save(HKEY_CLASSES_ROOT, kClassKey);
         SetRegistryText(HKEY_CLASSES_ROOT, kClassKey + "\\AutoTreatAs", nullptr, GuidText(CLSID_MakerViewHelper));
         a.Remove(HKEY_CLASSES_ROOT, kIndependentProgId);
     },
     ExitInstallationFault,
     {{"warning", "class.autoTreatAs"}, {"error", "progId.missing"}},
     nullptr,
     kHealthy},
    {"AlsoRegisteredPerUserToTheSameFile",
     [](Arrangement& a) { RegisterPerUser(a, BinaryPath("keltmpxx.dll")); },
     ExitAllWell,
     {{"warning", "class.perUserRegistration"}},
     nullptr,
     kHealthy},
    {"PerUserRegistrationOfAnotherFile",
     [](Arrangement& a) { RegisterPerUser(a, "C:\\other\\keltmpxx.dll"); },
     ExitInstallationFault,
     {{"error", "class.perUserShadowsMachine"}},
     nullptr,
     kHealthy},
    // Wine's HKCR does not merge HKCU\Software\Classes: the class is not found.
    {"RegisteredPerUserOnly",
     [](Arrangement& a) {
         RegisterPerUser(a, BinaryPath("keltmpxx.dll"));
         // HKCR is not merged with the user's classes here, so this takes away the machine's key
         // alone and the per-user key written just before stays to be reported.
         a.Remove(HKEY_CLASSES_ROOT, kClassKey);
     },
     ExitClassNotRegistered,
     {{"error", "class.notRegistered"}, {"warning", "class.perUserRegistration"}},
     nullptr,
     kHealthy},
    // Files as the loader sees them.
    {"ServerWithZeroedCode",
     [](Arrangement& a) { RegisterCopy(a, "C:\\zeroed\\keltmpxx.dll", ZeroedCodeImage()); },
     ExitInstallationFault,
     {{"error", "class.serverModified"}},
     nullptr,
     kHealthy},
    {"ServerTruncated",
     [](Arrangement& a) { RegisterCopy(a, "C:\\truncated\\keltmpxx.dll", TruncatedImage()); },
     ExitCallFailed,
     {{"error", "class.serverNotImage"}},
     "class.serverNotImage",
     kHealthy},
    {"GenuineCopyUnderAnotherName",
     [](Arrangement& a) { RegisterCopy(a, "C:\\renamed\\viewhelper.dll", ReadWholeFile(BinaryPath("keltmpxx.dll"))); },
     ExitAllWell,
     {},
     nullptr,
     std::nullopt},
    // The type library names the server by its 8.3 name: one file.
    {"TypeLibraryNamesTheServerByItsShortName",
     [](Arrangement& a) {
         // The copy has to exist before ShortPath can ask for its short name. RegisterCopy has
         // also saved the type library's key, so the entry it wrote can be replaced without
         // another Save.
         RegisterCopy(a, "C:\\a folder with a long name\\keltmpxx.dll", ReadWholeFile(BinaryPath("keltmpxx.dll")));
         SetRegistryText(HKEY_CLASSES_ROOT, kTypeLibraryEntries + "\\win32", nullptr,
                         ShortPath("C:\\a folder with a long name\\keltmpxx.dll"));
     },
     ExitAllWell,
     {},
     nullptr,
     std::nullopt},
    {"ServerLockedByAnotherProgram",
     [](Arrangement& a) {
         RegisterCopy(a, "C:\\locked\\keltmpxx.dll", ReadWholeFile(BinaryPath("keltmpxx.dll")));
         // Locked only after it was placed and registered, as LockedFile opens an existing file.
         // The exclusive handle stays open in the test's process through both runs of the probe.
         a.Lock("C:\\locked\\keltmpxx.dll");
     },
     ExitCallFailed,
     {{"error", "class.serverUnreadable"}},
     "class.serverUnreadable",
     std::nullopt},
    {"ServerPathOf4000Characters",
     [](Arrangement& a) {
         a.Save(HKEY_CLASSES_ROOT, kClassKey);
         // "C:\" and 3997 letters make 4000 characters, the number that the text case expects
         // between the two ends of the shortened value.
         SetServer(kLongServerPath);
     },
     ExitCallFailed,
     {{"error", "class.serverMissing"}},
     "class.serverMissing",
     kHealthy},
    {"ServerPathNamesAFolder",
     [](Arrangement& a) {
         a.Save(HKEY_CLASSES_ROOT, kClassKey);
         // The path exists, so a mere test for existence would call the server present; the probe
         // has to tell a folder from a file.
         SetServer("C:\\windows");
     },
     ExitCallFailed,
     {{"error", "class.serverMissing"}},
     "class.serverMissing",
     kHealthy},
    // A bare name is looked for where hosts' loaders look, not beside the
    // probe (whose own worker found the build's copy there).
    {"ServerAsABareName",
     [](Arrangement& a) {
         a.Save(HKEY_CLASSES_ROOT, kClassKey);
         // The calls succeed, hence the exit status of a broken installation instead of a failed
         // call: the finding comes from where the probe looks for the name and not from a failure.
         SetServer("keltmpxx.dll");
     },
     ExitInstallationFault,
     {{"error", "class.serverMissing"}},
     nullptr,
     kHealthy},
    {"ServerPathPastTheLoaderLimit",
     [](Arrangement& a) { RegisterCopy(a, LongPath(), ReadWholeFile(BinaryPath("keltmpxx.dll"))); },
     ExitCallFailed,
     {{"error", "class.serverPathTooLong"}},
     "class.serverPathTooLong",
     kHealthy},
    // COM read the UTF-16 path from a REG_BINARY and created the class.
    {"ServerPathAsUtf16Binary",
     [](Arrangement& a) {
         a.Save(HKEY_CLASSES_ROOT, kClassKey);
         // For REG_BINARY the helper stores the same bytes as for a string, UTF-16 with its
         // terminator.
         SetRegistryValue(kInprocKey, nullptr, REG_BINARY, Widen(BinaryPath("keltmpxx.dll")));
     },
     ExitAllWell,
     {{"warning", "class.serverValueType"}},
     nullptr,
     kHealthy},
    {"TreatAsTheClassItself",
     [](Arrangement& a) {
         a.Save(HKEY_CLASSES_ROOT, kClassKey);
         // A class that is treated as itself changes nothing in which object is created, so this
         // is only a warning, while TreatAs with another class is an error.
         SetRegistryText(HKEY_CLASSES_ROOT, kClassKey + "\\TreatAs", nullptr, GuidText(CLSID_ViewHelper));
     },
     ExitAllWell,
     {{"warning", "class.treatAsSelf"}},
     nullptr,
     kHealthy},
    // The ProgIDs.
    {"VersionIndependentProgIdMissing",
     [](Arrangement& a) { a.Remove(HKEY_CLASSES_ROOT, kIndependentProgId); },
     ExitInstallationFault,
     {{"error", "progId.missing"}},
     nullptr,
     kHealthy},
    {"BothProgIdsMissing",
     [](Arrangement& a) {
         // Both ids are expected together: losing the versioned ProgID is reported on its own and
         // not hidden by the other one.
         for (const std::string& progId : {kVersionedProgId, kIndependentProgId}) {
             a.Remove(HKEY_CLASSES_ROOT, progId);
         }
     },
     ExitInstallationFault,
     {{"error", "progId.missing"}, {"error", "progId.versionedMissing"}},
     nullptr,
     kHealthy},
    // What a regsvr32 /u killed halfway leaves: a host naming the versioned
    // ProgID fails.
    {"VersionIndependentProgIdWithoutTheVersioned",
     [](Arrangement& a) { a.Remove(HKEY_CLASSES_ROOT, kVersionedProgId); },
     ExitInstallationFault,
     {{"error", "progId.versionedMissing"}},
     nullptr,
     kHealthy},
    {"ProgIdNamesAnotherClass",
     [](Arrangement& a) {
         a.Save(HKEY_CLASSES_ROOT, kIndependentProgId);
         SetRegistryText(HKEY_CLASSES_ROOT, kIndependentProgId + "\\CLSID", nullptr, GuidText(CLSID_MakerViewHelper));
     },
     ExitInstallationFault,
     {{"error", "progId.wrongClass"}},
     nullptr,
     kHealthy},
    {"ProgIdWithoutItsClsidKey",
     [](Arrangement& a) {
         a.Save(HKEY_CLASSES_ROOT, kVersionedProgId);
         // The ProgID's key stays and only its CLSID subkey goes, which must be told apart from a
         // ProgID that is missing.
         DeleteRegistryTree(HKEY_CLASSES_ROOT, kVersionedProgId + "\\CLSID");
     },
     ExitInstallationFault,
     {{"error", "progId.noClsid"}},
     nullptr,
     kHealthy},
    {"ProgIdClsidWithATrailingBlank",
     [](Arrangement& a) {
         a.Save(HKEY_CLASSES_ROOT, kIndependentProgId);
         SetRegistryText(HKEY_CLASSES_ROOT, kIndependentProgId + "\\CLSID", nullptr, GuidText(CLSID_ViewHelper) + " ");
     },
     ExitInstallationFault,
     {{"error", "progId.clsidMalformed"}},
     nullptr,
     kHealthy},
    {"CurVerNamesAMissingProgId",
     [](Arrangement& a) {
         a.Save(HKEY_CLASSES_ROOT, kIndependentProgId);
         // No key of this name is registered, so CurVer points to nothing. The ProgID's own CLSID
         // is intact, and so the finding is a warning.
         SetRegistryText(HKEY_CLASSES_ROOT, kIndependentProgId + "\\CurVer", nullptr,
                         "KelProxyDuvex.CloneViewHelper.2");
     },
     ExitAllWell,
     {{"warning", "progId.curVerMissing"}},
     nullptr,
     kHealthy},
    {"ProgIdClsidWithANonHexCharacter",
     [](Arrangement& a) {
         a.Save(HKEY_CLASSES_ROOT, kIndependentProgId);
         std::string clsid = GuidText(CLSID_ViewHelper);
         // The last character of the text is the closing brace, so the last but one is the final
         // hex digit. Length, braces and hyphens stay correct, and only a check of each digit can
         // find the fault.
         clsid[clsid.size() - 2] = 'G';
         SetRegistryText(HKEY_CLASSES_ROOT, kIndependentProgId + "\\CLSID", nullptr, clsid);
     },
     ExitInstallationFault,
     {{"error", "progId.clsidMalformed"}},
     nullptr,
     kHealthy},
    // CLSIDFromString reads either letter case.
    {"ProgIdClsidInLowerCase",
     [](Arrangement& a) {
         a.Save(HKEY_CLASSES_ROOT, kIndependentProgId);
         std::string clsid = GuidText(CLSID_ViewHelper);
         // The parameter is an unsigned char because tolower is undefined for negative values,
         // which a plain char may hold.
         std::transform(clsid.begin(), clsid.end(), clsid.begin(), [](unsigned char c) { return std::tolower(c); });
         SetRegistryText(HKEY_CLASSES_ROOT, kIndependentProgId + "\\CLSID", nullptr, clsid);
     },
     ExitAllWell,
     {},
     nullptr,
     std::nullopt},
    {"CurVerEmpty",
     [](Arrangement& a) {
         a.Save(HKEY_CLASSES_ROOT, kIndependentProgId);
         SetRegistryText(HKEY_CLASSES_ROOT, kIndependentProgId + "\\CurVer", nullptr, "");
     },
     ExitAllWell,
     {{"warning", "progId.curVerMissing"}},
     nullptr,
     kHealthy},
    {"CurVerNamesAProgIdOfAnotherClass",
     [](Arrangement& a) {
         a.Save(HKEY_CLASSES_ROOT, kIndependentProgId);
         // This ProgID exists only for the case. It is saved before it is written, like any other
         // key, so that the arrangement also covers what the case adds.
         a.Save(HKEY_CLASSES_ROOT, "KelOther.Helper.1");
         SetRegistryText(HKEY_CLASSES_ROOT, "KelOther.Helper.1\\CLSID", nullptr, GuidText(CLSID_MakerViewHelper));
         SetRegistryText(HKEY_CLASSES_ROOT, kIndependentProgId + "\\CurVer", nullptr, "KelOther.Helper.1");
     },
     ExitAllWell,
     {{"warning", "progId.curVerOtherClass"}},
     nullptr,
     kHealthy},
    // The type library.
    {"TypeLibraryNotRegistered",
     [](Arrangement& a) { a.Remove(HKEY_CLASSES_ROOT, kTypeLibraryKey); },
     ExitInstallationFault,
     {{"error", "typeLibrary.notRegistered"}},
     nullptr,
     kHealthy},
    // A version key left by another release sorts first; hosts load 1.0.
    {"StaleTypeLibraryVersionBesideTheRegisteredOne",
     [](Arrangement& a) {
         a.Save(HKEY_CLASSES_ROOT, kTypeLibraryKey);
         // Both version keys are present here. The entry of 0.9 names a missing file, so the case
         // would show a finding if the probe took the first version key it meets instead of 1.0.
         SetRegistryText(HKEY_CLASSES_ROOT, kTypeLibraryKey + "\\0.9\\0\\win32", nullptr, kMissingFile);
     },
     ExitAllWell,
     {},
     nullptr,
     std::nullopt},
    // Hosts load 1.0 only: a 2.0 beside no 1.0 is not it.
    {"TypeLibraryOnlyInAnotherVersion",
     [](Arrangement& a) {
         a.Remove(HKEY_CLASSES_ROOT, kTypeLibraryKey);
         // Written after the whole library key was removed, so 2.0 is the only version left. Its
         // file exists, which leaves the version as the one thing wrong.
         SetRegistryText(HKEY_CLASSES_ROOT, kTypeLibraryKey + "\\2.0\\0\\win32", nullptr, BinaryPath("keltmpxx.dll"));
     },
     ExitInstallationFault,
     {{"error", "typeLibrary.notRegistered"}},
     nullptr,
     kHealthy},
    {"TypeLibraryFileMissing",
     [](Arrangement& a) { SetTypeLibraryEntries(a, "", kMissingFile); },
     ExitInstallationFault,
     {{"error", "typeLibrary.fileMissing"}},
     nullptr,
     kHealthy},
    {"TypeLibraryInAnotherFile",
     [](Arrangement& a) { SetTypeLibraryEntries(a, "", BinaryPath("keltmmxx.dll")); },
     ExitInstallationFault,
     {{"error", "typeLibrary.notClassServer"}},
     nullptr,
     kHealthy},
    // Registering writes win32 only: the stale win64 entry outlives it.
    {"TypeLibraryStaleWin64EntryHidesWin32",
     [](Arrangement& a) { SetTypeLibraryEntries(a, kMissingFile, ""); },
     ExitInstallationFault,
     {{"error", "typeLibrary.staleWin64"}},
     nullptr,
     kHealthy},
    {"TypeLibraryStaleWin64AndWin32Entries",
     [](Arrangement& a) { SetTypeLibraryEntries(a, kMissingFile, BinaryPath("keltmmxx.dll")); },
     ExitInstallationFault,
     {{"error", "typeLibrary.staleWin64"}},
     nullptr,
     kHealthy},
    {"TypeLibraryWin32EntryWrong",
     [](Arrangement& a) { SetTypeLibraryEntries(a, BinaryPath("keltmpxx.dll"), kMissingFile); },
     ExitAllWell,
     {{"warning", "typeLibrary.platformEntryWrong"}},
     nullptr,
     kHealthy},
    // The vendor rows: Wine's one adapter goes to row 0; row 1 serves no
    // present device and is checked all the same.
    {"RowZeroLibraryMissing",
     [](Arrangement& a) { a.MoveAway(SystemDirectoryPath("keltmmxx.dll")); },
     ExitCallFailed,
     {{"error", "vendor.libraryMissing"}},
     "vendor.libraryMissing",
     std::nullopt},
    {"IntelLibraryMissing",
     [](Arrangement& a) { a.MoveAway(SystemDirectoryPath("igfxtmm.dll")); },
     ExitInstallationFault,
     {{"error", "vendor.libraryMissing"}},
     nullptr,
     std::nullopt},
    {"IntelLibraryWithoutHelperExports",
     [](Arrangement& a) {
         a.MoveAway(SystemDirectoryPath("igfxtmm.dll"));
         // version.dll is a genuine 64-bit image, so the file passes as a library and only the
         // helper's exports are lacking.
         a.Place(SystemDirectoryPath("igfxtmm.dll"), ReadWholeFile(SystemDirectoryPath("version.dll")));
     },
     ExitInstallationFault,
     {{"error", "vendor.exportsMissing"}},
     nullptr,
     std::nullopt},
    {"IntelLibraryA32BitImage",
     [](Arrangement& a) {
         a.MoveAway(SystemDirectoryPath("igfxtmm.dll"));
         a.Place(SystemDirectoryPath("igfxtmm.dll"), ThirtyTwoBitImage());
     },
     ExitInstallationFault,
     {{"error", "vendor.libraryNot64Bit"}},
     nullptr,
     std::nullopt},
    {"IntelLibraryAnEmptyFile",
     [](Arrangement& a) {
         a.MoveAway(SystemDirectoryPath("igfxtmm.dll"));
         // An empty file has no headers to read; it is expected under the same id as the 32-bit
         // image in the case before.
         a.Place(SystemDirectoryPath("igfxtmm.dll"), "");
     },
     ExitInstallationFault,
     {{"error", "vendor.libraryNot64Bit"}},
     nullptr,
     std::nullopt},
    // A library of the right name with the four exports that serves no
    // helper class (here the proxy itself under the vendor's name).
    {"RowZeroLibraryServesNoClass",
     [](Arrangement& a) { ReplaceRowZeroLibrary(a, "keltmpxx.dll"); },
     ExitCallFailed,
     {{"error", "vendor.servesNoClass"}},
     "vendor.servesNoClass",
     std::nullopt},
    {"RowZeroHelperApartmentThreaded",
     [](Arrangement& a) {
         a.Save(HKEY_CLASSES_ROOT, kMakerClassKey);
         // Everything else in the helper's registration stays, so the failed calls can come only
         // from the model.
         SetRegistryText(HKEY_CLASSES_ROOT, kMakerClassKey + "\\InprocServer32", "ThreadingModel", "Apartment");
     },
     ExitCallFailed,
     {{"error", "vendor.threadingModel"}},
     "vendor.threadingModel",
     kHealthy},
    {"IntelClassUnregistered",
     [](Arrangement& a) { a.Remove(HKEY_CLASSES_ROOT, kIntelClassKey); },
     ExitInstallationFault,
     {{"error", "vendor.classNotRegistered"}},
     nullptr,
     kHealthy},
    // COM loads the file the class names, wherever it is: the same bytes in
    // another folder serve as well.
    {"IntelClassRegisteredToAnIdenticalCopyElsewhere",
     [](Arrangement& a) {
         a.Save(HKEY_CLASSES_ROOT, kIntelClassKey);
         // The copy in the system directory stays where it is, with the same bytes as the
         // registered one. The next case changes just that and expects a warning.
         SetRegistryText(HKEY_CLASSES_ROOT, kIntelInprocKey, nullptr, BinaryPath("igfxtmm.dll"));
     },
     ExitAllWell,
     {},
     nullptr,
     std::nullopt},
    // regsvr32 keltmpxx.dll would register the system directory's other copy.
    {"IntelSystemCopyDiffersFromTheOneComLoads",
     [](Arrangement& a) {
         a.Save(HKEY_CLASSES_ROOT, kIntelClassKey);
         SetRegistryText(HKEY_CLASSES_ROOT, kIntelInprocKey, nullptr, BinaryPath("igfxtmm.dll"));
         a.MoveAway(SystemDirectoryPath("igfxtmm.dll"));
         // A different library under the expected name. COM still loads the registered copy from
         // the build folder, so the calls succeed and only the difference is reported.
         a.Place(SystemDirectoryPath("igfxtmm.dll"), ReadWholeFile(BinaryPath("keltmmxx.dll")));
     },
     ExitAllWell,
     {{"warning", "vendor.systemCopyDiffers"}},
     nullptr,
     std::nullopt},
    // Past the 256 MB the probe once read whole: only the headers and the
    // export table are read.
    {"RowZeroHelperOf300Megabytes",
     [](Arrangement& a) {
         // The replacement must come first: the file made longer is then the placed copy, while
         // the original waits under the name it was moved to.
         ReplaceRowZeroLibrary(a, "keltmmxx.dll");
         // 300 shifted left by 20 bits is 300 * 1048576 = 314572800 bytes.
         Extend(SystemDirectoryPath("keltmmxx.dll"), 300LL << 20);
     },
     ExitAllWell,
     {},
     nullptr,
     std::nullopt},
    // A display driver of today: its helper runs from the driver store, and
    // nothing of it is in the system directory.
    {"RowZeroHelperRunsFromTheDriverStore",
     [](Arrangement& a) {
         a.MoveAway(SystemDirectoryPath("keltmmxx.dll"));
         // The file in the system directory is gone by now, so a healthy result shows that the
         // probe follows the path in the class registration.
         a.Place(kMakerPackage + "keltmmxx.dll", ReadWholeFile(BinaryPath("keltmmxx.dll")));
         a.Save(HKEY_CLASSES_ROOT, kMakerClassKey);
         SetRegistryText(HKEY_CLASSES_ROOT, kMakerClassKey + "\\InprocServer32", nullptr,
                         kMakerPackage + "keltmmxx.dll");
     },
     ExitAllWell,
     {},
     nullptr,
     std::nullopt},
    {"RowZeroDriverStoreCopyMissing",
     [](Arrangement& a) {
         a.MoveAway(SystemDirectoryPath("keltmmxx.dll"));
         a.Save(HKEY_CLASSES_ROOT, kMakerClassKey);
         // The registration names a folder that the case does not create. The fix can still name
         // the driver package, because the package's name is part of the registered path.
         SetRegistryText(HKEY_CLASSES_ROOT, kMakerClassKey + "\\InprocServer32", nullptr,
                         kMakerPackage + "keltmmxx.dll");
     },
     ExitCallFailed,
     {{"error", "vendor.libraryMissing"}},
     "vendor.libraryMissing",
     std::nullopt},
    // keltmpxx.dll itself registered from a driver store folder, as a
    // display driver package carries it.
    {"RegisteredFromTheDriverStore",
     [](Arrangement& a) {
         a.Place(kOurPackage + "keltmpxx.dll", ReadWholeFile(BinaryPath("keltmpxx.dll")));
         // regsvr32 writes several keys, and this case saves none of them itself. The test relies
         // on SaveWhatFixesTouch, which it calls before arranging, to bring them back; the case
         // must not be run without it.
         ProcessResult regsvr32 = RunProgram("regsvr32", {"/s", kOurPackage + "keltmpxx.dll"});
         EXPECT_EQ(regsvr32.exitCode, 0u) << "regsvr32 of the driver store's copy";
     },
     ExitAllWell,
     {},
     nullptr,
     std::nullopt},
    // Helpers that crash in what the proxy calls first: the report is whole
    // and names the crash.
    {"RowZeroHelperCrashesInItsClassFactory",
     [](Arrangement& a) { ReplaceRowZeroLibrary(a, "keltmmxx-crashfactory.dll"); },
     ExitCallFailed,
     {{"error", "vendor.helperCrashed"}},
     "vendor.helperCrashed",
     std::nullopt},
    {"RowZeroHelperCrashesInDllGetClassObject",
     [](Arrangement& a) { ReplaceRowZeroLibrary(a, "keltmmxx-crashclassobject.dll"); },
     ExitCallFailed,
     {{"error", "vendor.helperCrashed"}},
     "vendor.helperCrashed",
     std::nullopt},
    // The class object refused with another answer than "no such class".
    {"RowZeroClassObjectRefusedOtherwise",
     [](Arrangement& a) { ReplaceRowZeroLibrary(a, "keltmmxx-refuseclassobject.dll"); },
     ExitCallFailed,
     {{"error", "vendor.classObjectFails"}},
     "vendor.classObjectFails",
     std::nullopt},
    // Sound registry and files, and the helper answers every call E_FAIL.
    {"RowZeroHelperAnswersEFail",
     [](Arrangement& a) {
         a.scripted.emplace();
         // The calls that the probe makes on a helper are scripted one by one. The class is still
         // created, so the fault shows only in the answers to calls.
         for (SampleMethod method : {SampleMethod::GetConnectedIDs, SampleMethod::GetActiveTopology,
                                     SampleMethod::GetProceedOnNewConfiguration}) {
             ProbeTest::Maker().SetResult(method, E_FAIL);
         }
     },
     ExitCallFailed,
     {{"error", "vendor.helperCallFailed"}},
     "vendor.helperCallFailed",
     std::nullopt},
    {"RowZeroThreadingModelBothAsExpandString",
     [](Arrangement& a) {
         a.Save(HKEY_CLASSES_ROOT, kMakerClassKey);
         // The same wrong type as in ThreadingModelAsExpandString, but for a vendor the finding is
         // the general one about the threading model.
         SetRegistryValue(kMakerClassKey + "\\InprocServer32", "ThreadingModel", REG_EXPAND_SZ, L"Both");
     },
     ExitCallFailed,
     {{"error", "vendor.threadingModel"}},
     "vendor.threadingModel",
     kHealthy},
    {"IntelClassTreatAs",
     [](Arrangement& a) {
         a.Save(HKEY_CLASSES_ROOT, kIntelClassKey);
         // Row 0 is the one in use, so the redirected row-1 class makes no call fail. It is an
         // error all the same and ends in the status of a broken installation.
         SetRegistryText(HKEY_CLASSES_ROOT, kIntelClassKey + "\\TreatAs", nullptr, GuidText(CLSID_MakerViewHelper));
     },
     ExitInstallationFault,
     {{"error", "vendor.classTreatAs"}},
     nullptr,
     kHealthy},
};

void PrintTo(const FindingCase& c, std::ostream* os) {
    *os << c.label;
}

// Every key the probe reads, machine-wide and per user, as text.
std::string RegistrySnapshot() {
    // Compared as a whole before and after a run, so any value added, changed or removed under
    // these keys shows up as a difference in the text.
    std::string dump;
    for (const std::string& key : {kClassKey, kIntelClassKey, "CLSID\\" + GuidText(CLSID_MakerViewHelper),
                                   kVersionedProgId, kIndependentProgId, kTypeLibraryKey}) {
        // Read under HKEY_LOCAL_MACHINE rather than through HKCR, so that the machine's part and
        // the user's part, dumped below, stay separate. The key's name in front keeps equal or
        // empty dumps of different keys apart.
        dump += key + ":\n" + DumpRegistryTree(HKEY_LOCAL_MACHINE, "Software\\Classes\\" + key);
    }
    return dump + "HKCU:\n" + DumpRegistryTree(HKEY_CURRENT_USER, "Software\\Classes");
}

// "  error    class.serverMissing: ..." -> {"error", "class.serverMissing"}
std::vector<std::pair<std::string, std::string>> FindingLines(const std::vector<std::string>& lines) {
    // Turns the report's finding lines back into pairs that can be compared with a case. Lines of
    // evidence and fixes are indented more deeply and do not match either lead.
    std::vector<std::pair<std::string, std::string>> found;
    for (const std::string& line : lines) {
        for (const char* severity : {"error", "warning"}) {
            // The severity is padded to 9 characters after two blanks, so that the ids line up at
            // column 11: "error" gets 4 blanks and "warning" 2. The line "  warning
            // class.autoTreatAs: ..." gives {"warning", "class.autoTreatAs"}.
            std::string lead = std::string("  ") + severity + std::string(9 - std::strlen(severity), ' ');
            if (line.compare(0, lead.size(), lead) != 0) continue;
            // The id ends at the first colon followed by a blank; the message after it may contain
            // more of them.
            size_t colon = line.find(": ", lead.size());
            if (colon != std::string::npos) found.emplace_back(severity, line.substr(lead.size(), colon - lead.size()));
        }
    }
    // Sorted so that the order of the report does not matter. Repeated findings are kept, and a
    // finding reported twice therefore fails the comparison with a case that lists it once.
    std::sort(found.begin(), found.end());
    return found;
}

// The Result line's verdict for a run that ended with exitStatus.
std::string VerdictPrefix(int exitStatus) {
    // Three statuses have a fixed sentence up to the opening parenthesis of the counts. For failed
    // calls the text goes on with their number, so only the common beginning is returned and
    // CheckProbeRun looks for " failed (" separately.
    switch (exitStatus) {
    case ExitAllWell:
        return "Result: healthy: every call succeeded and no finding is an error (";
    case ExitClassNotRegistered:
        return "Result: not healthy: the class is not registered (";
    case ExitInstallationFault:
        return "Result: not healthy: every call succeeded, but the installation is broken (";
    default:
        return "Result: not healthy: ";
    }
}

std::string FindingCounts(const std::vector<std::pair<std::string, std::string>>& findings) {
    // What is not an error is counted as a warning, so a third severity would need a change here.
    long errors = std::count_if(findings.begin(), findings.end(), [](const auto& f) { return f.first == "error"; });
    long warnings = static_cast<long>(findings.size()) - errors;
    // The singular is used for exactly 1 and the plural otherwise, also for 0: one error alone
    // gives "1 error finding, 0 warnings)" and an empty list "0 error findings, 0 warnings)". The
    // opening parenthesis belongs to the part before.
    return std::to_string(errors) + (errors == 1 ? " error finding, " : " error findings, ") +
           std::to_string(warnings) + (warnings == 1 ? " warning)" : " warnings)");
}

// Every key a fix may write or remove, put back after the case whatever the
// fix did.
std::vector<std::unique_ptr<SavedRegistryTree>> SaveWhatFixesTouch() {
    std::vector<std::unique_ptr<SavedRegistryTree>> saved;
    // The list must grow with every new key that a fix writes; a key left out would carry one
    // case's fix over into the next case.
    for (const std::string& key :
         {kClassKey, kIntelClassKey, kMakerClassKey, kVersionedProgId, kIndependentProgId, kTypeLibraryKey}) {
        saved.push_back(std::make_unique<SavedRegistryTree>(HKEY_CLASSES_ROOT, key));
    }
    // These two lie outside HKCR: the 32-bit view under the machine's hive and the registration
    // for the user.
    saved.push_back(std::make_unique<SavedRegistryTree>(HKEY_LOCAL_MACHINE, kClass32BitKey));
    saved.push_back(std::make_unique<SavedRegistryTree>(HKEY_CURRENT_USER, kUserClassKey));
    return saved;
}

// Checks one text report as a whole: exit status, findings, both ends of the verdict line and the
// explanation of failed calls. The expected list is taken by value because it is sorted here while
// the table's own stays constant.
void CheckProbeRun(const ProcessResult& probe, int exitStatus, FindingIds expected, const char* explainedBy) {
    EXPECT_EQ(probe.exitCode, static_cast<DWORD>(exitStatus)) << probe.out << probe.err;
    std::vector<std::string> lines = Lines(probe.out);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(FindingLines(lines), expected) << probe.out;
    // With nothing to list, the report has to say so in a line of its own; an empty set of finding
    // lines alone could also mean that the section is missing.
    if (expected.empty()) {
        EXPECT_NE(std::find(lines.begin(), lines.end(), "Findings: none"), lines.end()) << probe.out;
    }
    // back() on an empty vector is undefined, so a silent probe is reported as a failure and the
    // rest is left out.
    if (lines.empty()) {
        ADD_FAILURE() << "the probe said nothing";
        return;
    }
    const std::string& verdict = lines.back();
    std::string prefix = VerdictPrefix(exitStatus);
    EXPECT_EQ(verdict.compare(0, prefix.size(), prefix), 0) << verdict;
    std::string counts = FindingCounts(expected);
    // A test for the ending: the length is compared first, since the subtraction would wrap for a
    // verdict shorter than the counts.
    EXPECT_TRUE(verdict.size() >= counts.size() &&
                verdict.compare(verdict.size() - counts.size(), counts.size(), counts) == 0)
        << verdict << " does not end in " << counts;
    if (exitStatus == ExitCallFailed) {
        EXPECT_NE(verdict.find(" failed ("), std::string::npos) << verdict;
    }
    // With a null explainedBy the bare phrase is searched, so an explanation by any finding at all
    // is caught. Otherwise the id is part of the phrase, and a failed call explained by a
    // different finding does not count.
    bool explained = probe.out.find(std::string("explained by finding ") + (explainedBy ? explainedBy : "")) !=
                     std::string::npos;
    EXPECT_EQ(explained, explainedBy != nullptr) << probe.out;
}

// The commands of the report's fixes, each once, in the report's order.
std::vector<std::string> FixCommands(const ProcessResult& json) {
    std::vector<std::string> commands;
    Json doc = ParseOrFail(json.out);
    for (Json& finding : doc["findings"]) {
        for (Json& command : finding["fixCommands"]) {
            // Several findings can be mended by one and the same command, such as registering
            // keltmpxx.dll again. Keeping the first of each avoids running it twice and preserves
            // the order in which the report gives the steps.
            if (std::find(commands.begin(), commands.end(), Text(command)) == commands.end()) {
                commands.push_back(Text(command));
            }
        }
    }
    return commands;
}

class ProbeFindings : public ProbeTest, public testing::WithParamInterface<FindingCase> {};

// The fault is named, with its severity and the verdict; and where the fixes
// are commands, running them on the same machine mends it: the probe run
// again finds what the case says (nothing, for all but an uninstall).
TEST_P(ProbeFindings, NamesTheFaultAndItsFixMendsIt) {
    const FindingCase& c = GetParam();
    // Declared before the arrangement and therefore destroyed after it. The arrangement first
    // takes back its own changes, and then these trees restore the state from before the case,
    // whatever the fix has written in between.
    std::vector<std::unique_ptr<SavedRegistryTree>> restored = SaveWhatFixesTouch();
    Arrangement arrangement;
    c.arrange(arrangement);
    // The helpers' own ASSERTs return only from the helpers. Without this check the probe would be
    // run on a machine that is only partly broken and would fail with misleading messages.
    ASSERT_FALSE(HasFailure()) << "the case could not be arranged";
    // Taken after arranging, so that the comparison after the run covers the probe alone.
    std::string before = RegistrySnapshot();
    std::string probePath = c.probeElsewhere ? std::string(kOtherProbeFolder) + "\\viewhelper-probe.exe"
                                             : BinaryPath("viewhelper-probe.exe");

    ProcessResult probe = RunProgram(probePath, {});
    ASSERT_TRUE(probe.started);
    EXPECT_EQ(RegistrySnapshot(), before) << "the probe only reads";
    CheckProbeRun(probe, c.exitStatus, c.findings, c.explainedBy);

    // A second run, because the commands are read from the JSON report and not from the text.
    // Nothing on the machine has changed in between, so both reports describe the same fault.
    ProcessResult json = RunProgram(probePath, {"--json"});
    ASSERT_TRUE(json.started);
    std::vector<std::string> commands = FixCommands(json);
    // Healthy cases, warnings without a remedy and faults that need a person end here. A command
    // in the report is a failure, so that a new fix cannot go in without being run by its case.
    if (!c.afterFix) {
        EXPECT_TRUE(commands.empty()) << "a fix is a command here, so the case should run it:\n" << json.out;
        return;
    }
    // Without this check a report with no commands would run nothing, and the failure would only
    // show in the last check, without its cause.
    ASSERT_FALSE(commands.empty()) << "no fix is a command:\n" << probe.out;
    for (const std::string& command : commands) {
        // The command is run exactly as the report gives it, quotes included, so its wording is
        // tested along with its effect.
        ProcessResult fix = RunCapturingOutput(command);
        ASSERT_TRUE(fix.started) << command;
        EXPECT_EQ(fix.exitCode, 0u) << command << "\n" << fix.out << fix.err;
    }
    ProcessResult again = RunProgram(probePath, {});
    ASSERT_TRUE(again.started);
    SCOPED_TRACE("after the fix");
    // The null says that no failed call may be explained by a finding any more. After the
    // uninstall case the class is missing, which is expected through exitAfterFix and its one
    // finding.
    CheckProbeRun(again, c.exitAfterFix, *c.afterFix, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Cases, ProbeFindings, testing::ValuesIn(kFindingCases),
                         [](const testing::TestParamInfo<FindingCase>& info) { return info.param.label; });

// What a finding's lines say where text misled before: the value exactly as
// stored, quoted, beside the path the loader takes; the path the fix knows;
// one spelling where it knows none.
struct FindingTextCase {
    const char* label;  // a case of kFindingCases, arranged as there
    // Whole lines, compared with their indentation and quotes. Each must occur somewhere in the
    // report; their order and the lines around them are not checked.
    std::vector<std::string> lines;
};

// Paths that depend on the build or the system directory are put together at run time, while those
// chosen by a case are written out. The labels must match rows of kFindingCases letter for letter,
// except the last one, which the test arranges itself.
const FindingTextCase kFindingTextCases[] = {
    {"ServerPathWithATrailingBlank",
     {"           evidence: HKCR\\" + kInprocKey + " default value = \"" + BinaryPath("keltmpxx.dll") + " \" (REG_SZ)",
      "           evidence: the loader opens \"" + BinaryPath("keltmpxx.dll") + "\" (file present, version " +
          KELTMPXX_VERSION_DOTTED ")"}},
    {"ServerPathWithAnUnexpandedVariable",
     {"           evidence: expanded, the path names \"C:\\windows\\keltmpxx-copy\\keltmpxx.dll\" (file present, "
      "version " KELTMPXX_VERSION_DOTTED ")",
      "           fix:      regsvr32 \"" + BinaryPath("keltmpxx.dll") + "\""}},
    {"InprocServer32WithAnEmptyPath",
     {"           evidence: HKCR\\" + kInprocKey + " default value = \"\" (REG_SZ), an empty path"}},
    // The command is given once: on the first line, which the finding names.
    {"ClassRegisteredOnlyInThe32BitView",
     {"viewhelper-probe: the CloneViewHelper class " + GuidText(CLSID_ViewHelper) +
          " is not registered (REGDB_E_CLASSNOTREG); register it with: \"" + SystemDirectoryPath("regsvr32.exe") +
          "\" \"" + BinaryPath("keltmpxx.dll") + "\"",
      "           fix:      the same command as the first line"}},
    {"RowZeroDriverStoreCopyMissing",
     {"           fix:      repair or reinstall the vendor's display driver package "
      "kelmdisp.inf_amd64_9a8b7c6d5e4f3a2b (its driver store folder " +
      kMakerPackage.substr(0, kMakerPackage.size() - 1) +
      "): install the vendor's display driver again, or find the package's published name (oemNN.inf) with "
      "`pnputil /enum-drivers` and run `pnputil /add-driver oemNN.inf /install`; do not copy keltmmxx.dll "
      "anywhere by hand"}},
    {"ServerPathNamesAFolder", {"           evidence: the file: \"C:\\windows\" (a folder, not a file)"}},
    {"ServerPathOf4000Characters",
     {"           evidence: HKCR\\" + kInprocKey + " default value = \"" + kLongServerPath.substr(0, 150) +
      "... (4000 characters) ..." + kLongServerPath.substr(4000 - 100) + "\" (REG_SZ)"}},
    {"RowZeroHelperCrashesInItsClassFactory",
     {"           evidence: step: GetConnectedIDs(flags 0) on device [0], count",
      "           evidence: the worker process crashed with exception 0xC0000005 (an access violation)"}},
    {"ServerLockedByAnotherProgram",
     {"           evidence: the file: \"C:\\locked\\keltmpxx.dll\" (file present, cannot be opened: 0x80070020 "
      "(" +
      SystemMessage(HRESULT_FROM_WIN32(ERROR_SHARING_VIOLATION)) + "))"}},
    // Run from a folder without keltmpxx.dll: the probe knows no copy.
    {"ClassNotRegisteredSeenFromAFolderWithoutTheDll",
     {"           fix:      regsvr32 \"<folder>\\keltmpxx.dll\", <folder> being where "
      "keltmpxx.dll " KELTMPXX_VERSION_DOTTED
      " is to stay (the probe knows no copy of it on this machine: neither the registered "
      "file nor one beside the probe is this release)"}},
};

void PrintTo(const FindingTextCase& c, std::ostream* os) {
    *os << c.label;
}

class ProbeFindingText : public ProbeTest, public testing::WithParamInterface<FindingTextCase> {};

TEST_P(ProbeFindingText, ShowsTheValueAsStoredAndTheFixWithThePathItKnows) {
    const FindingTextCase& c = GetParam();
    std::vector<std::unique_ptr<SavedRegistryTree>> restored = SaveWhatFixesTouch();
    Arrangement arrangement;
    // The one label without a row in kFindingCases: it needs the probe alone in its folder
    // together with a class that is not registered at all.
    bool elsewhere = std::string(c.label) == "ClassNotRegisteredSeenFromAFolderWithoutTheDll";
    if (elsewhere) {
        arrangement.Place(std::string(kOtherProbeFolder) + "\\viewhelper-probe.exe",
                          ReadWholeFile(BinaryPath("viewhelper-probe.exe")));
        arrangement.Remove(HKEY_CLASSES_ROOT, kClassKey);
    } else {
        const FindingCase* arranged = nullptr;
        // The row is looked up by label so that the arrangement exists only once. The pointer
        // stays valid because the table lives as long as the program.
        for (const FindingCase& finding : kFindingCases) {
            if (std::string(finding.label) == c.label) arranged = &finding;
        }
        ASSERT_NE(arranged, nullptr) << "no finding case " << c.label;
        arranged->arrange(arrangement);
    }
    ASSERT_FALSE(HasFailure()) << "the case could not be arranged";
    // The place the probe runs from follows the label and not the row's probeElsewhere, which is
    // not read here. A row that needs the other folder therefore cannot simply be borrowed by a
    // new text case.
    ProcessResult probe = RunProgram(elsewhere ? std::string(kOtherProbeFolder) + "\\viewhelper-probe.exe"
                                               : BinaryPath("viewhelper-probe.exe"),
                                     {});
    ASSERT_TRUE(probe.started);
    std::vector<std::string> lines = Lines(probe.out);
    for (const std::string& line : c.lines) {
        EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << "no line\n"
                                                                            << line << "\nin\n"
                                                                            << probe.out;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ProbeFindingText, testing::ValuesIn(kFindingTextCases),
                         [](const testing::TestParamInfo<FindingTextCase>& info) { return info.param.label; });

// A key whose read is refused, as Wine holds a key's security while the
// prefix's server runs: the probe's own handle keeps the right to put the
// old DACL back.
class DeniedKey {
public:
    explicit DeniedKey(const std::string& classesKey) {
        std::string path = "Software\\Classes\\" + classesKey;
        // The handle is opened while access is still granted, with the rights to read the security
        // and to write the access list. Rights are checked when a key is opened, so this handle
        // can undo the denial even after new opens are refused.
        EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, READ_CONTROL | WRITE_DAC, &key), ERROR_SUCCESS)
            << path;
        // Without a handle nothing is changed, and the destructor tests for the same null.
        if (!key) return;
        DWORD size = 0;
        // The first call passes no buffer and only learns the size needed; the second fills the
        // vector. The bytes are the complete old access list, kept for the destructor.
        RegGetKeySecurity(key, DACL_SECURITY_INFORMATION, nullptr, &size);
        saved.resize(size);
        EXPECT_EQ(RegGetKeySecurity(key, DACL_SECURITY_INFORMATION, saved.data(), &size), ERROR_SUCCESS);
        PSECURITY_DESCRIPTOR denying = nullptr;
        // Everyone: reading denied, everything else allowed.
        EXPECT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorA("D:(D;;KR;;;WD)(A;;KA;;;WD)", SDDL_REVISION_1,
                                                                         &denying, nullptr));
        EXPECT_EQ(RegSetKeySecurity(key, DACL_SECURITY_INFORMATION, denying), ERROR_SUCCESS);
        // The conversion allocates the descriptor with LocalAlloc, so it is freed with LocalFree,
        // after it has been applied to the key.
        LocalFree(denying);
        HKEY probe = nullptr;
        // Opened anew on purpose, since the handle held above keeps its rights and would show
        // nothing. If the account could still read the key, the case would pass without testing a
        // refusal.
        EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &probe), ERROR_ACCESS_DENIED)
            << "the key's read is not refused: the case shows nothing";
        if (probe) RegCloseKey(probe);
    }
    ~DeniedKey() {
        if (!key) return;
        // Must run before anything else reads the key: the snapshot in the test and the saved
        // trees both need the access back.
        EXPECT_EQ(RegSetKeySecurity(key, DACL_SECURITY_INFORMATION, saved.data()), ERROR_SUCCESS);
        RegCloseKey(key);
    }
    DeniedKey(const DeniedKey&) = delete;
    DeniedKey& operator=(const DeniedKey&) = delete;

private:
    HKEY key = nullptr;
    std::vector<BYTE> saved;
};

struct DeniedCase {
    const char* label;
    // Also used in the expected evidence, where the same path appears behind "HKCR\".
    std::string key;  // under HKLM\Software\Classes
    int exitStatus;
    const char* id;
};

// A refusal on the class key and one on its InprocServer32 subkey share an id; the evidence tells
// which of the two was refused.
const DeniedCase kDeniedCases[] = {
    // COM is refused the key too: the creation fails with REGDB_E_READREGDB.
    {"ClassKey", kClassKey, ExitCallFailed, "class.keyUnreadable"},
    {"InprocServer32Key", kInprocKey, ExitCallFailed, "class.keyUnreadable"},
    {"RowZeroClassKey", kMakerClassKey, ExitCallFailed, "vendor.classKeyUnreadable"},
};

void PrintTo(const DeniedCase& c, std::ostream* os) {
    *os << c.label;
}

class ProbeDeniedRead : public ProbeTest, public testing::WithParamInterface<DeniedCase> {};

// Refused is not missing: the finding names the key and the answer, and its
// fix is no command (regsvr32 would be refused too, and undo the ProgIDs).
TEST_P(ProbeDeniedRead, IsAFindingOfItsOwnWhoseFixIsNoCommand) {
    const DeniedCase& c = GetParam();
    // Made before the denial, while the keys can still be read, and destroyed after it has ended.
    std::vector<std::unique_ptr<SavedRegistryTree>> restored = SaveWhatFixesTouch();
    std::string before = RegistrySnapshot();
    // Declared outside the inner block so that the outputs outlive the denial. The checks then run
    // with the registry readable again.
    ProcessResult text;
    ProcessResult json;
    {
        // The block limits the denial to the two runs of the probe. Both snapshots lie outside it,
        // because they read the very keys that are refused here.
        DeniedKey denied(c.key);
        ASSERT_FALSE(HasFailure()) << "the case could not be arranged";
        text = Probe({});
        json = Probe({"--json"});
    }
    EXPECT_EQ(RegistrySnapshot(), before) << "the probe only reads";
    ASSERT_TRUE(text.started && json.started);
    EXPECT_EQ(text.exitCode, static_cast<DWORD>(c.exitStatus)) << text.out;
    Json doc = ParseOrFail(json.out);
    bool found = false;
    for (Json& finding : doc["findings"]) {
        // These two ids would mean that the probe took a refusal for a missing key or value. They
        // are checked on every finding, before the search for the expected one narrows the loop.
        EXPECT_NE(Text(finding["id"]), "class.notRegistered") << json.out;
        EXPECT_NE(Text(finding["id"]), "class.incomplete") << json.out;
        if (Text(finding["id"]) != c.id) continue;
        found = true;
        EXPECT_EQ(Text(finding["severity"]), "error");
        EXPECT_TRUE(finding["fixCommands"].empty()) << json.out;
        // 0x80070005 is access denied as an HRESULT. Only this part of the line is compared, which
        // leaves the words before it free.
        EXPECT_NE(Text(finding["evidence"][0]).find("HKCR\\" + c.key + " for reading: 0x80070005"), std::string::npos)
            << json.out;
    }
    // The checks in the loop run only for a finding that is there; without the flag an empty
    // report would pass.
    EXPECT_TRUE(found) << "no " << c.id << " in\n" << json.out;
}

INSTANTIATE_TEST_SUITE_P(Cases, ProbeDeniedRead, testing::ValuesIn(kDeniedCases),
                         [](const testing::TestParamInfo<DeniedCase>& info) { return info.param.label; });

// The copy every fix by registering names, for each kind of registered copy
// and copy beside the probe: this release's before a newer one, the
// registered before the one beside the probe, never an older one.
enum class Copy {
    // The kinds are relative to the release of the probe: CopyImage makes an older one as 6.13 and
    // a newer one as 6.99.
    None,
    Older,
    Same,
    Newer
};

struct TargetCase {
    const char* label;
    Copy registered;
    Copy beside;
    // The test compares this only with None. Which path is expected is decided by
    // chosenIsRegistered, which is needed where both copies are of the same kind, as in
    // SameAndSame.
    Copy chosen;  // which of the two the fix names
    bool chosenIsRegistered;
};

// All 16 pairs of the four kinds are listed. In NewerAndSame the copy beside the probe wins
// because it is this release; in NewerAndNewer neither is, and the registered one wins; in
// OlderAndOlder both are ruled out, so no copy is named and chosen is None.
const TargetCase kTargetCases[] = {
    {"NoneAndNone", Copy::None, Copy::None, Copy::None, false},
    {"NoneAndOlder", Copy::None, Copy::Older, Copy::None, false},
    {"NoneAndSame", Copy::None, Copy::Same, Copy::Same, false},
    {"NoneAndNewer", Copy::None, Copy::Newer, Copy::Newer, false},
    {"OlderAndNone", Copy::Older, Copy::None, Copy::None, false},
    {"OlderAndOlder", Copy::Older, Copy::Older, Copy::None, false},
    {"OlderAndSame", Copy::Older, Copy::Same, Copy::Same, false},
    {"OlderAndNewer", Copy::Older, Copy::Newer, Copy::Newer, false},
    {"SameAndNone", Copy::Same, Copy::None, Copy::Same, true},
    {"SameAndOlder", Copy::Same, Copy::Older, Copy::Same, true},
    {"SameAndSame", Copy::Same, Copy::Same, Copy::Same, true},
    {"SameAndNewer", Copy::Same, Copy::Newer, Copy::Same, true},
    {"NewerAndNone", Copy::Newer, Copy::None, Copy::Newer, true},
    {"NewerAndOlder", Copy::Newer, Copy::Older, Copy::Newer, true},
    {"NewerAndSame", Copy::Newer, Copy::Same, Copy::Same, false},
    {"NewerAndNewer", Copy::Newer, Copy::Newer, Copy::Newer, true},
};

void PrintTo(const TargetCase& c, std::ostream* os) {
    *os << c.label;
}

// None has no image and would fall through to the build's file, so callers test for it first.
std::string CopyImage(Copy copy) {
    if (copy == Copy::Older) return ReleaseImage(6, 13);
    if (copy == Copy::Newer) return ReleaseImage(6, 99);
    return ReadWholeFile(BinaryPath("keltmpxx.dll"));
}

class ProbeRegistrationTarget : public ProbeTest, public testing::WithParamInterface<TargetCase> {};

// The versioned ProgID missing: its fix is the registration, and it names
// exactly the copy the rule names (or, with none, the step for a person).
TEST_P(ProbeRegistrationTarget, FixNamesTheCopyTheRuleNames) {
    const TargetCase& c = GetParam();
    std::vector<std::unique_ptr<SavedRegistryTree>> restored = SaveWhatFixesTouch();
    Arrangement a;
    const std::string registered = "C:\\registered\\keltmpxx.dll";
    const std::string beside = std::string(kOtherProbeFolder) + "\\keltmpxx.dll";
    // The probe runs from its own folder in every row, so that what lies beside it is what the row
    // says and not the build's copy.
    a.Place(std::string(kOtherProbeFolder) + "\\viewhelper-probe.exe",
            ReadWholeFile(BinaryPath("viewhelper-probe.exe")));
    if (c.beside != Copy::None) a.Place(beside, CopyImage(c.beside));
    if (c.registered != Copy::None) {
        RegisterCopy(a, registered, CopyImage(c.registered));
    } else {
        // With no registered copy the class key stays but names a file that is not there, so the
        // registration offers nothing to register again.
        a.Save(HKEY_CLASSES_ROOT, kClassKey);
        SetServer(kMissingFile);
    }
    // This brings about the finding under test in every row alike, whatever else the row's copies
    // cause.
    a.Remove(HKEY_CLASSES_ROOT, kVersionedProgId);
    ASSERT_FALSE(HasFailure()) << "the case could not be arranged";
    ProcessResult json = RunProgram(std::string(kOtherProbeFolder) + "\\viewhelper-probe.exe", {"--json"});
    ASSERT_TRUE(json.started);
    Json doc = ParseOrFail(json.out);
    bool found = false;
    for (Json& finding : doc["findings"]) {
        // Rows with an older or missing server bring findings of their own, which are not looked
        // at here.
        if (Text(finding["id"]) != "progId.versionedMissing") continue;
        found = true;
        if (c.chosen == Copy::None) {
            EXPECT_TRUE(finding["fixCommands"].empty()) << json.out;
            // rfind with position 0 can match only at the start, so this asks whether the fix
            // begins with the command's general form, its folder left open.
            EXPECT_EQ(Text(finding["fix"]).rfind("regsvr32 \"<folder>\\keltmpxx.dll\"", 0), 0u) << json.out;
            continue;
        }
        // An ASSERT, since the next line reads the first element. One command is expected, so the
        // fix cannot offer both copies.
        ASSERT_EQ(finding["fixCommands"].size(), 1u) << json.out;
        EXPECT_EQ(Text(finding["fixCommands"][0]), "regsvr32 \"" + (c.chosenIsRegistered ? registered : beside) + "\"")
            << json.out;
    }
    EXPECT_TRUE(found) << json.out;
}

INSTANTIATE_TEST_SUITE_P(Cases, ProbeRegistrationTarget, testing::ValuesIn(kTargetCases),
                         [](const testing::TestParamInfo<TargetCase>& info) { return info.param.label; });

// A finding in the JSON report: what scripts and support notes key on, and
// the failed calls that name it.
TEST_F(ProbeTest, JsonCarriesEachFindingWithItsEvidenceAndFixAndTheCallsItExplains) {
    std::vector<Device> devices = SystemDevices();
    ASSERT_FALSE(devices.empty());
    std::string library = SystemDirectoryPath("keltmmxx.dll");
    // The file comes back when the test body ends, also after a failed ASSERT.
    FileMovedAway moved(library);
    ProcessResult probe = Probe({"--json"});
    ASSERT_TRUE(probe.started);
    EXPECT_EQ(probe.exitCode, static_cast<DWORD>(ExitCallFailed)) << probe.out << probe.err;
    Json doc = ParseOrFail(probe.out);

    // Exactly one finding: a missing library must not bring others along, for instance about the
    // exports that cannot be read.
    ASSERT_EQ(doc["findings"].size(), 1u) << probe.out;
    Json& finding = doc["findings"][0];
    EXPECT_EQ(Text(finding["id"]), "vendor.libraryMissing");
    EXPECT_EQ(Text(finding["severity"]), "error");
    EXPECT_NE(Text(finding["message"]), "");
    ASSERT_EQ(finding["evidence"].size(), 1u);
    EXPECT_EQ(Text(finding["evidence"][0]),
              "HKCR\\" + kMakerClassKey + "\\InprocServer32 = \"" + library + "\" (file missing)");
    EXPECT_EQ(Text(finding["fix"]),
              "repair or reinstall the vendor's display driver package, which installs keltmmxx.dll and registers "
              "its class; do not copy the file in by hand");
    EXPECT_EQ(Number(finding["vendorRow"]), 0);
    ASSERT_EQ(finding["devices"].size(), devices.size()) << "Wine's adapters all go to row 0";
    EXPECT_EQ(Number(finding["devices"][0]), 0);

    // The first call made on the first device stands for the failed ones; it must name the finding
    // by the same id that the list of findings uses.
    Json& count = doc["devices"][0]["connectedIds"][0]["count"];
    EXPECT_TRUE(Bool(count["failed"]));
    EXPECT_EQ(Text(count["explainedBy"]), "vendor.libraryMissing");
    EXPECT_NE(Text(count["message"]), "") << Text(count["name"]);
    // The proxy's class does not depend on the vendor's file for being created, so the finding
    // must not be blamed there.
    EXPECT_TRUE(doc["create"]["explainedBy"].is_null()) << "the class itself was created";
    EXPECT_FALSE(Bool(doc["healthy"]));
    // The number of failed calls is read from the report itself, so this checks that the verdict
    // and failedCalls agree and does not fix the number.
    EXPECT_EQ(Text(doc["verdict"]), "not healthy: " + std::to_string(static_cast<int>(Number(doc["failedCalls"]))) +
                                        " calls failed (1 error finding, 0 warnings)");
}

// Every member path of the JSON report, arrays written as [].
void CollectKeyPaths(const Json& value, const std::string& path, std::set<std::string>& paths) {
    // For {"a": {"b": 1}, "c": [{"d": 2}]} the set gets "a", "a.b", "c" and "c[].d". A member that
    // is null, a plain value or an empty array gives only its own name, so a run must fill a
    // member before the names below it can appear.
    if (value.is_object()) {
        for (const auto& [name, member] : value.items()) {
            std::string inner = path.empty() ? name : path + "." + name;
            paths.insert(inner);
            CollectKeyPaths(member, inner, paths);
        }
    } else if (value.is_array()) {
        // The elements share one path, and the set merges what they have in common: two devices
        // give the same names as one. Plain values in an array add nothing.
        for (const Json& item : value) CollectKeyPaths(item, path + "[]", paths);
    }
}

// The key set of schema version 2. A change here is a change of the contract
// with every script that reads the report: raise schemaVersion when a member
// goes or changes meaning, and document every member in json-report.md.
const std::set<std::string> kSchemaKeys = {
    "schemaVersion",
    "probeVersion",
    "clsid",
    "registered",
    "healthy",
    "verdict",
    "failedCalls",
    "exitStatus",
    "create",
    "create.hr",
    "create.name",
    "create.message",
    "create.failed",
    "create.explainedBy",
    "devices",
    "devices[].index",
    "devices[].deviceName",
    "devices[].deviceString",
    "devices[].stateFlags",
    "devices[].deviceId",
    "devices[].deviceKey",
    "devices[].adapterName",
    "devices[].vendorRow",
    "devices[].vendorLibrary",
    "devices[].routedBy",
    "devices[].connectedIds",
    "devices[].connectedIds[].flags",
    "devices[].connectedIds[].count",
    "devices[].connectedIds[].count.hr",
    "devices[].connectedIds[].count.name",
    "devices[].connectedIds[].count.message",
    "devices[].connectedIds[].count.failed",
    "devices[].connectedIds[].count.explainedBy",
    "devices[].connectedIds[].count.value",
    "devices[].connectedIds[].list",
    "devices[].connectedIds[].list.hr",
    "devices[].connectedIds[].list.name",
    "devices[].connectedIds[].list.message",
    "devices[].connectedIds[].list.failed",
    "devices[].connectedIds[].list.explainedBy",
    "devices[].connectedIds[].list.ids",
    "devices[].activeTopology",
    "devices[].activeTopology.source",
    "devices[].activeTopology.count",
    "devices[].activeTopology.count.hr",
    "devices[].activeTopology.count.name",
    "devices[].activeTopology.count.message",
    "devices[].activeTopology.count.failed",
    "devices[].activeTopology.count.explainedBy",
    "devices[].activeTopology.count.value",
    "devices[].activeTopology.list",
    "devices[].activeTopology.list.hr",
    "devices[].activeTopology.list.name",
    "devices[].activeTopology.list.message",
    "devices[].activeTopology.list.failed",
    "devices[].activeTopology.list.explainedBy",
    "devices[].activeTopology.list.ids",
    "setTopology",
    "setTopology.adapterName",
    "setTopology.deviceIndex",
    "setTopology.matchedDevice",
    "setTopology.candidates",
    "setTopology.candidates[].deviceIndex",
    "setTopology.candidates[].deviceKey",
    "setTopology.candidates[].reason",
    "setTopology.candidates[].edits",
    "setTopology.source",
    "setTopology.targets",
    "setTopology.before",
    "setTopology.before.source",
    "setTopology.before.count",
    "setTopology.before.count.hr",
    "setTopology.before.count.name",
    "setTopology.before.count.message",
    "setTopology.before.count.failed",
    "setTopology.before.count.explainedBy",
    "setTopology.before.count.value",
    "setTopology.before.list",
    "setTopology.before.list.hr",
    "setTopology.before.list.name",
    "setTopology.before.list.message",
    "setTopology.before.list.failed",
    "setTopology.before.list.explainedBy",
    "setTopology.before.list.ids",
    "setTopology.set",
    "setTopology.set.hr",
    "setTopology.set.name",
    "setTopology.set.message",
    "setTopology.set.failed",
    "setTopology.set.explainedBy",
    "setTopology.after",
    "setTopology.after.source",
    "setTopology.after.count",
    "setTopology.after.count.hr",
    "setTopology.after.count.name",
    "setTopology.after.count.message",
    "setTopology.after.count.failed",
    "setTopology.after.count.explainedBy",
    "setTopology.after.count.value",
    "setTopology.after.list",
    "setTopology.after.list.hr",
    "setTopology.after.list.name",
    "setTopology.after.list.message",
    "setTopology.after.list.failed",
    "setTopology.after.list.explainedBy",
    "setTopology.after.list.ids",
    "commit",
    "commit.hr",
    "commit.name",
    "commit.message",
    "commit.failed",
    "commit.explainedBy",
    "proceedOnNewConfiguration",
    "proceedOnNewConfiguration.hr",
    "proceedOnNewConfiguration.name",
    "proceedOnNewConfiguration.message",
    "proceedOnNewConfiguration.failed",
    "proceedOnNewConfiguration.explainedBy",
    "diagnosis",
    "diagnosis.class",
    "diagnosis.class.clsid",
    "diagnosis.class.keyPresent",
    "diagnosis.class.registered",
    "diagnosis.class.treatAs",
    "diagnosis.class.autoTreatAs",
    "diagnosis.class.placement",
    "diagnosis.class.placement.machine",
    "diagnosis.class.placement.user",
    "diagnosis.class.placement.machineServer",
    "diagnosis.class.placement.userServer",
    "diagnosis.besideProbe",
    "diagnosis.besideProbe.path",
    "diagnosis.besideProbe.exists",
    "diagnosis.besideProbe.fileVersion",
    "diagnosis.progIds",
    "diagnosis.progIds[].name",
    "diagnosis.progIds[].versionIndependent",
    "diagnosis.progIds[].registered",
    "diagnosis.progIds[].clsid",
    "diagnosis.class.server",
    "diagnosis.class.server.path",
    "diagnosis.class.server.exists",
    "diagnosis.class.server.fileVersion",
    "diagnosis.class.threadingModel",
    "diagnosis.typeLibrary",
    "diagnosis.typeLibrary.libid",
    "diagnosis.typeLibrary.registered",
    "diagnosis.typeLibrary.version",
    "diagnosis.typeLibrary.file",
    "diagnosis.typeLibrary.file.path",
    "diagnosis.typeLibrary.file.exists",
    "diagnosis.typeLibrary.file.fileVersion",
    "diagnosis.typeLibrary.win64",
    "diagnosis.typeLibrary.win64.path",
    "diagnosis.typeLibrary.win64.exists",
    "diagnosis.typeLibrary.win64.fileVersion",
    "diagnosis.typeLibrary.win32",
    "diagnosis.typeLibrary.win32.path",
    "diagnosis.typeLibrary.win32.exists",
    "diagnosis.typeLibrary.win32.fileVersion",
    "diagnosis.vendors",
    "diagnosis.vendors[].row",
    "diagnosis.vendors[].library",
    "diagnosis.vendors[].systemLibrary",
    "diagnosis.vendors[].systemLibrary.path",
    "diagnosis.vendors[].systemLibrary.exists",
    "diagnosis.vendors[].systemLibrary.fileVersion",
    "diagnosis.vendors[].missingExports",
    "diagnosis.vendors[].class",
    "diagnosis.vendors[].class.clsid",
    "diagnosis.vendors[].class.registered",
    "diagnosis.vendors[].class.server",
    "diagnosis.vendors[].class.server.path",
    "diagnosis.vendors[].class.server.exists",
    "diagnosis.vendors[].class.server.fileVersion",
    "diagnosis.vendors[].class.threadingModel",
    "diagnosis.vendors[].class.keyPresent",
    "diagnosis.vendors[].class.treatAs",
    "diagnosis.vendors[].class.autoTreatAs",
    "diagnosis.vendors[].class.placement",
    "diagnosis.vendors[].class.placement.machine",
    "diagnosis.vendors[].class.placement.user",
    "diagnosis.vendors[].class.placement.machineServer",
    "diagnosis.vendors[].class.placement.userServer",
    "findings",
    "findings[].id",
    "findings[].severity",
    "findings[].message",
    "findings[].evidence",
    "findings[].fix",
    "findings[].fixCommands",
    "findings[].vendorRow",
    "findings[].devices",
};

// Three runs fill every member between them: a change with a commit by index,
// a change by a GDI name, which brings a candidate, and a run on a type
// library with both platform entries, which brings a finding.
TEST_F(ProbeTest, JsonKeySetIsTheDocumentedSchema) {
    std::vector<Device> devices = SystemDevices();
    ASSERT_FALSE(devices.empty());
    // Collected over all the runs, since no single run fills every member.
    std::set<std::string> paths;
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--json", "--set-topology", "0", "0", std::to_string(SampleTargetBase[0]),
                                   "--commit"},
          std::vector<std::string>{"--json", "--set-topology", devices[0].name, "0", "1"}}) {
        ProcessResult probe = Probe(args);
        ASSERT_TRUE(probe.started);
        CollectKeyPaths(ParseOrFail(probe.out), "", paths);
    }
    {
        // The block puts the type library back before the documentation is checked. The win64
        // entry is right and win32 names a missing file, which brings a warning, so the members of
        // a finding appear as well.
        Arrangement bothEntries;
        SetTypeLibraryEntries(bothEntries, BinaryPath("keltmpxx.dll"), kMissingFile);
        ProcessResult probe = Probe({"--json"});
        ASSERT_TRUE(probe.started);
        Json doc = ParseOrFail(probe.out);
        // Without a finding the names below findings[] would be missing, and the comparison of the
        // sets would fail with a less direct message.
        ASSERT_EQ(doc["findings"].size(), 1u) << probe.out;
        CollectKeyPaths(doc, "", paths);
    }
    // Equality works in both directions: a member that is new in the report fails as much as one
    // that has disappeared.
    EXPECT_EQ(paths, kSchemaKeys);

    std::string documentation = ReadWholeFile(PROBE_JSON_DOCUMENTATION);
    // ReadWholeFile gives an empty string for a page that cannot be opened; stopping here avoids
    // one failure for each key.
    ASSERT_FALSE(documentation.empty()) << "cannot read " << PROBE_JSON_DOCUMENTATION;
    for (const std::string& key : kSchemaKeys) {
        // The backticks are part of the search, so `create` has to be documented itself and is not
        // satisfied by `create.hr`.
        EXPECT_NE(documentation.find("`" + key + "`"), std::string::npos) << "undocumented: " << key;
    }
    // Each finding id, with its severity, in the page's table of ids.
    for (const FindingCase& c : kFindingCases) {
        // Taken from the cases above, so a finding added to that table has to be documented with
        // the same severity before this test passes.
        for (const auto& [severity, id] : c.findings) {
            EXPECT_NE(documentation.find("| `" + id + "` | " + severity + " |"), std::string::npos)
                << "undocumented finding: " << id;
        }
    }
}

}  // namespace
