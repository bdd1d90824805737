// The registration and the files behind the class and the two vendor helpers,
// as the registry and the file system show them. Reading only: nothing here
// writes a key or a file, and no library is loaded to look at it (the vendor
// helpers' class objects, asked for by the run, are the one exception).
#pragma once
#include <windows.h>
#include <array>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tools/viewhelper-probe/ImageFile.h"

// What the loader finds in a file.
enum class ImageKind {
    NotImage,  // missing, empty or no PE image
    Image32,
    Image64,
};

// A file as the loader takes it: path is expanded, without quotes around it,
// and made a full path as Windows makes it (slashes turned, trailing blanks
// and dots dropped); a bare file name is looked for where the loader looks
// for a host (the system directories, the Windows directory, PATH).
struct FileFacts {
    std::wstring path;
    bool exists = false;  // a file, not a folder, is there
    bool folder = false;  // the path names a folder
    // The file is there but the open for reading (as the loader opens it)
    // failed: the system's answer (a sharing violation, access denied).
    std::optional<DWORD> openError;
    std::optional<FileIdentity> identity;          // none when it could not be opened
    ImageFacts image;                              // what its headers say, when it could be opened
    std::optional<std::wstring> fileVersion;       // "6.14.11.21"; none without a version resource
    std::optional<std::wstring> originalFilename;  // the version resource's OriginalFilename
    // Taken only for the copies of keltmpxx.dll the probe weighs: the file's
    // Authenticode digest equals the one of the release the probe was built
    // with.
    bool releaseImage = false;
    bool digestTaken = false;
};

// Whether two facts name one file: by volume and file ID when both could be
// opened, else by the path as the loader makes it.
bool SameFile(const FileFacts& a, const FileFacts& b);

// A registry value as stored: its type and, for the string types, its text
// (the first string of a REG_MULTI_SZ), before any expansion.
struct RegistryValue {
    DWORD type = REG_NONE;
    std::wstring text;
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
    // The open of CLSID\{clsid} or of its InprocServer32 key failed with
    // another answer than "not there" (access denied): that answer, and
    // which key. The parts behind the key are then unknown, not missing.
    std::optional<LONG> readError;
    std::wstring unreadableKey;
    bool keyPresent = false;  // CLSID\{clsid} itself
    bool registered = false;
    std::optional<RegistryValue> serverValue;  // InprocServer32's default value as stored
    std::optional<FileFacts> server;           // the file that value names, as COM reads it
    std::optional<FileFacts> expandedServer;   // for a REG_SZ holding a %variable%: the file expanded it names
    std::optional<RegistryValue> threadingModelValue;
    std::optional<std::wstring> threadingModel;  // InprocServer32's ThreadingModel, when a string
    std::optional<std::wstring> treatAs;         // the TreatAs key's default value
    std::optional<std::wstring> autoTreatAs;     // the AutoTreatAs key's default value
    ClassPlacement placement;
    bool registered32Bit = false;            // HKLM\Software\Classes\Wow6432Node\CLSID\{clsid} is there
    std::optional<size_t> serverPathLength;  // the characters of the path the loader is given
};

// HKCR\<ProgID>: its CLSID subkey's default value, and the CurVer key a
// version-independent ProgID may carry.
struct ProgIdRegistration {
    std::wstring name;
    bool versionIndependent = false;
    bool registered = false;
    bool clsidKey = false;  // the CLSID subkey is there
    std::optional<std::wstring> clsid;
    std::optional<std::wstring> curVer;
    bool curVerTargetPresent = false;               // HKCR\<CurVer> is there
    std::optional<std::wstring> curVerTargetClsid;  // the CLSID that ProgID names
};

// HKCR\TypeLib\{libid}: the version the DLL's type library declares, the one
// hosts ask for, and its files under locale 0. A 64-bit host loads the win64
// entry's file, or failing that the win32 one's: that is file.
struct TypeLibraryRegistration {
    std::wstring libid;
    bool registered = false;
    std::wstring hostVersion;                 // "1.0"
    std::optional<std::wstring> version;      // hostVersion, when its key is there
    std::vector<std::wstring> otherVersions;  // version keys hosts do not load
    std::optional<FileFacts> file;
    std::optional<FileFacts> win32;
    std::optional<FileFacts> win64;
};

struct VendorDiagnosis {
    UINT32 row = 0;
    std::wstring library;
    // The library in the system directory: what `regsvr32 keltmpxx.dll`
    // registers for the row (and so points the class back at); COM loads
    // whatever file the helper class is registered to.
    FileFacts systemLibrary;
    // Of the exports a vendor helper library must have, those the export
    // table of the file COM loads lacks (all of them when it is not a whole
    // 64-bit image); read from the file, not by loading it. Empty when the
    // file is missing or the class names none.
    std::vector<std::wstring> missingExports;
    ImageKind imageKind = ImageKind::NotImage;  // of the file COM loads
    ClassRegistration helperClass;
    // The system directory's copy holds the same bytes as the file COM loads.
    bool systemCopySame = false;
    // CoGetClassObject of the helper class as the probe's own host asked it;
    // none until the run has asked.
    std::optional<HRESULT> classObjectHr;
    bool classObjectCrashed = false;  // the worker never came back from asking
};

struct Diagnosis {
    ClassRegistration proxyClass;
    ProgIdRegistration versionedProgId;    // KelProxyDuvex.CloneViewHelper.1
    ProgIdRegistration independentProgId;  // KelProxyDuvex.CloneViewHelper
    TypeLibraryRegistration typeLibrary;
    std::vector<VendorDiagnosis> vendors;  // row 0, then row 1
    FileFacts besideProbe;                 // keltmpxx.dll in the probe's own folder
    std::wstring probeVersion;             // the probe's, the version its DLL should have
};

Diagnosis ReadDiagnosis();

// The two ProgIDs in the order reports list them: the versioned one first.
std::array<std::reference_wrapper<const ProgIdRegistration>, 2> ProgIdsOf(const Diagnosis& diagnosis);

// A dotted version's numbers, for comparing versions: "6.14.11.21" is
// {6, 14, 11, 21}; text that is no such version gives none.
std::optional<std::vector<unsigned>> VersionParts(const std::wstring& version);
