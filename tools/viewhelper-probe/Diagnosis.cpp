// Reading the registration and the files as COM and the loader read them.
#include "Diagnosis.h"

#include <objbase.h>

#include <algorithm>
#include <cwchar>
#include <memory>

#include "DisplayDevices.h"
#include "ExportTable.h"
#include "KelDuvex.h"
#include "TextStrings.h"
#include "UniqueRegKey.h"
#include "VendorTable.h"
#include "Version.h"

namespace {
// The names registration gives the class, as keltmpxx.dll's registry script
// writes them.
constexpr const wchar_t* VersionedProgId = L"KelProxyDuvex.CloneViewHelper.1";
constexpr const wchar_t* VersionIndependentProgId = L"KelProxyDuvex.CloneViewHelper";
// The version resources/KelDuvex.idl gives the library, the one hosts ask
// LoadRegTypeLib for.
constexpr const wchar_t* TypeLibraryVersion = L"1.0";

bool SameVersionKey(const std::wstring& a, const std::wstring& b) {
    return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()), TRUE) ==
           CSTR_EQUAL;
}

// The value as stored, of any type; the text only for the string types.
std::optional<RegistryValue> ReadValue(HKEY key, const wchar_t* valueName) {
    RegistryValue value;
    DWORD size = 0;
    if (RegQueryValueExW(key, valueName, nullptr, &value.type, nullptr, &size) != ERROR_SUCCESS) return std::nullopt;
    if (value.type != REG_SZ && value.type != REG_EXPAND_SZ && value.type != REG_MULTI_SZ) return value;
    std::wstring text(size / sizeof(wchar_t) + 1, L'\0');
    size = static_cast<DWORD>(text.size() * sizeof(wchar_t));
    if (RegQueryValueExW(key, valueName, nullptr, &value.type, reinterpret_cast<BYTE*>(text.data()), &size) !=
        ERROR_SUCCESS) {
        return std::nullopt;
    }
    text.resize(wcsnlen(text.c_str(), text.size()));
    value.text = std::move(text);
    return value;
}

std::wstring Expanded(const std::wstring& text) {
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
    if (!value || (value->type != REG_SZ && value->type != REG_EXPAND_SZ && value->type != REG_MULTI_SZ)) {
        return std::nullopt;
    }
    return value->type == REG_EXPAND_SZ ? Expanded(value->text) : value->text;
}

// The path the loader opens for a registered server path: without the quotes
// around it, and as a full path (forward slashes turned, trailing blanks and
// dots dropped).
std::wstring LoaderPath(std::wstring path) {
    if (path.size() >= 2 && path.front() == L'"' && path.back() == L'"') path = path.substr(1, path.size() - 2);
    if (path.empty()) return path;
    DWORD length = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    std::wstring full(length, L'\0');
    DWORD written = length ? GetFullPathNameW(path.c_str(), length, full.data(), nullptr) : 0;
    if (written == 0 || written >= length) return path;
    full.resize(written);
    return full;
}

std::optional<std::wstring> VersionString(const BYTE* block, const wchar_t* name) {
    struct Translation {
        WORD language;
        WORD codePage;
    };
    Translation* translations = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(block, L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translations), &length) ||
        length < sizeof *translations) {
        return std::nullopt;
    }
    wchar_t query[64];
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
    facts.exists = attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
    if (facts.exists) ReadVersionResource(facts);
    return facts;
}

std::optional<std::wstring> ReadKeyText(HKEY parent, const std::wstring& keyName, const wchar_t* valueName) {
    UniqueRegKey key;
    if (key.Open(parent, keyName.c_str(), KEY_READ) != ERROR_SUCCESS) return std::nullopt;
    return ReadText(key.Get(), valueName);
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

ClassRegistration ReadClassRegistration(const CLSID& clsid) {
    ClassRegistration registration;
    registration.clsid = GuidString(clsid);
    std::wstring classKey = L"CLSID\\" + registration.clsid;
    registration.placement = ReadPlacement(classKey);
    registration.registered32Bit = KeyExists(HKEY_LOCAL_MACHINE, L"Software\\Classes\\Wow6432Node\\" + classKey);
    UniqueRegKey key;
    if (key.Open(HKEY_CLASSES_ROOT, classKey.c_str(), KEY_READ) != ERROR_SUCCESS) return registration;
    registration.keyPresent = true;
    registration.treatAs = ReadKeyText(key.Get(), L"TreatAs", nullptr);
    registration.autoTreatAs = ReadKeyText(key.Get(), L"AutoTreatAs", nullptr);
    UniqueRegKey server;
    if (server.Open(key.Get(), L"InprocServer32", KEY_READ) != ERROR_SUCCESS) return registration;
    registration.registered = true;
    registration.serverValue = ReadValue(server.Get(), nullptr);
    std::optional<std::wstring> path = ReadText(server.Get(), nullptr);
    if (path && !path->empty()) registration.server = DescribeFile(LoaderPath(*path));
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
    return progId;
}

std::vector<std::wstring> Subkeys(HKEY key) {
    std::vector<std::wstring> names;
    wchar_t name[256];
    for (DWORD index = 0, length = 256;
         RegEnumKeyExW(key, index, name, &length, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
         ++index, length = 256) {
        names.emplace_back(name, length);
    }
    return names;
}

std::optional<FileFacts> ReadTypeLibraryFile(HKEY library, const std::wstring& version, const wchar_t* platform) {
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
            registration.version = std::move(version);
        } else {
            registration.otherVersions.push_back(std::move(version));
        }
    }
    if (!registration.version) return registration;
    registration.win64 = ReadTypeLibraryFile(library.Get(), *registration.version, L"win64");
    registration.win32 = ReadTypeLibraryFile(library.Get(), *registration.version, L"win32");
    registration.file = registration.win64 ? registration.win64 : registration.win32;
    return registration;
}

std::wstring SystemDirectoryPath(const std::wstring& fileName) {
    wchar_t directory[MAX_PATH];
    UINT length = GetSystemDirectoryW(directory, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return fileName;
    return std::wstring(directory, length) + L"\\" + fileName;
}

// What keltmpxx.dll asks of each vendor library it registers and creates.
constexpr const char* HelperExports[] = {"DllGetClassObject", "DllCanUnloadNow", "DllRegisterServer",
                                         "DllUnregisterServer"};

std::vector<std::wstring> MissingHelperExports(const FileFacts& library) {
    std::vector<std::wstring> missing;
    if (!library.exists) return missing;
    std::optional<std::vector<std::string>> names = ReadExportNames(library.path);
    for (const char* wanted : HelperExports) {
        if (!names || std::find(names->begin(), names->end(), wanted) == names->end()) {
            missing.push_back(WidenAcpString(wanted));
        }
    }
    return missing;
}

FileFacts BesideProbe(const wchar_t* fileName) {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) return DescribeFile(fileName);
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
        vendor.missingExports = MissingHelperExports(vendor.systemLibrary);
        int bits = vendor.systemLibrary.exists ? ImageBitsOf(vendor.systemLibrary.path) : 0;
        vendor.imageKind = bits == 64 ? ImageKind::Image64 : bits == 32 ? ImageKind::Image32 : ImageKind::NotImage;
        vendor.helperClass = ReadClassRegistration(row.helperClsid);
        diagnosis.vendors.push_back(std::move(vendor));
    }
    diagnosis.besideProbe = BesideProbe(L"keltmpxx.dll");
    diagnosis.probeVersion = WidenAcpString(KELTMPXX_VERSION_DOTTED);
    return diagnosis;
}

std::array<std::reference_wrapper<const ProgIdRegistration>, 2> ProgIdsOf(const Diagnosis& diagnosis) {
    return {std::cref(diagnosis.versionedProgId), std::cref(diagnosis.independentProgId)};
}

std::optional<std::vector<unsigned>> VersionParts(const std::wstring& version) {
    std::vector<unsigned> parts;
    unsigned part = 0;
    bool digits = false;
    for (wchar_t c : version + L".") {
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
