// The DLL file as built: its resources byte for byte and the type library it
// carries.
#include <windows.h>
#include <oleauto.h>
#include <gtest/gtest.h>
#include <wrl/client.h>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/HResultAssertions.h"
#include "KelDuvex.h"
#include "tests/support/LoadedLibrary.h"
#include "tests/support/TestPaths.h"
#include "platform/UniqueBstr.h"
#include "tests/support/VersionBlock.h"
#include "tests/registration/ViewHelperTypeLibrary.h"

using Microsoft::WRL::ComPtr;

namespace {
constexpr WORD EnglishUnitedStates = 0x0409;

// Loads the DLL as data only: its DllMain does not run, its imports stay unresolved.
class DataFile {
public:
    // Null when the file could not be loaded, so the tests assert on it before asking for a
    // resource.
    HMODULE Get() const { return library.Get(); }

    // The resource's bytes in language 0x0409; empty when it is not there.
    std::string Resource(const char* type, const char* name) const {
        HRSRC found = FindResourceExA(Get(), type, name, EnglishUnitedStates);
        if (!found) return {};
        HGLOBAL loaded = LoadResource(Get(), found);
        if (!loaded) return {};
        // The length is passed explicitly because binary resources such as the version block
        // contain zero bytes, at which a plain C string would stop. The bytes are copied, so the
        // result does not depend on the module staying loaded.
        return std::string(static_cast<const char*>(LockResource(loaded)), SizeofResource(Get(), found));
    }

private:
    LoadedLibrary library = LoadedLibrary::BesideTests("keltmpxx.dll", LOAD_LIBRARY_AS_DATAFILE);
};

// One line of the script without its indentation or line end, so the table stays readable while
// the comparison is still exact.
struct ScriptLine {
    int tabs;
    const char* text;
};

// The registry script, line by line; every line ends with CR LF.
const ScriptLine kScript[] = {
    {0, "HKCR"},
    {0, "{"},
    {1, "KelProxyDuvex.CloneViewHelper.1 = s 'CloneViewHelper Class'"},
    {1, "{"},
    {2, "CLSID = s '{5D1C7A20-3E84-4B6F-9A12-C47E0B93D6F1}'"},
    {1, "}"},
    {1, "KelProxyDuvex.CloneViewHelper = s 'CloneViewHelper Class'"},
    {1, "{"},
    {2, "CLSID = s '{5D1C7A20-3E84-4B6F-9A12-C47E0B93D6F1}'"},
    {1, "}"},
    {1, "NoRemove CLSID"},
    {1, "{"},
    {2, "ForceRemove {5D1C7A20-3E84-4B6F-9A12-C47E0B93D6F1} = s 'CloneViewHelper Class'"},
    {2, "{"},
    {3, "ProgID = s 'KelProxyDuvex.CloneViewHelper.1'"},
    {3, "VersionIndependentProgID = s 'KelProxyDuvex.CloneViewHelper'"},
    {3, "InprocServer32 = s '%MODULE%'"},
    {3, "{"},
    {4, "val ThreadingModel = s 'both'"},
    {3, "}"},
    {2, "}"},
    {1, "}"},
    {0, "}"},
};

TEST(ModuleResources, RegistryScriptIsExactBytes) {
    std::string expected;
    // For example, {2, "CLSID = ..."} becomes two tabs, the text, then CR LF. A line with 0 tabs
    // starts directly with its text.
    for (const ScriptLine& line : kScript) expected += std::string(line.tabs, '\t') + line.text + "\r\n";

    DataFile dll;
    ASSERT_NE(dll.Get(), nullptr);
    // Compared as whole text so a failure shows where a tab, space or line end differs.
    EXPECT_EQ(dll.Resource("REGISTRY", MAKEINTRESOURCEA(102)), expected);
}

TEST(ModuleResources, EveryResourceIsEnglishUnitedStates) {
    struct Case {
        const char* type;
        const char* name;
    };
    // String resources are stored in blocks of sixteen, numbered from 1. For ID 100 the block is
    // 100 / 16 + 1 = 7, which also holds ID 101.
    const Case cases[] = {
        {"REGISTRY", MAKEINTRESOURCEA(102)},
        {"TYPELIB", MAKEINTRESOURCEA(1)},
        {RT_STRING, MAKEINTRESOURCEA(100 / 16 + 1)},  // the block of IDs 96 to 111
        {RT_VERSION, MAKEINTRESOURCEA(1)},
    };
    DataFile dll;
    ASSERT_NE(dll.Get(), nullptr);
    for (const Case& c : cases) {
        // A predefined type is a small integer carried in a pointer, so it must be printed as a
        // number; reading it as text would access an invalid address.
        SCOPED_TRACE(IS_INTRESOURCE(c.type) ? std::to_string(reinterpret_cast<ULONG_PTR>(c.type)) : c.type);
        EXPECT_NE(FindResourceExA(dll.Get(), c.type, c.name, EnglishUnitedStates), nullptr);
    }
}

TEST(ModuleResources, StringTableHoldsNameAndClassText) {
    DataFile dll;
    ASSERT_NE(dll.Get(), nullptr);
    char text[64];
    // LoadStringA returns the number of characters copied, or 0 when the string is missing.
    // Stopping there keeps the comparison from reading an unfilled buffer.
    ASSERT_GT(LoadStringA(dll.Get(), 100, text, sizeof text), 0);
    EXPECT_STREQ(text, "KelProxyDuvex");
    ASSERT_GT(LoadStringA(dll.Get(), 101, text, sizeof text), 0);
    EXPECT_STREQ(text, "CloneViewHelper Class");
}

TEST(ModuleResources, VersionBlock) {
    DataFile dll;
    ASSERT_NE(dll.Get(), nullptr);
    std::string block = dll.Resource(RT_VERSION, MAKEINTRESOURCEA(1));
    VersionNode root;
    // The tree is checked only after the whole block has parsed, since the later steps walk its
    // nodes by key and by position.
    ASSERT_TRUE(ParseVersionBlock(reinterpret_cast<const BYTE*>(block.data()), block.size(), root));
    EXPECT_EQ(root.key, L"VS_VERSION_INFO");

    ASSERT_EQ(root.value.size(), sizeof(VS_FIXEDFILEINFO));
    VS_FIXEDFILEINFO fixed;
    // The value is held as plain bytes, so it is copied into a real structure instead of being
    // read through a cast pointer. The size check above guarantees that enough bytes are there.
    std::memcpy(&fixed, root.value.data(), sizeof fixed);
    EXPECT_EQ(fixed.dwSignature, 0xFEEF04BDu);
    // Each half of a version packs two 16-bit numbers: 0x0006000E is 6 and 14, 0x000B0015 is 11
    // and 21. Together they are the 6, 14, 11, 21 of the text entries below, so both places have
    // to change together.
    EXPECT_EQ(fixed.dwFileVersionMS, 0x0006000Eu);
    EXPECT_EQ(fixed.dwFileVersionLS, 0x000B0015u);
    EXPECT_EQ(fixed.dwProductVersionMS, 0x0006000Eu);
    EXPECT_EQ(fixed.dwProductVersionLS, 0x000B0015u);
    EXPECT_EQ(fixed.dwFileFlagsMask, 0x3Fu);
    EXPECT_EQ(fixed.dwFileFlags, 0u);
    // These are the standard values VOS__WINDOWS32 for the system and VFT_DLL for the file type.
    EXPECT_EQ(fixed.dwFileOS, 0x4u);
    EXPECT_EQ(fixed.dwFileType, 0x2u);
    EXPECT_EQ(fixed.dwFileSubtype, 0u);

    const VersionNode* strings = root.Child(L"StringFileInfo");
    ASSERT_NE(strings, nullptr);
    ASSERT_EQ(strings->children.size(), 1u);
    const VersionNode& table = strings->children[0];
    // The key is a language and a code page in hexadecimal: 0409, then 04b0, which is 1200, the
    // number for UTF-16.
    EXPECT_EQ(table.key, L"040904b0");
    // The order of the entries is part of the block; the free texts only need to be there.
    const std::vector<std::pair<std::wstring, const wchar_t*>> entries = {
        {L"Comments", L""},
        {L"CompanyName", nullptr},
        {L"FileDescription", nullptr},
        {L"FileVersion", L"6, 14, 11, 21"},
        {L"LegalCopyright", nullptr},
        {L"InternalName", L"keltmpxx.dll"},
        {L"OriginalFilename", L"keltmpxx.dll"},
        {L"ProductName", nullptr},
        {L"ProductVersion", L"6, 14, 11, 21"},
    };
    // Must stop the test on a mismatch, because the loop below uses one index for both lists.
    ASSERT_EQ(table.children.size(), entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        const VersionNode& entry = table.children[i];
        EXPECT_EQ(entry.key, entries[i].first);
        // A null expectation accepts any text that is not empty. The empty text given for Comments
        // is different: it demands that the entry be there and hold nothing.
        if (entries[i].second) EXPECT_EQ(entry.Text(), entries[i].second) << "entry " << i;
        else EXPECT_FALSE(entry.Text().empty()) << "entry " << i;
    }

    const VersionNode* variables = root.Child(L"VarFileInfo");
    ASSERT_NE(variables, nullptr);
    const VersionNode* translation = variables->Child(L"Translation");
    ASSERT_NE(translation, nullptr);
    // Language 0x0409 with code page 1252, unlike the 1200 in the string block's name.
    EXPECT_EQ(translation->value, (std::vector<BYTE>{0x09, 0x04, 0xE4, 0x04}));
}

TEST(ModuleTypeLibrary, LoadsFromTheModuleFile) {
    std::string path = BinaryPath("keltmpxx.dll");
    ComPtr<ITypeLib> library;
    ASSERT_HRESULT_EQ(LoadTypeLib(std::wstring(path.begin(), path.end()).c_str(), &library), S_OK);

    TLIBATTR* attributes = nullptr;
    ASSERT_HRESULT_EQ(library->GetLibAttr(&attributes), S_OK);
    EXPECT_TRUE(IsEqualGUID(attributes->guid, LIBID_KELDUVEXLib));
    EXPECT_EQ(attributes->wMajorVerNum, 1);
    EXPECT_EQ(attributes->wMinorVerNum, 0);
    EXPECT_EQ(attributes->lcid, 0u);
    EXPECT_EQ(attributes->syskind, SYS_WIN32);
    // widl marks its output as having a disk image; no other flag may be set.
    EXPECT_EQ(attributes->wLibFlags & ~LIBFLAG_FHASDISKIMAGE, 0);
    library->ReleaseTLibAttr(attributes);

    UniqueBstr name, help, helpFile;
    DWORD helpContext = 1;
    ASSERT_HRESULT_EQ(library->GetDocumentation(-1, name.Put(), help.Put(), &helpContext, helpFile.Put()), S_OK);
    EXPECT_STREQ(name.Get(), L"KELDUVEXLib");
    EXPECT_STREQ(help.Get(), L"KelDuvex Proxy 1.0 Type Library");
    EXPECT_EQ(helpFile.Get(), nullptr);  // so registration passes no help directory
    EXPECT_EQ(helpContext, 0u);

    // The coclass and its interface come first, then the stream types that
    // SetConfiguration pulls in, as widl lays them out: ISequentialStream ahead
    // of IStream, and the GUID of tagSTATSTG's clsid as an alias of a record of
    // widl's own naming rather than taken from stdole2.
    const std::vector<std::pair<std::wstring, TYPEKIND>> expected = {
        {L"ViewHelper", TKIND_COCLASS}, {L"IViewHelper", TKIND_INTERFACE}, {L"ISequentialStream", TKIND_INTERFACE},
        {L"IStream", TKIND_INTERFACE},  {L"_LARGE_INTEGER", TKIND_RECORD}, {L"_ULARGE_INTEGER", TKIND_RECORD},
        {L"tagSTATSTG", TKIND_RECORD},  {L"_FILETIME", TKIND_RECORD},      {L"GUID", TKIND_ALIAS},
        {L"__WIDL_", TKIND_RECORD},
    };
    std::vector<std::pair<std::wstring, TYPEKIND>> found;
    for (UINT i = 0; i < library->GetTypeInfoCount(); ++i) {
        UniqueBstr typeName;
        TYPEKIND kind;
        ASSERT_HRESULT_EQ(library->GetDocumentation(i, typeName.Put(), nullptr, nullptr, nullptr), S_OK);
        ASSERT_HRESULT_EQ(library->GetTypeInfoType(i, &kind), S_OK);
        std::wstring text = typeName.Get();
        // The name widl makes up for the unnamed record carries the file's name and a counter.
        if (text.rfind(L"__WIDL_", 0) == 0) text = L"__WIDL_";
        found.emplace_back(text, kind);
    }
    EXPECT_EQ(found, expected);
}

TEST(ModuleTypeLibrary, CoclassAndInterfaces) {
    std::string path = BinaryPath("keltmpxx.dll");
    ComPtr<ITypeLib> library;
    ASSERT_HRESULT_EQ(LoadTypeLib(std::wstring(path.begin(), path.end()).c_str(), &library), S_OK);

    ComPtr<ITypeInfo> coclass;
    ASSERT_HRESULT_EQ(library->GetTypeInfoOfGuid(CLSID_ViewHelper, &coclass), S_OK);
    TYPEATTR* attributes = nullptr;
    ASSERT_HRESULT_EQ(coclass->GetTypeAttr(&attributes), S_OK);
    EXPECT_EQ(attributes->typekind, TKIND_COCLASS);
    EXPECT_EQ(attributes->wTypeFlags, TYPEFLAG_FCANCREATE);
    EXPECT_EQ(attributes->cImplTypes, 1);
    coclass->ReleaseTypeAttr(attributes);
    UniqueBstr help;
    ASSERT_HRESULT_EQ(coclass->GetDocumentation(MEMBERID_NIL, nullptr, help.Put(), nullptr, nullptr), S_OK);
    EXPECT_STREQ(help.Get(), L"ViewHelper Class");
    INT implFlags = 0;
    ASSERT_HRESULT_EQ(coclass->GetImplTypeFlags(0, &implFlags), S_OK);
    EXPECT_EQ(implFlags, IMPLTYPEFLAG_FDEFAULT);
    HREFTYPE reference = 0;
    ASSERT_HRESULT_EQ(coclass->GetRefTypeOfImplType(0, &reference), S_OK);
    ComPtr<ITypeInfo> implemented;
    ASSERT_HRESULT_EQ(coclass->GetRefTypeInfo(reference, &implemented), S_OK);
    ASSERT_HRESULT_EQ(implemented->GetTypeAttr(&attributes), S_OK);
    EXPECT_TRUE(IsEqualGUID(attributes->guid, IID_IViewHelper));
    implemented->ReleaseTypeAttr(attributes);

    ExpectViewHelperInterface(library.Get());

    // The stream interfaces carry the names of their marshalled forms.
    struct StreamCase {
        const wchar_t* name;
        const wchar_t* base;
        std::vector<std::wstring> methods;
    };
    const StreamCase streams[] = {
        {L"IStream",
         L"ISequentialStream",
         {L"RemoteSeek", L"SetSize", L"RemoteCopyTo", L"Commit", L"Revert", L"LockRegion", L"UnlockRegion", L"Stat",
          L"Clone"}},
        {L"ISequentialStream", L"IUnknown", {L"RemoteRead", L"RemoteWrite"}},
    };
    for (const StreamCase& stream : streams) {
        SCOPED_TRACE(testing::Message() << stream.name);
        ComPtr<ITypeInfo> info;
        MEMBERID id = 0;
        USHORT found = 1;
        std::wstring name = stream.name;
        ASSERT_HRESULT_EQ(library->FindName(name.data(), 0, &info, &id, &found), S_OK);
        ASSERT_EQ(found, 1);
        ASSERT_HRESULT_EQ(info->GetTypeAttr(&attributes), S_OK);
        std::vector<std::wstring> methods;
        for (WORD i = 0; i < attributes->cFuncs; ++i) {
            FUNCDESC* function = nullptr;
            ASSERT_HRESULT_EQ(info->GetFuncDesc(i, &function), S_OK);
            UniqueBstr methodName;
            info->GetDocumentation(function->memid, methodName.Put(), nullptr, nullptr, nullptr);
            methods.push_back(methodName ? methodName.Get() : L"");
            info->ReleaseFuncDesc(function);
        }
        info->ReleaseTypeAttr(attributes);
        EXPECT_EQ(methods, stream.methods);

        ASSERT_HRESULT_EQ(info->GetRefTypeOfImplType(0, &reference), S_OK);
        ComPtr<ITypeInfo> base;
        ASSERT_HRESULT_EQ(info->GetRefTypeInfo(reference, &base), S_OK);
        UniqueBstr baseName;
        ASSERT_HRESULT_EQ(base->GetDocumentation(MEMBERID_NIL, baseName.Put(), nullptr, nullptr, nullptr), S_OK);
        EXPECT_STREQ(baseName.Get(), stream.base);
    }
}

}  // namespace
