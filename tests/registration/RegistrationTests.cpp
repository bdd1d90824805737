// DllRegisterServer and DllUnregisterServer: through Wine's own regsvr32 in a
// process of its own, and called in this process, with the sample vendor
// helpers in the prefix's system directory.
#include <windows.h>
#include <oleauto.h>
#include <gtest/gtest.h>
#include <wrl/client.h>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "tests/registration/BrokenVendorMark.h"
#include "tests/support/CodePage.h"
#include "tests/support/HResultAssertions.h"
#include "tests/support/ImportPatch.h"
#include "KelDuvex.h"
#include "tests/support/LoadedLibrary.h"
#include "tests/support/Processes.h"
#include "tests/support/RegistryDump.h"
#include "tests/support/SampleHelperControl.h"
#include "tests/support/SystemDirectory.h"
#include "tests/support/TestPaths.h"
#include "platform/UniqueFileHandle.h"
#include "platform/UniqueRegKey.h"
#include "tests/registration/ViewHelperTypeLibrary.h"

using Microsoft::WRL::ComPtr;

namespace {
const std::string ClassKey = "CLSID\\{5D1C7A20-3E84-4B6F-9A12-C47E0B93D6F1}";
const std::string ProgIdKey = "KelProxyDuvex.CloneViewHelper.1";
const std::string VersionIndependentProgIdKey = "KelProxyDuvex.CloneViewHelper";
const std::string TypeLibraryKey = "TypeLib\\{0B6E29D4-71A3-4C58-8E0F-3D92A1B7C645}";
const std::string TypeLibraryWin32Key = TypeLibraryKey + "\\1.0\\0\\win32";
const std::string ClassId = "{5D1C7A20-3E84-4B6F-9A12-C47E0B93D6F1}";
const std::string Missing = "(missing)\n";

bool KeyExists(HKEY root, const std::string& path) {
    return DumpRegistryTree(root, path) != Missing;
}

// A REG_SZ value's line in a dump.
constexpr auto Sz = DumpedStringValue;

struct ScriptKey {
    const std::string& path;
    std::string dump;
};

// What the registry script leaves under each of its three keys: every key and
// every value, each of type REG_SZ, and nothing else.
std::vector<ScriptKey> ExpectedClassEntries(const std::string& modulePath) {
    const std::string progIdTree = Sz(".", "", "CloneViewHelper Class") + "CLSID\n" + Sz("CLSID", "", ClassId);
    return {
        {ProgIdKey, progIdTree},
        {VersionIndependentProgIdKey, progIdTree},
        {ClassKey, Sz(".", "", "CloneViewHelper Class") + "InprocServer32\n" + Sz("InprocServer32", "", modulePath) +
                       Sz("InprocServer32", "ThreadingModel", "both") + "ProgID\n" +
                       Sz("ProgID", "", "KelProxyDuvex.CloneViewHelper.1") + "VersionIndependentProgID\n" +
                       Sz("VersionIndependentProgID", "", "KelProxyDuvex.CloneViewHelper")},
    };
}

void ExpectClassRegistered(const std::string& modulePath) {
    for (const ScriptKey& key : ExpectedClassEntries(modulePath)) {
        EXPECT_EQ(DumpRegistryTree(HKEY_CLASSES_ROOT, key.path), key.dump) << key.path;
    }
}

void ExpectClassNotRegistered() {
    for (const std::string* key : {&ProgIdKey, &VersionIndependentProgIdKey, &ClassKey}) {
        EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, *key)) << *key;
    }
    EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, "CLSID")) << "HKCR\\CLSID must stay";
}

void ExpectTypeLibraryRegistered(const std::string& modulePath) {
    EXPECT_EQ(DumpRegistryTree(HKEY_CLASSES_ROOT, TypeLibraryWin32Key), Sz(".", "", modulePath));
    ComPtr<ITypeLib> library;
    ASSERT_HRESULT_EQ(LoadRegTypeLib(LIBID_KELDUVEXLib, 1, 0, 0, &library), S_OK);
    ExpectViewHelperInterface(library.Get());
}

void ExpectTypeLibraryNotRegistered() {
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, TypeLibraryKey));
    ComPtr<ITypeLib> library;
    EXPECT_HRESULT_NE(LoadRegTypeLib(LIBID_KELDUVEXLib, 1, 0, 0, &library), S_OK);
}

std::string Quoted(const std::string& path) {
    return "\"" + path + "\"";
}

HRESULT RunHost(const std::string& arguments) {
    return static_cast<HRESULT>(RunAndWait(Quoted(BinaryPath("registration_host.exe")) + " " + arguments));
}

// The DLL loaded into this process, for calling its registration exports.
class LoadedServer {
public:
    template <class Path>
    explicit LoadedServer(const Path& path) : library(path) {}

    HRESULT LoadResult() const { return library.LoadResult(); }
    HRESULT Register() const { return library.CallEntryPoint("DllRegisterServer"); }
    HRESULT Unregister() const { return library.CallEntryPoint("DllUnregisterServer"); }
    HMODULE Module() const { return library.Get(); }

private:
    LoadedLibrary library;
};

const SampleVendor kVendors[] = {SampleVendor::Maker, SampleVendor::Intel};

// Each test starts with nothing registered and no vendor library installed,
// and holds both control blocks open so that counts made in other processes
// (regsvr32, the host) survive until they are read.
class Registration : public testing::Test {
protected:
    void SetUp() override {
        ClearRegistration();
        for (SampleVendor vendor : kVendors) {
            controls[static_cast<int>(vendor)] = std::make_unique<SampleHelperControl>(vendor);
            ASSERT_TRUE(Control(vendor).IsOpen());
            Control(vendor).Reset();
        }
    }

    void TearDown() override {
        installed.clear();
        ClearRegistration();
    }

    static void ClearRegistration() {
        for (const std::string* key : {&ProgIdKey, &VersionIndependentProgIdKey, &ClassKey, &TypeLibraryKey})
            DeleteRegistryTree(HKEY_CLASSES_ROOT, *key);
        DeleteRegistryTree(HKEY_CURRENT_USER, BrokenVendorMarkKey);
    }

    void Install(SampleVendor vendor) {
        installed.push_back(
            std::make_unique<SystemDirectoryFile>(SampleLibraryName(vendor), SampleLibraryName(vendor)));
    }
    void InstallBoth() {
        for (SampleVendor vendor : kVendors) Install(vendor);
    }
    void InstallBrokenAs(SampleVendor vendor) {
        installed.push_back(std::make_unique<SystemDirectoryFile>("broken_vendor.dll", SampleLibraryName(vendor)));
    }

    SampleHelperControl& Control(SampleVendor vendor) { return *controls[static_cast<int>(vendor)]; }

    // Each test starts with the class unregistered, and a vendor registers
    // before the class writes any entry of its own.
    void ExpectVendorCalls(SampleVendor vendor, LONG registerCalls, LONG unregisterCalls) {
        SCOPED_TRACE(SampleLibraryName(vendor));
        EXPECT_EQ(Control(vendor).RegisterCalls(), registerCalls);
        EXPECT_EQ(Control(vendor).UnregisterCalls(), unregisterCalls);
        EXPECT_EQ(Control(vendor).RegisterCallsAfterProxyClass(), 0) << "registered after the class key was written";
    }

    static void ExpectNoVendorLibraryLoaded() {
        for (SampleVendor vendor : kVendors)
            EXPECT_EQ(GetModuleHandleA(SampleLibraryName(vendor)), nullptr) << SampleLibraryName(vendor);
    }

    // regsvr32 of the copy at path registers it there (the class's server
    // and the type library's file), a host then creates the class from it,
    // and regsvr32 /u removes both again.
    void RegisterByRegsvr32CreateAndUnregister(const std::string& path) {
        InstallBoth();
        ASSERT_HRESULT_EQ(RunHost("create"), REGDB_E_CLASSNOTREG);

        ASSERT_EQ(RunAndWait("regsvr32 /s " + Quoted(path)), 0u);
        ExpectClassRegistered(path);
        ExpectTypeLibraryRegistered(path);
        for (SampleVendor vendor : kVendors) ExpectVendorCalls(vendor, 1, 0);
        EXPECT_HRESULT_EQ(RunHost("create"), S_OK);

        ASSERT_EQ(RunAndWait("regsvr32 /u /s " + Quoted(path)), 0u);
        ExpectClassNotRegistered();
        ExpectTypeLibraryNotRegistered();
        // regsvr32 /u is a fresh process, which registered no vendor library.
        for (SampleVendor vendor : kVendors) ExpectVendorCalls(vendor, 1, 0);
        EXPECT_HRESULT_EQ(RunHost("create"), REGDB_E_CLASSNOTREG);
    }

    const std::string serverPath = BinaryPath("keltmpxx.dll");

private:
    std::unique_ptr<SampleHelperControl> controls[2];
    std::vector<std::unique_ptr<SystemDirectoryFile>> installed;
};

TEST_F(Registration, Regsvr32RegistersAndUnregistersInProcessesOfTheirOwn) {
    RegisterByRegsvr32CreateAndUnregister(serverPath);
}

TEST_F(Registration, RegisteringTwiceRegistersVendorsOnceAndRewritesTheClassKey) {
    InstallBoth();
    LoadedServer server(serverPath);
    ASSERT_HRESULT_EQ(server.LoadResult(), S_OK);

    ASSERT_HRESULT_EQ(server.Register(), S_OK);
    ExpectNoVendorLibraryLoaded();
    ASSERT_EQ(UniqueRegKey().Create(HKEY_CLASSES_ROOT, (ClassKey + "\\Stray").c_str(), KEY_WRITE), ERROR_SUCCESS);

    ASSERT_HRESULT_EQ(server.Register(), S_OK);
    ExpectClassRegistered(serverPath);
    ExpectTypeLibraryRegistered(serverPath);
    for (SampleVendor vendor : kVendors) ExpectVendorCalls(vendor, 1, 0);

    ASSERT_HRESULT_EQ(server.Unregister(), S_OK);
    ExpectClassNotRegistered();
    ExpectTypeLibraryNotRegistered();
    ExpectNoVendorLibraryLoaded();
    // This process registered them, so it unregisters them, once each.
    for (SampleVendor vendor : kVendors) ExpectVendorCalls(vendor, 1, 1);
}

// With the type library no longer registered, a second unregistration
// reports what UnRegisterTypeLib itself says of that library.
TEST_F(Registration, UnregisteringAgainReportsUnRegisterTypeLibsAnswer) {
    LoadedServer server(serverPath);
    ASSERT_HRESULT_EQ(server.LoadResult(), S_OK);
    ASSERT_HRESULT_EQ(server.Register(), S_OK);
    ASSERT_HRESULT_EQ(server.Unregister(), S_OK);
    ExpectTypeLibraryNotRegistered();

    ComPtr<ITypeLib> library;
    const std::wstring widePath(serverPath.begin(), serverPath.end());
    ASSERT_HRESULT_EQ(LoadTypeLib(widePath.c_str(), &library), S_OK);
    TLIBATTR* attributes = nullptr;
    ASSERT_HRESULT_EQ(library->GetLibAttr(&attributes), S_OK);
    const HRESULT notRegistered = UnRegisterTypeLib(attributes->guid, attributes->wMajorVerNum,
                                                    attributes->wMinorVerNum, attributes->lcid, attributes->syskind);
    library->ReleaseTLibAttr(attributes);
    ASSERT_TRUE(FAILED(notRegistered)) << std::hex << notRegistered;

    EXPECT_HRESULT_EQ(server.Unregister(), notRegistered);
    ExpectClassNotRegistered();
    ExpectTypeLibraryNotRegistered();
}

struct PresenceCase {
    const char* name;
    bool makerInstalled;
    bool intelInstalled;
};

void PrintTo(const PresenceCase& presence, std::ostream* out) {
    *out << presence.name;
}

class RegistrationWithVendors : public Registration, public testing::WithParamInterface<PresenceCase> {};

// A vendor library missing from the system directory is passed over, also when
// a file of its name lies beside the test program (the application directory).
TEST_P(RegistrationWithVendors, MissingLibraryIsPassedOver) {
    const PresenceCase& presence = GetParam();
    if (presence.makerInstalled) Install(SampleVendor::Maker);
    if (presence.intelInstalled) Install(SampleVendor::Intel);
    LoadedServer server(serverPath);
    ASSERT_HRESULT_EQ(server.LoadResult(), S_OK);

    ASSERT_HRESULT_EQ(server.Register(), S_OK);
    ExpectClassRegistered(serverPath);
    ExpectTypeLibraryRegistered(serverPath);
    ExpectNoVendorLibraryLoaded();
    ExpectVendorCalls(SampleVendor::Maker, presence.makerInstalled, 0);
    ExpectVendorCalls(SampleVendor::Intel, presence.intelInstalled, 0);

    ASSERT_HRESULT_EQ(server.Unregister(), S_OK);
    ExpectClassNotRegistered();
    ExpectTypeLibraryNotRegistered();
    ExpectVendorCalls(SampleVendor::Maker, presence.makerInstalled, presence.makerInstalled);
    ExpectVendorCalls(SampleVendor::Intel, presence.intelInstalled, presence.intelInstalled);
}

INSTANTIATE_TEST_SUITE_P(Presence, RegistrationWithVendors,
                         testing::Values(PresenceCase{"OnlyMaker", true, false}, PresenceCase{"OnlyIntel", false, true},
                                         PresenceCase{"Neither", false, false}),
                         [](const testing::TestParamInfo<PresenceCase>& info) { return info.param.name; });

// Runs in the host process: a library that fails to resolve stays loaded in
// the process that tried it, and here it would shadow the real one by name.
TEST_F(Registration, VendorLibraryWithoutDllCanUnloadNowFailsBothEntryPoints) {
    Install(SampleVendor::Maker);
    const std::string server = Quoted(serverPath);
    ASSERT_HRESULT_EQ(RunHost("register " + server), S_OK);
    ExpectVendorCalls(SampleVendor::Maker, 1, 0);

    InstallBrokenAs(SampleVendor::Intel);
    // Unregistration removes the DLL's own entries before it looks at the vendors.
    EXPECT_HRESULT_EQ(RunHost("unregister " + server), E_FAIL);
    ExpectClassNotRegistered();
    ExpectTypeLibraryNotRegistered();

    // Registration writes nothing at all, and no vendor entry point runs, not
    // even the one of the complete maker library that was loaded first.
    EXPECT_HRESULT_EQ(RunHost("register " + server), E_FAIL);
    ExpectClassNotRegistered();
    ExpectTypeLibraryNotRegistered();
    ExpectVendorCalls(SampleVendor::Maker, 1, 0);
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, BrokenVendorMarkKey)) << "an entry point of the broken library ran";
}

// The script receives the path with its quotes doubled and its string rules
// undo that, so the registry holds the path exactly, single and doubled quotes alike.
TEST_F(Registration, PathWithQuotesIsRegisteredExactly) {
    const std::string directory = "C:\\Kel'Duvex ''Proxy'";
    const std::string quotedPath = directory + "\\keltmpxx.dll";
    ASSERT_TRUE(CreateDirectoryA(directory.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS);
    ASSERT_TRUE(CopyFileA(serverPath.c_str(), quotedPath.c_str(), FALSE));
    {
        LoadedServer server(quotedPath);
        ASSERT_HRESULT_EQ(server.LoadResult(), S_OK);
        ASSERT_HRESULT_EQ(server.Register(), S_OK);
        ExpectClassRegistered(quotedPath);
        ExpectTypeLibraryRegistered(quotedPath);
        ASSERT_HRESULT_EQ(server.Unregister(), S_OK);
        ExpectClassNotRegistered();
    }
    EXPECT_TRUE(DeleteFileA(quotedPath.c_str()));
    EXPECT_TRUE(RemoveDirectoryA(directory.c_str()));
}

// A name that fills GetModuleFileNameA's MAX_PATH buffer may have been cut, so
// registration refuses it, after the vendors have registered themselves.
TEST_F(Registration, ModuleFileNameOfMaxPathCharactersFails) {
    InstallBoth();
    std::wstring directory = L"\\\\?\\C:\\" + std::wstring(130, L'k');
    const std::wstring deeper = directory + L"\\" + std::wstring(130, L'd');
    const std::wstring longPath = deeper + L"\\keltmpxx.dll";
    ASSERT_GE(longPath.size() - 4, static_cast<size_t>(MAX_PATH));
    ASSERT_TRUE(CreateDirectoryW(directory.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS);
    ASSERT_TRUE(CreateDirectoryW(deeper.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS);
    std::wstring source(serverPath.begin(), serverPath.end());
    ASSERT_TRUE(CopyFileW(source.c_str(), longPath.c_str(), FALSE));
    {
        LoadedServer server(longPath);
        ASSERT_HRESULT_EQ(server.LoadResult(), S_OK);
        EXPECT_HRESULT_EQ(server.Register(), HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER));
    }
    ExpectClassNotRegistered();
    ExpectTypeLibraryNotRegistered();
    for (SampleVendor vendor : kVendors) ExpectVendorCalls(vendor, 1, 0);
    EXPECT_TRUE(DeleteFileW(longPath.c_str()));
    EXPECT_TRUE(RemoveDirectoryW(deeper.c_str()));
    EXPECT_TRUE(RemoveDirectoryW(directory.c_str()));
}

// The bytes of a DLL's TYPELIB 1, read with the DLL loaded as data only.
std::string TypeLibraryResource(const std::string& dllPath) {
    LoadedLibrary data(dllPath, LOAD_LIBRARY_AS_DATAFILE);
    HRSRC found = FindResourceA(data.Get(), MAKEINTRESOURCEA(1), "TYPELIB");
    if (!found) return {};
    return std::string(static_cast<const char*>(LockResource(LoadResource(data.Get(), found))),
                       SizeofResource(data.Get(), found));
}

// Folders made in order, each holding the one before, and a copy of the DLL
// in the last; all gone again with the object.
class ServerCopy {
public:
    ServerCopy(const std::string& original, std::vector<std::wstring> folderPaths) : folders(std::move(folderPaths)) {
        for (const std::wstring& folder : folders)
            EXPECT_TRUE(CreateDirectoryW(folder.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS);
        path = folders.back() + L"\\keltmpxx.dll";
        std::wstring source(original.begin(), original.end());
        EXPECT_TRUE(CopyFileW(source.c_str(), path.c_str(), FALSE));
    }
    ~ServerCopy() {
        EXPECT_TRUE(DeleteFileW(path.c_str()));
        for (auto folder = folders.rbegin(); folder != folders.rend(); ++folder)
            EXPECT_TRUE(RemoveDirectoryW(folder->c_str()));
    }
    ServerCopy(const ServerCopy&) = delete;
    ServerCopy& operator=(const ServerCopy&) = delete;

    std::wstring path;

private:
    std::vector<std::wstring> folders;
};

// Where the DLL lies, and how registration treats that path in one code page.
// The registry script speaks 8-bit text, so a path the code page cannot spell
// exactly (a character without an 8-bit form, or one only a best-fit look-alike
// stands for) is refused before anything of the class is written: the look-
// alike may name a folder of its own, whose copy would be registered instead.
struct ModulePathCase {
    const char* name;
    UINT codePage;
    std::vector<std::wstring> folders;
    std::vector<std::wstring> decoyFolders;  // a second copy, where the look-alike name points
    HRESULT expected;
    std::string registeredAs;  // the bytes of the path in the registry
    // The registering process has set its file functions to the OEM code
    // page (SetFileApisToOEM), so GetModuleFileNameA answers in that one.
    bool oemFileApis = false;
    // The registering thread's locale, when not the process's: the path is
    // checked against its spelling in the thread's ANSI code page.
    LCID threadLocale = 0;
};

void PrintTo(const ModulePathCase& path, std::ostream* out) {
    *out << path.name;
}

const HRESULT NoTranslation = HRESULT_FROM_WIN32(ERROR_NO_UNICODE_TRANSLATION);
// 75 double-byte characters: 225 bytes in UTF-8, within a Unix file name.
const std::wstring Nichi(75, L'\u65e5');
const std::wstring Hon(75, L'\u672c');

// A locale without an ANSI code page of its own: its threads' code page is UTF-8.
constexpr LCID Hindi = MAKELCID(MAKELANGID(LANG_HINDI, SUBLANG_DEFAULT), SORT_DEFAULT);
// 45 Devanagari letters: 135 bytes in UTF-8, one 8-bit "?" each in code page 1252.
const std::wstring Ka(45, L'\u0915');
// A folder name that makes "C:\<name>\keltmpxx.dll" exactly MAX_PATH - 1 bytes.
const std::wstring LongestFolder(MAX_PATH - 1 - 16, L'p');

// Folders each inside the one before: path\a, path\a\b, ...
std::vector<std::wstring> Nested(std::wstring path, const std::vector<std::wstring>& names) {
    std::vector<std::wstring> folders;
    for (const std::wstring& name : names) folders.push_back(path += L"\\" + name);
    return folders;
}

const ModulePathCase kModulePathCases[] = {
    {"Cp1252_WesternLetters",
     1252,
     {L"C:\\Pr\u00fcfung"},
     {},
     S_OK,
     "C:\\Pr\xfc"
     "fung\\keltmpxx.dll"},
    {"Cp1252_LettersWithoutAnsiForm",
     1252,
     {L"C:\\Pr\u00fcfung", L"C:\\Pr\u00fcfung\\\u65e5\u672c\u8a9e"},
     {},
     NoTranslation,
     ""},
    // "\u00e9" is 0xE9 in the ANSI code page and 0x82 in the OEM one.
    {"Cp1252_OemFileApis", 1252, {L"C:\\t\u00e9st"}, {}, NoTranslation, "", true},
    // The longest path that fits the 8-bit name, and its exact spelling, whole.
    {"Cp1252_PathOfMaxPathMinusOneBytes",
     1252,
     {L"C:\\" + LongestFolder},
     {},
     S_OK,
     "C:\\" + std::string(LongestFolder.begin(), LongestFolder.end()) + "\\keltmpxx.dll"},
    // Under a UTF-8 thread code page the path is spelled in UTF-8: 287 bytes
    // for 107 UTF-16 units, too long for the 8-bit name as in code page 932.
    {"Cp1252_Utf8ThreadCodePagePathTooLongForAnsi",
     1252,
     Nested(L"C:", {Ka, Ka}),
     {},
     HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER),
     "",
     false,
     Hindi},
    // 0x95 0x5C and 0x83 0x5C: both end in the byte of a backslash.
    {"Cp932_TrailBytesOfABackslash", 932, {L"C:\\\u8868\u30bd"}, {}, S_OK, "C:\\\x95\x5c\x83\x5c\\keltmpxx.dll"},
    {"Cp932_JapaneseFolders", 932, {L"C:\\\u65e5\u672c\u8a9e"}, {}, S_OK, "C:\\\x93\xfa\x96\x7b\x8c\xea\\keltmpxx.dll"},
    {"Cp932_BestFitLookAlike",
     932,
     {L"C:\\Pr\u00fcfung", L"C:\\Pr\u00fcfung\\\u65e5\u672c\u8a9e"},
     {L"C:\\Prufung", L"C:\\Prufung\\\u65e5\u672c\u8a9e"},
     NoTranslation,
     ""},
    // 168 UTF-16 units, 318 bytes in code page 932: a path the code page
    // spells, too long for the 8-bit name. The "k" puts a double-byte
    // character across byte 259, where GetModuleFileNameA stops without an
    // error (one byte earlier, it fills the buffer and reports the cut).
    {"Cp932_SpellablePathTooLongForAnsi",
     932,
     Nested(L"C:", {Nichi, L"k" + Hon}),
     {},
     HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER),
     ""},
    // The same first 259 bytes, in a path of 320 UTF-16 units: more than even
    // the UTF-16 name's MAX_PATH buffer holds, so too long as well.
    {"Cp932_PathOfMoreThanMaxPathUnits",
     932,
     Nested(L"\\\\?\\C:", {Nichi, L"k" + Hon, Nichi, Hon}),
     {},
     HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER),
     ""},
};

class RegistrationFromPath : public Registration, public testing::WithParamInterface<ModulePathCase> {};

// SetFileApisToOEM for the life of a case, and back to ANSI after it.
class OemFileApis {
public:
    explicit OemFileApis(bool wanted) : set(wanted) {
        if (set) SetFileApisToOEM();
    }
    ~OemFileApis() {
        if (set) SetFileApisToANSI();
    }
    OemFileApis(const OemFileApis&) = delete;
    OemFileApis& operator=(const OemFileApis&) = delete;

private:
    bool set;
};

// The calling thread's locale for the life of a case, and back after it.
class ThreadLocale {
public:
    explicit ThreadLocale(LCID wanted) : previous(GetThreadLocale()), set(wanted != 0) {
        if (set) {
            EXPECT_TRUE(SetThreadLocale(wanted));
        }
    }
    ~ThreadLocale() {
        if (set) SetThreadLocale(previous);
    }
    ThreadLocale(const ThreadLocale&) = delete;
    ThreadLocale& operator=(const ThreadLocale&) = delete;

private:
    LCID previous;
    bool set;
};

// The vendors register first, as always; on a refused path the class and
// its type library are not written, and unregistering refuses it the same way,
// also when the class is registered from a plain path: its entries stay.
TEST_P(RegistrationFromPath, IsRegisteredOnlyWhereTheCodePageSpellsThePath) {
    const ModulePathCase& where = GetParam();
    if (!RunsUnderCodePage(where.codePage)) GTEST_SKIP() << "a case of code page " << where.codePage;
    InstallBoth();
    ServerCopy copy(serverPath, where.folders);
    std::unique_ptr<ServerCopy> decoy;
    if (!where.decoyFolders.empty()) decoy = std::make_unique<ServerCopy>(serverPath, where.decoyFolders);

    LoadedLibrary server(copy.path);
    ASSERT_TRUE(server.IsLoaded()) << std::hex << server.LoadResult();
    OemFileApis fileApis(where.oemFileApis);
    ThreadLocale locale(where.threadLocale);
    EXPECT_HRESULT_EQ(server.CallEntryPoint("DllRegisterServer"), where.expected);
    for (SampleVendor vendor : kVendors) ExpectVendorCalls(vendor, 1, 0);
    if (SUCCEEDED(where.expected)) {
        ExpectClassRegistered(where.registeredAs);
        ExpectTypeLibraryRegistered(where.registeredAs);
    } else {
        ExpectClassNotRegistered();
        ExpectTypeLibraryNotRegistered();
    }
    EXPECT_HRESULT_EQ(server.CallEntryPoint("DllUnregisterServer"), where.expected);
    ExpectClassNotRegistered();
    ExpectTypeLibraryNotRegistered();
    for (SampleVendor vendor : kVendors) ExpectVendorCalls(vendor, 1, 1);
    if (SUCCEEDED(where.expected)) return;

    // The plain copy is a module of its own, which registers the vendors again.
    LoadedServer plain(serverPath);
    ASSERT_HRESULT_EQ(plain.LoadResult(), S_OK);
    ASSERT_NE(plain.Module(), server.Get());
    ASSERT_HRESULT_EQ(plain.Register(), S_OK);
    EXPECT_HRESULT_EQ(server.CallEntryPoint("DllUnregisterServer"), where.expected);
    ExpectClassRegistered(serverPath);
    ExpectTypeLibraryRegistered(serverPath);
    ASSERT_HRESULT_EQ(plain.Unregister(), S_OK);
    ExpectClassNotRegistered();
    for (SampleVendor vendor : kVendors) ExpectVendorCalls(vendor, 2, 2);
}

INSTANTIATE_TEST_SUITE_P(ModulePath, RegistrationFromPath, testing::ValuesIn(kModulePathCases),
                         [](const testing::TestParamInfo<ModulePathCase>& info) { return info.param.name; });

// A display driver package's copy runs from the package's folder in the
// driver store, named after its INF, the architecture and a hash; the
// registration names that copy, and the vendor libraries still come from
// the system directory.
TEST_F(Registration, Regsvr32RegistersACopyInADriverStoreFolderThere) {
    ServerCopy copy(serverPath, Nested(L"C:\\windows\\system32", {L"DriverStore", L"FileRepository",
                                                                  L"keltmpxx-component.inf_amd64_5d1c7a203e844b6f"}));
    RegisterByRegsvr32CreateAndUnregister(std::string(copy.path.begin(), copy.path.end()));
}

// A copy of the DLL whose TYPELIB resource holds no type library, in a folder
// of its own, so LoadTypeLib fails on the module file.
class ServerWithBrokenTypeLibrary {
public:
    ServerWithBrokenTypeLibrary(const std::string& original, bool withTlbBeside) {
        CreateDirectoryA(directory.c_str(), nullptr);
        EXPECT_TRUE(CopyFileA(original.c_str(), path.c_str(), FALSE));
        std::string tlb = TypeLibraryResource(original);
        EXPECT_FALSE(tlb.empty());

        HANDLE update = BeginUpdateResourceA(path.c_str(), FALSE);
        EXPECT_NE(update, nullptr);
        char junk[] = "not a type library";
        EXPECT_TRUE(UpdateResourceA(update, "TYPELIB", MAKEINTRESOURCEA(1), 0x0409, junk, sizeof junk));
        EXPECT_TRUE(EndUpdateResourceA(update, FALSE));

        if (withTlbBeside) {
            UniqueFileHandle file(CreateFileA(tlbPath.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
            EXPECT_TRUE(file) << "cannot create " << tlbPath << ": error " << GetLastError();
            DWORD written = 0;
            EXPECT_TRUE(WriteFile(file.Get(), tlb.data(), static_cast<DWORD>(tlb.size()), &written, nullptr));
        }
    }
    ~ServerWithBrokenTypeLibrary() {
        DeleteFileA(tlbPath.c_str());
        EXPECT_TRUE(DeleteFileA(path.c_str()));
        EXPECT_TRUE(RemoveDirectoryA(directory.c_str()));
    }

    const std::string directory = "C:\\KelDuvexBrokenTypeLib";
    const std::string path = directory + "\\keltmpxx.dll";
    const std::string tlbPath = directory + "\\keltmpxx.tlb";
};

TEST_F(Registration, TypeLibraryComesFromTheTlbWhenTheModuleOneWillNotLoad) {
    ServerWithBrokenTypeLibrary copy(serverPath, true);
    {
        LoadedServer server(copy.path);
        ASSERT_HRESULT_EQ(server.LoadResult(), S_OK);
        ASSERT_HRESULT_EQ(server.Register(), S_OK);
        ExpectClassRegistered(copy.path);
        ExpectTypeLibraryRegistered(copy.tlbPath);
        ASSERT_HRESULT_EQ(server.Unregister(), S_OK);
        ExpectClassNotRegistered();
        ExpectTypeLibraryNotRegistered();
    }
}

// With a type library in neither place, registration reports LoadTypeLib's
// failure for the .tlb; the class entries that the script wrote before stay.
TEST_F(Registration, TypeLibraryInNeitherPlaceFailsAfterTheScript) {
    ServerWithBrokenTypeLibrary copy(serverPath, false);
    ComPtr<ITypeLib> none;
    std::wstring tlbPath(copy.tlbPath.begin(), copy.tlbPath.end());
    HRESULT missingTlb = LoadTypeLib(tlbPath.c_str(), &none);
    ASSERT_TRUE(FAILED(missingTlb));
    {
        LoadedServer server(copy.path);
        ASSERT_HRESULT_EQ(server.LoadResult(), S_OK);
        EXPECT_HRESULT_EQ(server.Register(), missingTlb);
        ExpectClassRegistered(copy.path);
        ExpectTypeLibraryNotRegistered();
    }
}
// OLE Automation is loaded for the type-library step alone, from the system
// directory, its functions looked up by name; each that cannot be had fails
// the step with the HRESULT of its error, after the script's class entries.
struct RefusedAutomation {
    const char* name;  // "oleaut32.dll" for the load, else the function
    DWORD error;
    bool registering;
};

const RefusedAutomation* refusedAutomation = nullptr;
decltype(&LoadLibraryExA) realLoadLibraryExA = nullptr;
decltype(&GetProcAddress) realGetProcAddress = nullptr;

HMODULE WINAPI RefusingLoadLibraryExA(LPCSTR name, HANDLE file, DWORD flags) {
    if (lstrcmpiA(name, refusedAutomation->name) != 0) return realLoadLibraryExA(name, file, flags);
    EXPECT_EQ(flags, static_cast<DWORD>(LOAD_LIBRARY_SEARCH_SYSTEM32)) << "loaded from elsewhere";
    SetLastError(refusedAutomation->error);
    return nullptr;
}

FARPROC WINAPI RefusingGetProcAddress(HMODULE module, LPCSTR name) {
    if (IS_INTRESOURCE(name) || lstrcmpA(name, refusedAutomation->name) != 0) return realGetProcAddress(module, name);
    SetLastError(refusedAutomation->error);
    return nullptr;
}

class RefusedAutomationStep : public Registration, public testing::WithParamInterface<RefusedAutomation> {};

const RefusedAutomation kRefusedAutomation[] = {
    {"oleaut32.dll", ERROR_MOD_NOT_FOUND, true},     {"LoadTypeLib", ERROR_PROC_NOT_FOUND, true},
    {"RegisterTypeLib", ERROR_PROC_NOT_FOUND, true}, {"SysFreeString", ERROR_INVALID_HANDLE, true},
    {"oleaut32.dll", ERROR_ACCESS_DENIED, false},    {"UnRegisterTypeLib", ERROR_PROC_NOT_FOUND, false},
};

TEST_P(RefusedAutomationStep, IsTheErrorOfTheTypeLibraryStep) {
    const RefusedAutomation& refused = GetParam();
    // Registered by a load of its own: a load that has registered keeps OLE
    // Automation and would not look for it again.
    if (!refused.registering) {
        LoadedServer first(serverPath);
        ASSERT_HRESULT_EQ(first.LoadResult(), S_OK);
        ASSERT_HRESULT_EQ(first.Register(), S_OK);
    }
    LoadedServer server(serverPath);
    ASSERT_HRESULT_EQ(server.LoadResult(), S_OK);
    refusedAutomation = &refused;
    ImportPatch load(server.Module(), "kernel32.dll", "LoadLibraryExA",
                     reinterpret_cast<void*>(RefusingLoadLibraryExA));
    ImportPatch lookUp(server.Module(), "kernel32.dll", "GetProcAddress",
                       reinterpret_cast<void*>(RefusingGetProcAddress));
    ASSERT_TRUE(load.IsApplied() && lookUp.IsApplied());
    realLoadLibraryExA = load.OriginalAs<decltype(&LoadLibraryExA)>();
    realGetProcAddress = lookUp.OriginalAs<decltype(&GetProcAddress)>();
    if (refused.registering) {
        EXPECT_HRESULT_EQ(server.Register(), HRESULT_FROM_WIN32(refused.error));
        ExpectClassRegistered(serverPath);
        ExpectTypeLibraryNotRegistered();
    } else {
        EXPECT_HRESULT_EQ(server.Unregister(), HRESULT_FROM_WIN32(refused.error));
        ExpectClassNotRegistered();
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, RefusedAutomationStep, testing::ValuesIn(kRefusedAutomation),
                         [](const testing::TestParamInfo<RefusedAutomation>& info) {
                             return std::string(info.param.name[0] == 'o' ? "Load" : info.param.name) +
                                    (info.param.registering ? "WhenRegistering" : "WhenUnregistering");
                         });
}  // namespace
