// The shared part of the findings: adding one, the copy fixes register, the
// checks of a class key that the proxy's class and the vendors' share, and
// the wording of evidence and fixes.
#include "tools/viewhelper-probe/FindingList.h"

#include <cwchar>
#include <cwctype>

#include "tools/viewhelper-probe/HResultText.h"

namespace FindingChecks {
namespace {
std::wstring FolderOf(const std::wstring& path) {
    size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

// "nvmdi.inf_amd64_0123" for a file of a driver store package, else empty.
std::wstring DriverStorePackage(const std::wstring& path) {
    static constexpr wchar_t Marker[] = L"\\driverstore\\filerepository\\";
    std::wstring lower = path;
    for (wchar_t& c : lower) c = static_cast<wchar_t>(towlower(c));
    size_t at = lower.find(Marker);
    if (at == std::wstring::npos) return {};
    size_t start = at + wcslen(Marker);
    size_t end = path.find(L'\\', start);
    return end == std::wstring::npos ? std::wstring() : path.substr(start, end - start);
}

// A value or path longer than a line of the report is cut, its length shown,
// so that one stored value cannot bury the rest.
constexpr size_t LongestShown = 300;
std::wstring Shortened(const std::wstring& text) {
    if (text.size() <= LongestShown) return text;
    return text.substr(0, LongestShown / 2) + L"... (" + std::to_wstring(text.size()) + L" characters) ..." +
           text.substr(text.size() - LongestShown / 3);
}
}  // namespace

bool SameText(const std::wstring& a, const std::wstring& b) {
    return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()), TRUE) ==
           CSTR_EQUAL;
}

std::wstring Quoted(const std::wstring& text) {
    return L"\"" + text + L"\"";
}

std::wstring FileName(const std::wstring& path) {
    size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

// "0x80070005 (Access is denied.)": a Win32 error or an HRESULT as the system
// words it.
std::wstring SystemAnswer(LONG code) {
    HRESULT hr = code < 0 ? static_cast<HRESULT>(code) : HRESULT_FROM_WIN32(static_cast<DWORD>(code));
    std::wstring text = HResultHex(hr);
    if (const wchar_t* name = HResultName(hr)) text += std::wstring(L" ") + name;
    std::wstring message = HResultMessage(hr);
    return message.empty() ? text : text + L" (" + message + L")";
}

// What is wrong with a file that is there but no whole 64-bit image.
std::wstring ImageProblem(const FileFacts& file) {
    const ImageFacts& image = file.image;
    if (image.bits == 32) return L"it is a 32-bit one";
    if (image.bits == 0) {
        return image.fileSize == 0 ? L"the file is empty" : L"the file holds no program image at all";
    }
    return L"the file is cut short: " + std::to_wstring(image.fileSize) + L" bytes of the " +
           std::to_wstring(image.neededSize) + L" its headers describe";
}

// The command that registers the COM server file at `path`.
std::wstring Regsvr32(const std::wstring& path) {
    return L"regsvr32 " + Quoted(path);
}

// A key under the machine's classes, where registration writes, removed with
// everything below it.
std::wstring RegDelete(const std::wstring& classesKey) {
    return L"reg delete " + Quoted(ClassesRoot + classesKey) + L" /f";
}

std::wstring TypeName(DWORD type) {
    switch (type) {
    case REG_SZ:
        return L"REG_SZ";
    case REG_EXPAND_SZ:
        return L"REG_EXPAND_SZ";
    case REG_MULTI_SZ:
        return L"REG_MULTI_SZ";
    case REG_DWORD:
        return L"REG_DWORD";
    case REG_BINARY:
        return L"REG_BINARY";
    case REG_QWORD:
        return L"REG_QWORD";
    default:
        return L"type " + std::to_wstring(type);
    }
}

bool IsStringType(DWORD type) {
    return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ;
}

// `HKCR\...\InprocServer32 = "C:\x\keltmpxx.dll " (REG_SZ)`: quoted, so that a
// blank or a quote in the value shows.
std::wstring ValueEvidence(const std::wstring& label, const RegistryValue& value) {
    if (!IsStringType(value.type)) return label + L" is a " + TypeName(value.type) + L" value";
    return label + L" = " + Quoted(Shortened(value.text)) + L" (" + TypeName(value.type) + L")";
}

std::wstring FileEvidence(const std::wstring& label, const FileFacts& file) {
    std::wstring path = label + L" " + Quoted(Shortened(file.path));
    if (file.folder) return path + L" (a folder, not a file)";
    if (!file.exists) return path + L" (file missing)";
    if (file.openError) return path + L" (file present, cannot be opened: " + SystemAnswer(*file.openError) + L")";
    return path + L" (file present, version " + file.fileVersion.value_or(L"none") + L")";
}

std::wstring ClassKey(const ClassRegistration& registration) {
    return L"HKCR\\CLSID\\" + registration.clsid;
}

// This release's image under any name; otherwise by its version resource,
// or by its name when it has none.
bool IsProxyFile(const FileFacts& file) {
    if (file.releaseImage) return true;
    if (file.originalFilename) return SameText(*file.originalFilename, ProxyFileName);
    return SameText(FileName(file.path), ProxyFileName);
}

// -1, 0 or 1 as a is older, the same or newer than b; none when either is no
// version.
std::optional<int> CompareVersions(const std::optional<std::wstring>& a, const std::wstring& b) {
    if (!a) return std::nullopt;
    std::optional<std::vector<unsigned>> left = VersionParts(*a);
    std::optional<std::vector<unsigned>> right = VersionParts(b);
    if (!left || !right) return std::nullopt;
    if (*left == *right) return 0;
    return *left < *right ? -1 : 1;
}

FindingList::FindingList(const Diagnosis& diagnosis, const std::vector<DisplayDevice>& devices, HRESULT createHr,
                         std::vector<Finding>& findings)
    : diagnosis(diagnosis),
      devices(devices),
      created(SUCCEEDED(createHr)),
      target(RegistrationTarget()),
      findings(findings) {}

Finding& FindingList::Add(const char* id, Severity severity, FindingScope scope, std::wstring message,
                          std::vector<std::wstring> commands, std::wstring step) {
    Finding finding;
    finding.id = id;
    finding.severity = severity;
    finding.scope = scope;
    finding.message = std::move(message);
    for (const std::wstring& command : commands) {
        finding.fix += (finding.fix.empty() ? L"" : L" && ") + command;
    }
    if (commands.empty()) finding.fix = std::move(step);
    finding.commands = std::move(commands);
    findings.push_back(std::move(finding));
    return findings.back();
}

Finding& FindingList::AddRegistering(const char* id, Severity severity, FindingScope scope, std::wstring message) {
    if (target) return Add(id, severity, scope, std::move(message), {Regsvr32(target->path)});
    return Add(id, severity, scope, std::move(message), {}, UnknownCopyStep());
}

// The one copy of keltmpxx.dll that every fix by registering names, so
// that the fixes of one report never undo each other: the registered
// copy when it is this release, else this release's copy beside the
// probe; a newer release where no copy of this one is known; never an
// older one.
//
// A copy of this release counts only when it is this release's image
// (a damaged or modified one is never registered), and no copy counts
// that the loader cannot load: unreadable, not a whole image, or at a
// path past the loader's limit.
const FileFacts* FindingList::RegistrationTarget() const {
    const std::optional<FileFacts>& server = diagnosis.proxyClass.server;
    const FileFacts* registered = server && Registrable(*server) ? &*server : nullptr;
    const FileFacts* beside = Registrable(diagnosis.besideProbe) ? &diagnosis.besideProbe : nullptr;
    for (int wanted : {0, 1}) {
        for (const FileFacts* copy : {registered, beside}) {
            if (!copy || CompareVersions(copy->fileVersion, diagnosis.probeVersion) != wanted) continue;
            if (wanted == 0 && !copy->releaseImage) continue;
            return copy;
        }
    }
    return nullptr;
}

bool FindingList::Registrable(const FileFacts& copy) {
    return copy.exists && !copy.openError && copy.image.whole && copy.path.size() < MAX_PATH && IsProxyFile(copy);
}

// Where the probe knows no copy to register, one spelling of the step.
std::wstring FindingList::UnknownCopyStep() const {
    return L"regsvr32 \"<folder>\\keltmpxx.dll\", <folder> being where keltmpxx.dll " + diagnosis.probeVersion +
           L" is to stay (the probe knows no copy of it on this machine: neither the registered file nor one "
           L"beside the probe is this release)";
}

bool FindingList::NothingRegistered() const {
    const ClassRegistration& proxy = diagnosis.proxyClass;
    if (proxy.keyPresent || proxy.registered32Bit || diagnosis.typeLibrary.registered) return false;
    for (const ProgIdRegistration& progId : ProgIdsOf(diagnosis)) {
        if (progId.registered) return false;
    }
    return true;
}

// A key the probe may not read: what is behind it is unknown, not
// missing, and registering cannot mend it (regsvr32 is refused the same
// key, and its undo pass then takes the ProgIDs as well).
void FindingList::CheckUnreadable(const ClassRegistration& registration, FindingScope scope,
                                  std::optional<UINT32> row) {
    std::wstring answer = SystemAnswer(*registration.readError);
    Finding& finding =
        Add(row ? "vendor.classKeyUnreadable" : "class.keyUnreadable", Severity::Error, scope,
            L"the key " + registration.unreadableKey + L" cannot be read (" + answer +
                L"): hosts, which read it as COM does, cannot create the class",
            {},
            L"give Administrators, SYSTEM and Users read access to " + registration.unreadableKey +
                L" again (regedit: the key's Permissions..., remove the Deny entry or allow Read), then run the "
                L"probe again; do not run regsvr32 before that: it is refused the same key");
    finding.evidence = {L"opening " + registration.unreadableKey + L" for reading: " + answer};
    AffectRow(finding, row);
}

void FindingList::CheckTreatAs(const ClassRegistration& registration, FindingScope scope, std::optional<UINT32> row) {
    std::wstring key = ClassKey(registration);
    std::wstring classesKey = L"CLSID\\" + registration.clsid;
    if (registration.treatAs) {
        // COM takes a class emulating itself for no emulation at all.
        bool self = SameText(*registration.treatAs, registration.clsid);
        const char* id = self ? (row ? "vendor.classTreatAsSelf" : "class.treatAsSelf")
                              : (row ? "vendor.classTreatAs" : "class.treatAs");
        Finding& finding = Add(id, self ? Severity::Warning : Severity::Error, scope,
                               self ? L"the class's TreatAs names the class itself: COM creates it as usual, but "
                                      L"the key is not what registration writes"
                                    : L"COM hands every creation of the class to the class TreatAs names, "
                                      L"whatever InprocServer32 says",
                               {RegDelete(classesKey + L"\\TreatAs")});
        finding.evidence = {key + L"\\TreatAs = " + Quoted(*registration.treatAs)};
        AffectRow(finding, row);
    }
    if (registration.autoTreatAs && !row) {
        Add("class.autoTreatAs", Severity::Warning, scope,
            L"an AutoTreatAs key is set: the next reset of the class's emulation redirects it to that class",
            {RegDelete(classesKey + L"\\AutoTreatAs")})
            .evidence = {key + L"\\AutoTreatAs = " + Quoted(*registration.autoTreatAs)};
    }
}

void FindingList::AffectRow(Finding& finding, std::optional<UINT32> row) {
    if (!row) return;
    finding.vendorRow = row;
    for (const DisplayDevice& device : devices) {
        if (device.vendorRow == *row) finding.devices.push_back(device.index);
    }
}

// The vendor's own package is what puts its library and class in place;
// a file of the driver store is never copied or moved by hand.
std::wstring FindingList::VendorPackageStep(const VendorDiagnosis& vendor, const std::wstring& path) const {
    std::wstring package = DriverStorePackage(path);
    if (!package.empty()) {
        return L"repair or reinstall the vendor's display driver package " + package + L" (its driver store folder " +
               FolderOf(path) +
               L"): install the vendor's display driver again, or find the package's published "
               L"name (oemNN.inf) with `pnputil /enum-drivers` and run `pnputil /add-driver oemNN.inf /install`; "
               L"do not copy " +
               vendor.library + L" anywhere by hand";
    }
    return L"repair or reinstall the vendor's display driver package, which installs " + vendor.library +
           L" and registers its class; do not copy the file in by hand";
}
}  // namespace FindingChecks
