#include "Diagnosis.h"

#include <objbase.h>

#include <algorithm>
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

// REG_EXPAND_SZ paths (%SystemRoot%\...) are expanded, as COM expands them
// before loading the server.
std::optional<std::wstring> ReadText(HKEY key, const wchar_t* valueName) {
    DWORD type = 0;
    DWORD size = 0;
    if (RegQueryValueExW(key, valueName, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) return std::nullopt;
    if (type != REG_SZ && type != REG_EXPAND_SZ) return std::nullopt;
    std::wstring text(size / sizeof(wchar_t) + 1, L'\0');
    size = static_cast<DWORD>(text.size() * sizeof(wchar_t));
    if (RegQueryValueExW(key, valueName, nullptr, &type, reinterpret_cast<BYTE*>(text.data()), &size) !=
        ERROR_SUCCESS) {
        return std::nullopt;
    }
    text.resize(wcsnlen(text.c_str(), text.size()));
    if (type == REG_EXPAND_SZ) {
        DWORD length = ExpandEnvironmentStringsW(text.c_str(), nullptr, 0);
        std::wstring expanded(length, L'\0');
        if (length && ExpandEnvironmentStringsW(text.c_str(), expanded.data(), length) == length) {
            expanded.resize(length - 1);
            return expanded;
        }
    }
    return text;
}

std::optional<std::wstring> FileVersion(const std::wstring& path) {
    DWORD ignored = 0;
    DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
    if (size == 0) return std::nullopt;
    auto block = std::make_unique<BYTE[]>(size);
    if (!GetFileVersionInfoW(path.c_str(), 0, size, block.get())) return std::nullopt;
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(block.get(), L"\\", reinterpret_cast<void**>(&fixed), &length) || !fixed ||
        length < sizeof *fixed) {
        return std::nullopt;
    }
    return std::to_wstring(HIWORD(fixed->dwFileVersionMS)) + L"." + std::to_wstring(LOWORD(fixed->dwFileVersionMS)) +
           L"." + std::to_wstring(HIWORD(fixed->dwFileVersionLS)) + L"." +
           std::to_wstring(LOWORD(fixed->dwFileVersionLS));
}

FileFacts DescribeFile(const std::wstring& path) {
    FileFacts facts;
    facts.path = path;
    DWORD attributes = GetFileAttributesW(path.c_str());
    facts.exists = attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
    if (facts.exists) facts.fileVersion = FileVersion(path);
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
    UniqueRegKey key;
    if (key.Open(HKEY_CLASSES_ROOT, classKey.c_str(), KEY_READ) != ERROR_SUCCESS) return registration;
    registration.keyPresent = true;
    registration.treatAs = ReadKeyText(key.Get(), L"TreatAs", nullptr);
    registration.autoTreatAs = ReadKeyText(key.Get(), L"AutoTreatAs", nullptr);
    UniqueRegKey server;
    if (server.Open(key.Get(), L"InprocServer32", KEY_READ) != ERROR_SUCCESS) return registration;
    registration.registered = true;
    if (std::optional<std::wstring> path = ReadText(server.Get(), nullptr)) registration.server = DescribeFile(*path);
    registration.threadingModel = ReadText(server.Get(), L"ThreadingModel");
    return registration;
}

ProgIdRegistration ReadProgId(const wchar_t* name, bool versionIndependent) {
    ProgIdRegistration progId;
    progId.name = name;
    progId.versionIndependent = versionIndependent;
    progId.registered = KeyExists(HKEY_CLASSES_ROOT, progId.name);
    if (progId.registered) progId.clsid = ReadKeyText(HKEY_CLASSES_ROOT, progId.name + L"\\CLSID", nullptr);
    return progId;
}

std::optional<std::wstring> FirstSubkey(HKEY key) {
    wchar_t name[256];
    DWORD length = 256;
    if (RegEnumKeyExW(key, 0, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) return std::nullopt;
    return std::wstring(name, length);
}

std::optional<FileFacts> ReadTypeLibraryFile(HKEY library, const std::wstring& version, const wchar_t* platform) {
    std::optional<std::wstring> path = ReadKeyText(library, version + L"\\0\\" + platform, nullptr);
    if (!path) return std::nullopt;
    return DescribeFile(*path);
}

TypeLibraryRegistration ReadTypeLibraryRegistration(const GUID& libid) {
    TypeLibraryRegistration registration;
    registration.libid = GuidString(libid);
    UniqueRegKey library;
    if (library.Open(HKEY_CLASSES_ROOT, (L"TypeLib\\" + registration.libid).c_str(), KEY_READ) != ERROR_SUCCESS) {
        return registration;
    }
    registration.registered = true;
    registration.version = FirstSubkey(library.Get());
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
    diagnosis.progIds = {ReadProgId(VersionedProgId, false), ReadProgId(VersionIndependentProgId, true)};
    diagnosis.typeLibrary = ReadTypeLibraryRegistration(LIBID_KELDUVEXLib);
    for (const VendorHelperEntry& row : VendorTable) {
        VendorDiagnosis vendor;
        vendor.row = row.rowIndex;
        vendor.library = VendorLibrary(row.rowIndex);
        vendor.systemLibrary = DescribeFile(SystemDirectoryPath(vendor.library));
        vendor.missingExports = MissingHelperExports(vendor.systemLibrary);
        vendor.helperClass = ReadClassRegistration(row.helperClsid);
        diagnosis.vendors.push_back(std::move(vendor));
    }
    diagnosis.besideProbe = BesideProbe(L"keltmpxx.dll");
    diagnosis.probeVersion = WidenAcpString(KELTMPXX_VERSION_DOTTED);
    return diagnosis;
}
