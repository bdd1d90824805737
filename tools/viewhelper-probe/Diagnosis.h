// The registration and the files behind the class and the two vendor helpers,
// as the registry and the file system show them. Reading only: nothing here
// writes a key or a file, and no library is loaded to look at it.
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

// Which hives hold CLSID\{clsid}: HKLM\Software\Classes (machine-wide) and
// HKCU\Software\Classes (this user only), each with the InprocServer32 path it
// gives. A host that merges the two, as Windows builds HKEY_CLASSES_ROOT for a
// user, sees the per-user one first.
struct ClassPlacement {
    bool machine = false;
    bool user = false;
    std::optional<std::wstring> machineServer;
    std::optional<std::wstring> userServer;
};

// HKCR\CLSID\{clsid}: registered when its InprocServer32 key is there.
struct ClassRegistration {
    std::wstring clsid;
    bool keyPresent = false;  // CLSID\{clsid} itself
    bool registered = false;
    std::optional<FileFacts> server;             // InprocServer32's default value
    std::optional<std::wstring> threadingModel;  // InprocServer32's ThreadingModel
    std::optional<std::wstring> treatAs;         // the TreatAs key's default value
    std::optional<std::wstring> autoTreatAs;     // the AutoTreatAs key's default value
    ClassPlacement placement;
};

// HKCR\<ProgID>: its CLSID subkey's default value.
struct ProgIdRegistration {
    std::wstring name;
    bool versionIndependent = false;
    bool registered = false;
    std::optional<std::wstring> clsid;
};

// HKCR\TypeLib\{libid}: the first version registered and its files under
// locale 0. A 64-bit host loads the win64 entry's file, or failing that the
// win32 one's: that is file.
struct TypeLibraryRegistration {
    std::wstring libid;
    bool registered = false;
    std::optional<std::wstring> version;
    std::optional<FileFacts> file;
    std::optional<FileFacts> win32;
    std::optional<FileFacts> win64;
};

struct VendorDiagnosis {
    UINT32 row = 0;
    std::wstring library;
    FileFacts systemLibrary;  // the library in the system directory, the only place keltmpxx.dll loads it from
    // Of the exports a vendor helper library must have, those its export table
    // lacks (all of them when the file is not a 64-bit image); read from the
    // file, not by loading it. Empty when the file is missing.
    std::vector<std::wstring> missingExports;
    ClassRegistration helperClass;
};

struct Diagnosis {
    ClassRegistration proxyClass;
    std::vector<ProgIdRegistration> progIds;  // the versioned one, then the version-independent one
    TypeLibraryRegistration typeLibrary;
    std::vector<VendorDiagnosis> vendors;  // row 0, then row 1
    FileFacts besideProbe;                 // keltmpxx.dll in the probe's own folder
    std::wstring probeVersion;             // the probe's, the version its DLL should have
};

Diagnosis ReadDiagnosis();
