#include "Diagnosis.h"

#include <objbase.h>

#include <memory>

#include "DisplayDevices.h"
#include "KelDuvex.h"
#include "UniqueRegKey.h"
#include "VendorTable.h"

namespace {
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

ClassRegistration ReadClassRegistration(const CLSID& clsid) {
    ClassRegistration registration;
    registration.clsid = GuidText(clsid);
    std::wstring keyName = L"CLSID\\" + registration.clsid + L"\\InprocServer32";
    UniqueRegKey server;
    if (server.Open(HKEY_CLASSES_ROOT, keyName.c_str(), KEY_READ) != ERROR_SUCCESS) return registration;
    registration.registered = true;
    if (std::optional<std::wstring> path = ReadText(server.Get(), nullptr)) registration.server = DescribeFile(*path);
    registration.threadingModel = ReadText(server.Get(), L"ThreadingModel");
    return registration;
}

std::optional<std::wstring> FirstSubkey(HKEY key) {
    wchar_t name[256];
    DWORD length = 256;
    if (RegEnumKeyExW(key, 0, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) return std::nullopt;
    return std::wstring(name, length);
}

TypeLibraryRegistration ReadTypeLibraryRegistration(const GUID& libid) {
    TypeLibraryRegistration registration;
    registration.libid = GuidText(libid);
    UniqueRegKey library;
    if (library.Open(HKEY_CLASSES_ROOT, (L"TypeLib\\" + registration.libid).c_str(), KEY_READ) != ERROR_SUCCESS) {
        return registration;
    }
    registration.registered = true;
    registration.version = FirstSubkey(library.Get());
    if (!registration.version) return registration;
    for (const wchar_t* platform : {L"win64", L"win32"}) {
        UniqueRegKey file;
        std::wstring name = *registration.version + L"\\0\\" + platform;
        if (file.Open(library.Get(), name.c_str(), KEY_READ) != ERROR_SUCCESS) continue;
        if (std::optional<std::wstring> path = ReadText(file.Get(), nullptr)) {
            registration.file = DescribeFile(*path);
            break;
        }
    }
    return registration;
}

std::wstring SystemDirectoryPath(const std::wstring& fileName) {
    wchar_t directory[MAX_PATH];
    UINT length = GetSystemDirectoryW(directory, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return fileName;
    return std::wstring(directory, length) + L"\\" + fileName;
}
}  // namespace

std::wstring GuidText(const GUID& guid) {
    wchar_t text[40];
    int length = StringFromGUID2(guid, text, 40);
    return std::wstring(text, length > 0 ? static_cast<size_t>(length - 1) : 0);
}

Diagnosis ReadDiagnosis() {
    Diagnosis diagnosis;
    diagnosis.proxyClass = ReadClassRegistration(CLSID_ViewHelper);
    diagnosis.typeLibrary = ReadTypeLibraryRegistration(LIBID_KELDUVEXLib);
    for (const VendorHelperEntry& row : VendorTable) {
        VendorDiagnosis vendor;
        vendor.row = row.rowIndex;
        vendor.library = VendorLibrary(row.rowIndex);
        vendor.systemLibrary = DescribeFile(SystemDirectoryPath(vendor.library));
        vendor.helperClass = ReadClassRegistration(row.helperClsid);
        diagnosis.vendors.push_back(std::move(vendor));
    }
    return diagnosis;
}
