// Reading the registration and the files as COM and the loader read them.
#include "tools/viewhelper-probe/Diagnosis.h"

#include <objbase.h>

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <memory>

#include "tools/viewhelper-probe/DisplayDevices.h"
#include "tools/viewhelper-probe/ImageFile.h"
#include "ReleaseDigest.h"
#include "KelDuvex.h"
#include "hostplatform/TextStrings.h"
#include "platform/UniqueFileHandle.h"
#include "platform/UniqueRegKey.h"
#include "routing/VendorTable.h"
#include "resources/Version.h"

namespace {
// The names registration gives the class, as keltmpxx.dll's registry script
// writes them.
constexpr const wchar_t* VersionedProgId = L"KelProxyDuvex.CloneViewHelper.1";
constexpr const wchar_t* VersionIndependentProgId = L"KelProxyDuvex.CloneViewHelper";
// The version resources/KelDuvex.idl gives the library, the one hosts ask
// LoadRegTypeLib for.
constexpr const wchar_t* TypeLibraryVersion = L"1.0";

// Registry key names ignore case, so version keys are compared the same way. CompareStringOrdinal
// takes explicit lengths and does not depend on the user's locale.
bool SameVersionKey(const std::wstring& a, const std::wstring& b) {
    return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()), TRUE) ==
           CSTR_EQUAL;
}

// The value as stored, of any type; the text only for the string types.
std::optional<RegistryValue> ReadValue(HKEY key, const wchar_t* valueName) {
    RegistryValue value;
    DWORD size = 0;
    // This first call fetches only the type and the byte count. A missing value ends here with
    // none, while a value of a non-string type still comes back below with its type and empty
    // text.
    if (RegQueryValueExW(key, valueName, nullptr, &value.type, nullptr, &size) != ERROR_SUCCESS) return std::nullopt;
    if (value.type != REG_SZ && value.type != REG_EXPAND_SZ && value.type != REG_MULTI_SZ) return value;
    // Registry strings may be stored without a terminating NUL, so the buffer gets one zero
    // character more than the data: 10 bytes give 6 characters.
    std::wstring text(size / sizeof(wchar_t) + 1, L'\0');
    size = static_cast<DWORD>(text.size() * sizeof(wchar_t));
    // If the value has outgrown the buffer since the size was asked, this call fails and the value
    // is reported as none rather than cut short.
    if (RegQueryValueExW(key, valueName, nullptr, &value.type, reinterpret_cast<BYTE*>(text.data()), &size) !=
        ERROR_SUCCESS) {
        return std::nullopt;
    }
    // Cuts at the first NUL, which drops the terminator and leaves just the first string of a
    // REG_MULTI_SZ. The bound covers data that fills the whole buffer without a NUL.
    text.resize(wcsnlen(text.c_str(), text.size()));
    value.text = std::move(text);
    return value;
}

// A REG_BINARY value holding a UTF-16 path with its terminator, which COM
// reads as the path; none when the bytes are no such text.
std::optional<std::wstring> ReadBinaryText(HKEY key) {
    DWORD type = 0;
    DWORD size = 0;
    if (RegQueryValueExW(key, nullptr, nullptr, &type, nullptr, &size) != ERROR_SUCCESS || type != REG_BINARY ||
        size < sizeof(wchar_t) * 2 || size % sizeof(wchar_t)) {
        return std::nullopt;
    }
    std::wstring text(size / sizeof(wchar_t), L'\0');
    if (RegQueryValueExW(key, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(text.data()), &size) != ERROR_SUCCESS ||
        text.back() != L'\0') {
        return std::nullopt;
    }
    text.resize(wcsnlen(text.c_str(), text.size()));
    return text;
}

std::wstring Expanded(const std::wstring& text) {
    // The returned length counts the terminating NUL, hence the resize to length - 1 below. If
    // either call fails, or the second reports another length, the text comes back unexpanded.
    DWORD length = ExpandEnvironmentStringsW(text.c_str(), nullptr, 0);
    std::wstring expanded(length, L'\0');
    if (length && ExpandEnvironmentStringsW(text.c_str(), expanded.data(), length) == length) {
        expanded.resize(length - 1);
        return expanded;
    }
    return text;
}

// A string value as COM reads it: a REG_EXPAND_SZ expanded, a REG_SZ as it is
// (so a %variable% in one stays unexpanded), the first string of a
// REG_MULTI_SZ; no text for other types.
std::optional<std::wstring> ReadText(HKEY key, const wchar_t* valueName) {
    std::optional<RegistryValue> value = ReadValue(key, valueName);
    // ReadValue also returns values of non-string types with empty text, so the type is tested
    // again here. Otherwise a REG_DWORD would look like an empty string.
    if (!value || (value->type != REG_SZ && value->type != REG_EXPAND_SZ && value->type != REG_MULTI_SZ)) {
        return std::nullopt;
    }
    return value->type == REG_EXPAND_SZ ? Expanded(value->text) : value->text;
}

bool IsBareName(const std::wstring& path) {
    return path.find_first_of(L"\\/:") == std::wstring::npos;
}

std::wstring WindowsFolder(UINT (*ask)(LPWSTR, UINT)) {
    wchar_t folder[MAX_PATH];
    UINT length = ask(folder, MAX_PATH);
    return length && length < MAX_PATH ? std::wstring(folder, length) : std::wstring();
}

UINT WindowsSystemFolder16(LPWSTR buffer, UINT size) {
    UINT length = GetWindowsDirectoryW(buffer, size);
    if (length == 0 || length + 7 >= size) return 0;
    wcscpy(buffer + length, L"\\System");
    return length + 7;
}

// Where the loader looks for a bare file name on behalf of a host, leaving
// out the two places that are the host's own (its folder and its current
// folder): the system directory, the 16-bit system directory, the Windows
// directory, then each folder of PATH.
std::vector<std::wstring> HostSearchFolders() {
    std::vector<std::wstring> folders = {WindowsFolder(GetSystemDirectoryW), WindowsFolder(WindowsSystemFolder16),
                                         WindowsFolder(GetWindowsDirectoryW)};
    DWORD length = GetEnvironmentVariableW(L"PATH", nullptr, 0);
    std::wstring path(length, L'\0');
    if (length && GetEnvironmentVariableW(L"PATH", path.data(), length) == length - 1) {
        path.resize(length - 1);
        for (size_t start = 0; start <= path.size();) {
            size_t end = std::min(path.find(L';', start), path.size());
            if (end > start) folders.push_back(path.substr(start, end - start));
            start = end + 1;
        }
    }
    return folders;
}

std::wstring FullPath(const std::wstring& path) {
    DWORD length = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    std::wstring full(length, L'\0');
    DWORD written = length ? GetFullPathNameW(path.c_str(), length, full.data(), nullptr) : 0;
    if (written == 0 || written >= length) return path;
    full.resize(written);
    return full;
}

// The path the loader opens for a registered server path: without the quotes
// around it, and as a full path (forward slashes turned, trailing blanks and
// dots dropped); a bare name as found in the first folder a host's search
// finds it in, or, where no folder has it, in the system directory (so that
// the probe's own working folder never decides).
std::wstring LoaderPath(std::wstring path) {
    if (path.size() >= 2 && path.front() == L'"' && path.back() == L'"') path = path.substr(1, path.size() - 2);
    if (path.empty()) return path;
    if (IsBareName(path)) {
        std::vector<std::wstring> folders = HostSearchFolders();
        for (const std::wstring& folder : folders) {
            std::wstring candidate = FullPath(folder + L"\\" + path);
            DWORD attributes = GetFileAttributesW(candidate.c_str());
            if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY)) return candidate;
        }
        return FullPath(folders.front() + L"\\" + path);
    }
    return FullPath(path);
}

std::optional<std::wstring> VersionString(const BYTE* block, const wchar_t* name) {
    struct Translation {
        WORD language;
        WORD codePage;
    };
    Translation* translations = nullptr;
    UINT length = 0;
    // Only the first language and code page pair of the resource is used. The length test makes
    // sure one whole pair is there before it is read.
    if (!VerQueryValueW(block, L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translations), &length) ||
        length < sizeof *translations) {
        return std::nullopt;
    }
    wchar_t query[64];
    // Language 0x0409 with code page 0x04B0 gives \StringFileInfo\040904b0\OriginalFilename. The
    // fixed part takes 25 characters, so a name of up to 38 fits in the 64 with its NUL.
    swprintf(query, 64, L"\\StringFileInfo\\%04x%04x\\%ls", translations->language, translations->codePage, name);
    wchar_t* text = nullptr;
    if (!VerQueryValueW(block, query, reinterpret_cast<void**>(&text), &length) || !text || length == 0) {
        return std::nullopt;
    }
    return std::wstring(text, wcsnlen(text, length));
}

void ReadVersionResource(FileFacts& facts) {
    DWORD ignored = 0;
    DWORD size = GetFileVersionInfoSizeW(facts.path.c_str(), &ignored);
    if (size == 0) return;
    auto block = std::make_unique<BYTE[]>(size);
    if (!GetFileVersionInfoW(facts.path.c_str(), 0, size, block.get())) return;
    // Read before the fixed block, so a resource whose fixed information is missing still yields
    // its OriginalFilename.
    facts.originalFilename = VersionString(block.get(), L"OriginalFilename");
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(block.get(), L"\\", reinterpret_cast<void**>(&fixed), &length) || !fixed ||
        length < sizeof *fixed) {
        return;
    }
    facts.fileVersion =
        std::to_wstring(HIWORD(fixed->dwFileVersionMS)) + L"." + std::to_wstring(LOWORD(fixed->dwFileVersionMS)) +
        L"." + std::to_wstring(HIWORD(fixed->dwFileVersionLS)) + L"." + std::to_wstring(LOWORD(fixed->dwFileVersionLS));
}

FileFacts DescribeFile(const std::wstring& path) {
    FileFacts facts;
    facts.path = path;
    DWORD attributes = path.empty() ? INVALID_FILE_ATTRIBUTES : GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return facts;
    facts.folder = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    facts.exists = !facts.folder;
    if (facts.folder) return facts;
    ImageFile file(path);
    if (!file.IsOpen()) {
        facts.openError = file.OpenError();
        return facts;
    }
    facts.identity = file.Identity();
    facts.image = file.Facts();
    ReadVersionResource(facts);
    return facts;
}

// A copy of keltmpxx.dll weighed against the release's own image.
void WeighAgainstRelease(FileFacts& facts) {
    if (!facts.exists || facts.openError) return;
    ImageFile file(facts.path);
    std::optional<std::string> digest = file.AuthenticodeDigest();
    facts.digestTaken = digest.has_value();
    facts.releaseImage = digest && *digest == ReleaseImageDigest;
}

// None covers a missing key, a missing value and a value that is no string; callers that must tell
// these apart also use KeyExists or ReadValue. A null valueName reads the key's default value.
std::optional<std::wstring> ReadKeyText(HKEY parent, const std::wstring& keyName, const wchar_t* valueName) {
    UniqueRegKey key;
    if (key.Open(parent, keyName.c_str(), KEY_READ) != ERROR_SUCCESS) return std::nullopt;
    return ReadText(key.Get(), valueName);
}

// Not there, as opposed to there but refused.
bool IsMissing(LONG result) {
    return result == ERROR_FILE_NOT_FOUND || result == ERROR_PATH_NOT_FOUND;
}

bool KeyExists(HKEY parent, const std::wstring& keyName) {
    UniqueRegKey key;
    return key.Open(parent, keyName.c_str(), KEY_READ) == ERROR_SUCCESS;
}

// The class key as each hive holds it, read apart from HKCR's merged view.
ClassPlacement ReadPlacement(const std::wstring& classKey) {
    ClassPlacement placement;
    std::wstring classesKey = L"Software\\Classes\\" + classKey;
    placement.machine = KeyExists(HKEY_LOCAL_MACHINE, classesKey);
    placement.user = KeyExists(HKEY_CURRENT_USER, classesKey);
    std::wstring serverKey = classesKey + L"\\InprocServer32";
    if (placement.machine) placement.machineServer = ReadKeyText(HKEY_LOCAL_MACHINE, serverKey, nullptr);
    if (placement.user) placement.userServer = ReadKeyText(HKEY_CURRENT_USER, serverKey, nullptr);
    return placement;
}

void Refused(ClassRegistration& registration, LONG result, const std::wstring& key) {
    registration.readError = result;
    registration.unreadableKey = key;
}

ClassRegistration ReadClassRegistration(const CLSID& clsid) {
    ClassRegistration registration;
    registration.clsid = GuidString(clsid);
    std::wstring classKey = L"CLSID\\" + registration.clsid;
    registration.placement = ReadPlacement(classKey);
    registration.registered32Bit = KeyExists(HKEY_LOCAL_MACHINE, L"Software\\Classes\\Wow6432Node\\" + classKey);
    UniqueRegKey key;
    LONG opened = key.Open(HKEY_CLASSES_ROOT, classKey.c_str(), KEY_READ);
    if (opened != ERROR_SUCCESS) {
        if (!IsMissing(opened)) Refused(registration, opened, L"HKCR\\" + classKey);
        return registration;
    }
    registration.keyPresent = true;
    registration.treatAs = ReadKeyText(key.Get(), L"TreatAs", nullptr);
    registration.autoTreatAs = ReadKeyText(key.Get(), L"AutoTreatAs", nullptr);
    UniqueRegKey server;
    opened = server.Open(key.Get(), L"InprocServer32", KEY_READ);
    if (opened != ERROR_SUCCESS) {
        if (!IsMissing(opened)) Refused(registration, opened, L"HKCR\\" + classKey + L"\\InprocServer32");
        return registration;
    }
    registration.registered = true;
    registration.serverValue = ReadValue(server.Get(), nullptr);
    std::optional<std::wstring> path = ReadText(server.Get(), nullptr);
    if (!path && registration.serverValue && registration.serverValue->type == REG_BINARY)
        path = ReadBinaryText(server.Get());
    if (path && !path->empty()) {
        registration.server = DescribeFile(LoaderPath(*path));
        registration.serverPathLength = registration.server->path.size();
    }
    if (path && registration.serverValue->type == REG_SZ && path->find(L'%') != std::wstring::npos) {
        registration.expandedServer = DescribeFile(LoaderPath(Expanded(*path)));
    }
    registration.threadingModelValue = ReadValue(server.Get(), L"ThreadingModel");
    registration.threadingModel = ReadText(server.Get(), L"ThreadingModel");
    return registration;
}

ProgIdRegistration ReadProgId(const wchar_t* name, bool versionIndependent) {
    ProgIdRegistration progId;
    progId.name = name;
    progId.versionIndependent = versionIndependent;
    progId.registered = KeyExists(HKEY_CLASSES_ROOT, progId.name);
    if (!progId.registered) return progId;
    progId.clsidKey = KeyExists(HKEY_CLASSES_ROOT, progId.name + L"\\CLSID");
    progId.clsid = ReadKeyText(HKEY_CLASSES_ROOT, progId.name + L"\\CLSID", nullptr);
    progId.curVer = ReadKeyText(HKEY_CLASSES_ROOT, progId.name + L"\\CurVer", nullptr);
    if (progId.curVer)
        progId.curVerTargetPresent = !progId.curVer->empty() && KeyExists(HKEY_CLASSES_ROOT, *progId.curVer);
    if (progId.curVerTargetPresent) {
        progId.curVerTargetClsid = ReadKeyText(HKEY_CLASSES_ROOT, *progId.curVer + L"\\CLSID", nullptr);
    }
    return progId;
}

std::vector<std::wstring> Subkeys(HKEY key) {
    std::vector<std::wstring> names;
    // A key name has at most 255 characters, so 256 hold it with its NUL. RegEnumKeyExW overwrites
    // length with the name's own length, so the loop sets it back to 256 before each further call.
    wchar_t name[256];
    for (DWORD index = 0, length = 256;
         RegEnumKeyExW(key, index, name, &length, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
         ++index, length = 256) {
        names.emplace_back(name, length);
    }
    return names;
}

std::optional<FileFacts> ReadTypeLibraryFile(HKEY library, const std::wstring& version, const wchar_t* platform) {
    // For version 1.0 and win64 this reads the default value of 1.0\0\win64 under the library's
    // key, where 0 is the locale.
    std::optional<std::wstring> path = ReadKeyText(library, version + L"\\0\\" + platform, nullptr);
    if (!path) return std::nullopt;
    return DescribeFile(LoaderPath(*path));
}

TypeLibraryRegistration ReadTypeLibraryRegistration(const GUID& libid) {
    TypeLibraryRegistration registration;
    registration.libid = GuidString(libid);
    registration.hostVersion = TypeLibraryVersion;
    UniqueRegKey library;
    if (library.Open(HKEY_CLASSES_ROOT, (L"TypeLib\\" + registration.libid).c_str(), KEY_READ) != ERROR_SUCCESS) {
        return registration;
    }
    registration.registered = true;
    for (std::wstring& version : Subkeys(library.Get())) {
        if (SameVersionKey(version, registration.hostVersion)) {
            // The name is kept as the registry spells it and then used to open the file entries.
            // If no key matches hostVersion, registered stays true while version and the files
            // stay none.
            registration.version = std::move(version);
        } else {
            registration.otherVersions.push_back(std::move(version));
        }
    }
    if (!registration.version) return registration;
    registration.win64 = ReadTypeLibraryFile(library.Get(), *registration.version, L"win64");
    registration.win32 = ReadTypeLibraryFile(library.Get(), *registration.version, L"win32");
    // The win32 entry is taken only when there is no win64 entry at all; a win64 entry whose file
    // is missing still wins.
    registration.file = registration.win64 ? registration.win64 : registration.win32;
    return registration;
}

std::wstring SystemDirectoryPath(const std::wstring& fileName) {
    wchar_t directory[MAX_PATH];
    UINT length = GetSystemDirectoryW(directory, MAX_PATH);
    // On success the length excludes the NUL, and for a buffer that is too small it is the size
    // needed, so MAX_PATH or more means the directory was not written. The bare file name is then
    // returned.
    if (length == 0 || length >= MAX_PATH) return fileName;
    return std::wstring(directory, length) + L"\\" + fileName;
}

// What keltmpxx.dll asks of each vendor library it registers and creates.
constexpr const char* HelperExports[] = {"DllGetClassObject", "DllCanUnloadNow", "DllRegisterServer",
                                         "DllUnregisterServer"};

std::vector<std::wstring> MissingHelperExports(const FileFacts& library) {
    std::vector<std::wstring> missing;
    if (!library.exists || library.openError) return missing;
    const std::optional<std::vector<std::string>>& names = library.image.exports;
    for (const char* wanted : HelperExports) {
        if (!names || std::find(names->begin(), names->end(), wanted) == names->end()) {
            missing.push_back(WidenAcpString(wanted));
        }
    }
    return missing;
}

// Two readable files of one size compared a block at a time.
bool SameBytes(const FileFacts& a, const FileFacts& b) {
    if (!a.exists || !b.exists || a.openError || b.openError || a.image.fileSize != b.image.fileSize) return false;
    UniqueFileHandle files[2];
    for (int i = 0; i < 2; ++i) {
        files[i].Reset(CreateFileW((i ? b : a).path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!files[i]) return false;
    }
    std::vector<BYTE> blocks[2] = {std::vector<BYTE>(1 << 16), std::vector<BYTE>(1 << 16)};
    for (;;) {
        DWORD read[2] = {};
        for (int i = 0; i < 2; ++i) {
            if (!ReadFile(files[i].Get(), blocks[i].data(), static_cast<DWORD>(blocks[i].size()), &read[i], nullptr)) {
                return false;
            }
        }
        if (read[0] != read[1] || std::memcmp(blocks[0].data(), blocks[1].data(), read[0]) != 0) return false;
        if (read[0] == 0) return true;
    }
}

FileFacts BesideProbe(const wchar_t* fileName) {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) return DescribeFile(fileName);
        // A truncated path returns the buffer size itself, so only a smaller length proves that
        // the whole path fitted. Otherwise the buffer doubles, from 260 to 520 and so on.
        if (length < path.size()) {
            path.resize(length);
            break;
        }
        path.resize(path.size() * 2);
    }
    size_t slash = path.find_last_of(L"\\/");
    return DescribeFile(path.substr(0, slash == std::wstring::npos ? 0 : slash + 1) + fileName);
}
}  // namespace

Diagnosis ReadDiagnosis() {
    Diagnosis diagnosis;
    diagnosis.proxyClass = ReadClassRegistration(CLSID_ViewHelper);
    diagnosis.versionedProgId = ReadProgId(VersionedProgId, false);
    diagnosis.independentProgId = ReadProgId(VersionIndependentProgId, true);
    diagnosis.typeLibrary = ReadTypeLibraryRegistration(LIBID_KELDUVEXLib);
    for (const VendorRoute& row : VendorTable) {
        VendorDiagnosis vendor;
        vendor.row = RowOf(row);
        vendor.library = VendorLibrary(vendor.row);
        vendor.systemLibrary = DescribeFile(SystemDirectoryPath(vendor.library));
        vendor.helperClass = ReadClassRegistration(row.helperClsid);
        // The file COM loads for the helper class, wherever it is.
        if (const std::optional<FileFacts>& served = vendor.helperClass.server) {
            vendor.missingExports = MissingHelperExports(*served);
            int bits = served->image.bits;
            vendor.imageKind = bits == 64 ? ImageKind::Image64 : bits == 32 ? ImageKind::Image32 : ImageKind::NotImage;
            vendor.systemCopySame = SameBytes(*served, vendor.systemLibrary);
        }
        diagnosis.vendors.push_back(std::move(vendor));
    }
    diagnosis.besideProbe = BesideProbe(L"keltmpxx.dll");
    for (std::optional<FileFacts>* copy : {&diagnosis.proxyClass.server, &diagnosis.proxyClass.expandedServer}) {
        if (*copy) WeighAgainstRelease(**copy);
    }
    WeighAgainstRelease(diagnosis.besideProbe);
    diagnosis.probeVersion = WidenAcpString(KELTMPXX_VERSION_DOTTED);
    return diagnosis;
}

bool SameFile(const FileFacts& a, const FileFacts& b) {
    if (a.identity && b.identity) return *a.identity == *b.identity;
    return CompareStringOrdinal(a.path.c_str(), static_cast<int>(a.path.size()), b.path.c_str(),
                                static_cast<int>(b.path.size()), TRUE) == CSTR_EQUAL;
}

// The array refers to members of diagnosis and copies nothing, so it may be used only while that
// object lives.
std::array<std::reference_wrapper<const ProgIdRegistration>, 2> ProgIdsOf(const Diagnosis& diagnosis) {
    return {std::cref(diagnosis.versionedProgId), std::cref(diagnosis.independentProgId)};
}

std::optional<std::vector<unsigned>> VersionParts(const std::wstring& version) {
    std::vector<unsigned> parts;
    unsigned part = 0;
    bool digits = false;
    // The added dot closes the last number like the others. An empty part, as in "1..2" or an
    // empty text, meets a dot without digits and gives none.
    for (wchar_t c : version + L".") {
        // The limit is tested before the multiplication, so a part cannot pass 999999: 99999 may
        // take one more digit, 100000 may not, and the text is then refused.
        if (c >= L'0' && c <= L'9' && part < 100000) {
            part = part * 10 + static_cast<unsigned>(c - L'0');
            digits = true;
        } else if (c == L'.' && digits) {
            parts.push_back(part);
            part = 0;
            digits = false;
        } else {
            return std::nullopt;
        }
    }
    return parts;
}
