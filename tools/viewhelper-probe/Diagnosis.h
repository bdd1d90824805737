// The registration and the files behind the class and the two vendor helpers,
// as the registry and the file system show them. Reading only: nothing here
// writes a key or a file.
#pragma once
#include <windows.h>
#include <optional>
#include <string>
#include <vector>

struct FileFacts {
    std::wstring path;
    bool exists = false;
    std::optional<std::wstring> fileVersion;  // "6.14.11.21"; none without a version resource
};

// HKCR\CLSID\{clsid}: registered when its InprocServer32 key is there.
struct ClassRegistration {
    std::wstring clsid;
    bool registered = false;
    std::optional<FileFacts> server;             // InprocServer32's default value
    std::optional<std::wstring> threadingModel;  // InprocServer32's ThreadingModel
};

// HKCR\TypeLib\{libid}: the first version registered and its 64-bit (or,
// failing that, 32-bit) file under locale 0.
struct TypeLibraryRegistration {
    std::wstring libid;
    bool registered = false;
    std::optional<std::wstring> version;
    std::optional<FileFacts> file;
};

struct VendorDiagnosis {
    UINT32 row = 0;
    std::wstring library;
    FileFacts systemLibrary;  // the library in the system directory, the only place keltmpxx.dll loads it from
    ClassRegistration helperClass;
};

struct Diagnosis {
    ClassRegistration proxyClass;
    TypeLibraryRegistration typeLibrary;
    std::vector<VendorDiagnosis> vendors;  // row 0, then row 1
};

Diagnosis ReadDiagnosis();

// "{5D1C7A20-...}"
std::wstring GuidText(const GUID& guid);
