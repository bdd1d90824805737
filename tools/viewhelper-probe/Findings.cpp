// Each check of the diagnosis, with its evidence and the fix that mends it.
#include "Findings.h"

#include <algorithm>
#include <cwchar>
#include <cwctype>

#include "HResultText.h"

namespace {
constexpr const wchar_t* ProxyFileName = L"keltmpxx.dll";
constexpr const wchar_t* ClassesRoot = L"HKLM\\Software\\Classes\\";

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

std::wstring FolderOf(const std::wstring& path) {
    size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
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

// A value or path longer than a line of the report is cut, its length shown,
// so that one stored value cannot bury the rest.
constexpr size_t LongestShown = 300;
std::wstring Shortened(const std::wstring& text) {
    if (text.size() <= LongestShown) return text;
    return text.substr(0, LongestShown / 2) + L"... (" + std::to_wstring(text.size()) + L" characters) ..." +
           text.substr(text.size() - LongestShown / 3);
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

// "{5D1C7A20-3E84-4B6F-9A12-C47E0B93D6F1}" exactly: what CLSIDFromString
// takes; a blank before or after, or a missing brace, is CO_E_CLASSSTRING.
bool IsGuidText(const std::wstring& text) {
    if (text.size() != 38 || text.front() != L'{' || text.back() != L'}') return false;
    for (size_t i = 1; i < 37; ++i) {
        bool dash = i == 9 || i == 14 || i == 19 || i == 24;
        if (dash ? text[i] != L'-' : !iswxdigit(text[i])) return false;
    }
    return true;
}

std::wstring SystemDirectory() {
    wchar_t directory[MAX_PATH];
    UINT length = GetSystemDirectoryW(directory, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return L"C:\\Windows\\System32";
    return std::wstring(directory, length);
}

class FindingList {
public:
    FindingList(const Diagnosis& diagnosis, const std::vector<DisplayDevice>& devices, HRESULT createHr)
        : diagnosis(diagnosis), devices(devices), created(SUCCEEDED(createHr)), target(RegistrationTarget()) {}

    std::vector<Finding> Collect(const std::optional<WorkerCrash>& crash) {
        if (crash) CheckCrash(*crash);
        CheckClass();
        // A machine without any of the registration is one without the
        // product: that is one finding, not one for each part missing.
        if (!NothingRegistered()) {
            CheckProgIds();
            CheckTypeLibrary();
        }
        for (const VendorDiagnosis& vendor : diagnosis.vendors) CheckVendor(vendor);
        return std::move(findings);
    }

private:
    Finding& Add(const char* id, Severity severity, FindingScope scope, std::wstring message,
                 std::vector<std::wstring> commands, std::wstring step = {}) {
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

    Finding& AddRegistering(const char* id, Severity severity, FindingScope scope, std::wstring message) {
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
    const FileFacts* RegistrationTarget() const {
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

    static bool Registrable(const FileFacts& copy) {
        return copy.exists && !copy.openError && copy.image.whole && copy.path.size() < MAX_PATH && IsProxyFile(copy);
    }

    // Where the probe knows no copy to register, one spelling of the step.
    std::wstring UnknownCopyStep() const {
        return L"regsvr32 \"<folder>\\keltmpxx.dll\", <folder> being where keltmpxx.dll " + diagnosis.probeVersion +
               L" is to stay (the probe knows no copy of it on this machine: neither the registered file nor one "
               L"beside the probe is this release)";
    }

    bool NothingRegistered() const {
        const ClassRegistration& proxy = diagnosis.proxyClass;
        if (proxy.keyPresent || proxy.registered32Bit || diagnosis.typeLibrary.registered) return false;
        for (const ProgIdRegistration& progId : ProgIdsOf(diagnosis)) {
            if (progId.registered) return false;
        }
        return true;
    }

    // TreatAs first: it decides which class COM creates at all, and its fix
    // has to run before a registration that would remove it anyway.
    void CheckClass() {
        const ClassRegistration& proxy = diagnosis.proxyClass;
        std::wstring key = ClassKey(proxy);
        if (proxy.readError) {
            CheckUnreadable(proxy, FindingScope::Class, std::nullopt);
            return;
        }
        CheckTreatAs(proxy, FindingScope::Class, std::nullopt);
        if (!proxy.keyPresent) {
            CheckUnregistered(proxy);
        } else if (!proxy.registered) {
            AddRegistering("class.incomplete", Severity::Error, FindingScope::Class,
                           L"the class key is written only in part: COM finds no server file to load")
                .evidence = {key + L" has no InprocServer32 key"};
        } else if (!proxy.serverValue || (IsStringType(proxy.serverValue->type) && !proxy.server)) {
            AddRegistering("class.incomplete", Severity::Error, FindingScope::Class,
                           L"the class key is written only in part: COM finds no server file to load")
                .evidence = {proxy.serverValue
                                 ? ValueEvidence(key + L"\\InprocServer32 default value", *proxy.serverValue) +
                                       L", an empty path"
                                 : key + L"\\InprocServer32 has no default value (the server's path)"};
        } else if (!IsStringType(proxy.serverValue->type)) {
            // COM reads a REG_BINARY holding the path as UTF-16; where the
            // probe's creation worked, it did so here.
            AddRegistering("class.serverValueType", created ? Severity::Warning : Severity::Error, FindingScope::Class,
                           created ? L"the server path is not stored as the REG_SZ registration writes: COM read it "
                                     L"here, but not every reader of the registry does"
                                   : L"the server path is not stored as text, so COM reads no path from it")
                .evidence = {ValueEvidence(key + L"\\InprocServer32 default value", *proxy.serverValue)};
        } else {
            CheckServer(*proxy.serverValue, *proxy.server);
        }
        if (proxy.registered) CheckThreadingModel(proxy);
        CheckPlacement(proxy);
    }

    // A key the probe may not read: what is behind it is unknown, not
    // missing, and registering cannot mend it (regsvr32 is refused the same
    // key, and its undo pass then takes the ProgIDs as well).
    void CheckUnreadable(const ClassRegistration& registration, FindingScope scope, std::optional<UINT32> row) {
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

    void CheckUnregistered(const ClassRegistration& proxy) {
        std::wstring key = ClassKey(proxy);
        if (!proxy.registered32Bit) {
            Finding& finding = AddRegistering("class.notRegistered", Severity::Error, FindingScope::Class,
                                              L"the CloneViewHelper class is not registered, so no host can create it");
            finding.evidence = {key + L" is missing"};
            if (NothingRegistered()) finding.evidence.push_back(L"its ProgIDs and type library are missing too");
            return;
        }
        // What a 32-bit regsvr32 writes: the 64-bit one of the system
        // directory writes the view 64-bit hosts read.
        std::wstring regsvr32 = Quoted(SystemDirectory() + L"\\regsvr32.exe");
        std::wstring message =
            L"the class is registered only in the 32-bit view (as a 32-bit regsvr32 writes it): 64-bit hosts, "
            L"which load keltmpxx.dll, find no class";
        std::vector<std::wstring> evidence = {key + L" is missing", std::wstring(ClassesRoot) +
                                                                        L"Wow6432Node\\CLSID\\" + proxy.clsid +
                                                                        L" is there"};
        if (target) {
            Add("class.registered32BitOnly", Severity::Error, FindingScope::Class, message,
                {regsvr32 + L" " + Quoted(target->path)})
                .evidence = evidence;
        } else {
            Add("class.registered32BitOnly", Severity::Error, FindingScope::Class, message, {},
                L"with the 64-bit " + regsvr32 + L": " + UnknownCopyStep())
                .evidence = evidence;
        }
    }

    void CheckServer(const RegistryValue& value, const FileFacts& server) {
        std::wstring key = ClassKey(diagnosis.proxyClass) + L"\\InprocServer32";
        std::wstring stored = ValueEvidence(key + L" default value", value);
        // Works here or not, each form has its finding; an error only when the
        // probe's own creation failed.
        Severity formSeverity = created ? Severity::Warning : Severity::Error;
        if (value.type == REG_MULTI_SZ || (value.type == REG_SZ && value.text.find(L'%') != std::wstring::npos)) {
            AddRegistering("class.serverValueType", formSeverity, FindingScope::Class,
                           value.type == REG_MULTI_SZ
                               ? L"the server path is stored as REG_MULTI_SZ, not as the REG_SZ registration writes"
                               : L"the server path holds a %variable% but is stored as REG_SZ, which COM does not "
                                 L"expand: it looks for a file of that very name")
                .evidence = {stored,
                             server.exists || !diagnosis.proxyClass.expandedServer
                                 ? FileEvidence(L"COM looks for", server)
                                 : FileEvidence(L"expanded, the path names", *diagnosis.proxyClass.expandedServer)};
            return;
        }
        if (!server.exists) {
            CheckServerMissing(stored, server);
            return;
        }
        if (server.openError) {
            Add("class.serverUnreadable", Severity::Error, FindingScope::Class,
                L"the server file is there but cannot be opened for reading (" + SystemAnswer(*server.openError) +
                    L"), so the loader cannot load it either",
                {},
                L"end or reconfigure whatever holds or guards " + server.path +
                    L" (a program with the file open, or the file's permissions), then run the probe again")
                .evidence = {stored, FileEvidence(L"the file:", server)};
            return;
        }
        if (server.path.size() >= MAX_PATH) {
            Finding& finding = Add("class.serverPathTooLong", Severity::Error, FindingScope::Class,
                                   L"the server path is " + std::to_wstring(server.path.size()) +
                                       L" characters long, past the loader's limit of " +
                                       std::to_wstring(MAX_PATH - 1) + L": the file is there, but COM cannot load it",
                                   {});
            finding.evidence = {stored, FileEvidence(L"the file:", server)};
            if (target) {
                finding.commands = {Regsvr32(target->path)};
                finding.fix = finding.commands.front();
            } else {
                finding.fix = L"move keltmpxx.dll " + diagnosis.probeVersion +
                              L" to a folder whose path is shorter and register it there: regsvr32 "
                              L"\"<folder>\\keltmpxx.dll\"";
            }
            return;
        }
        if (!server.image.whole) {
            AddRegistering("class.serverNotImage", Severity::Error, FindingScope::Class,
                           L"the server file is not a whole 64-bit image (" + ImageProblem(server) +
                               L"): the loader refuses it")
                .evidence = {stored, FileEvidence(L"the file:", server)};
            return;
        }
        if (value.type == REG_SZ && value.text != server.path) {
            AddRegistering("class.serverPathForm", formSeverity, FindingScope::Class,
                           L"the server path is written in a form the loader has to mend (quotes, a blank at the end, "
                           L"forward slashes or a relative path): not every host reads it so")
                .evidence = {stored, FileEvidence(L"the loader opens", server)};
        }
        if (!IsProxyFile(server)) {
            AddRegistering("class.serverNotProxy", Severity::Error, FindingScope::Class,
                           L"the class is registered to " + FileName(server.path) +
                               L", which is not keltmpxx.dll: hosts get whatever that file serves")
                .evidence = {stored, FileEvidence(L"the file:", server),
                             L"its version resource names " + server.originalFilename.value_or(L"no file")};
            return;
        }
        CheckServerVersion(stored, server);
    }

    void CheckServerMissing(const std::wstring& stored, const FileFacts& server) {
        std::vector<std::wstring> evidence = {stored, FileEvidence(L"the file:", server)};
        const TypeLibraryRegistration& library = diagnosis.typeLibrary;
        if (library.file && SameFile(*library.file, server)) {
            evidence.push_back(L"the type library is registered to the same file");
        }
        if (target) {
            AddRegistering("class.serverMissing", Severity::Error, FindingScope::Class,
                           L"the registered server file is not there, so creating the class fails")
                .evidence = evidence;
            return;
        }
        // Nothing to register: what an uninstall that deleted the file before
        // unregistering it leaves behind, which no regsvr32 /u can remove.
        std::vector<std::wstring> commands = {RegDelete(L"CLSID\\" + diagnosis.proxyClass.clsid)};
        for (const ProgIdRegistration& progId : ProgIdsOf(diagnosis)) {
            if (progId.registered) commands.push_back(RegDelete(progId.name));
        }
        if (library.registered) commands.push_back(RegDelete(L"TypeLib\\" + library.libid));
        Add("class.serverMissing", Severity::Error, FindingScope::Class,
            L"the registered server file is not there, so creating the class fails; no copy of keltmpxx.dll is "
            L"known to the probe: if it was uninstalled, the fix removes the registration left behind (to keep it "
            L"instead, put keltmpxx.dll back at that path and register it)",
            commands)
            .evidence = evidence;
    }

    void CheckServerVersion(const std::wstring& stored, const FileFacts& server) {
        std::optional<int> order = CompareVersions(server.fileVersion, diagnosis.probeVersion);
        std::vector<std::wstring> evidence = {stored, FileEvidence(L"the file:", server),
                                              L"probe version " + diagnosis.probeVersion};
        if (order == 0 && !server.releaseImage) {
            evidence.push_back(L"its Authenticode digest is not the one of release " + diagnosis.probeVersion +
                               L"'s keltmpxx.dll");
            if (target && !SameFile(*target, server)) {
                AddRegistering("class.serverModified", Severity::Error, FindingScope::Class,
                               L"the registered keltmpxx.dll carries this release's version but not its image: it "
                               L"is damaged or modified")
                    .evidence = evidence;
            } else {
                Add("class.serverModified", Severity::Error, FindingScope::Class,
                    L"the registered keltmpxx.dll carries this release's version but not its image: it is damaged or "
                    L"modified",
                    {},
                    L"replace " + server.path + L" with keltmpxx.dll from the package of release " +
                        diagnosis.probeVersion + L", then regsvr32 " + Quoted(server.path))
                    .evidence = evidence;
            }
            return;
        }
        if (order == 1) {
            Add("class.serverNewer", Severity::Warning, FindingScope::Class,
                L"hosts load keltmpxx.dll version " + *server.fileVersion + L", newer than this probe's release " +
                    diagnosis.probeVersion + L": the probe may not know what that release needs",
                {}, L"none on this machine: check it with the probe of release " + *server.fileVersion)
                .evidence = evidence;
            return;
        }
        if (order != 0) {
            std::wstring message = L"hosts load keltmpxx.dll version " + server.fileVersion.value_or(L"none") +
                                   L", not this release's " + diagnosis.probeVersion;
            if (target && !SameFile(*target, server)) {
                AddRegistering("class.serverVersionDiffers", Severity::Error, FindingScope::Class, message).evidence =
                    evidence;
            } else {
                Add("class.serverVersionDiffers", Severity::Error, FindingScope::Class, message, {}, UnknownCopyStep())
                    .evidence = evidence;
            }
            return;
        }
        // The same release beside the probe, as in the unpacked release
        // folder, is no finding; another release there is not what hosts use.
        const FileFacts& beside = diagnosis.besideProbe;
        if (beside.exists && !SameFile(beside, server) &&
            CompareVersions(beside.fileVersion, *server.fileVersion) != 0) {
            Add("class.notServerBesideProbe", Severity::Warning, FindingScope::Class,
                L"the keltmpxx.dll beside the probe is another release than the registered one, which hosts load", {},
                L"none for hosts: they load the registered copy; the copy beside the probe is not used (delete it if "
                L"it is not a download you keep)")
                .evidence = {stored, FileEvidence(L"the file:", server), FileEvidence(L"beside the probe:", beside)};
        }
    }

    void CheckThreadingModel(const ClassRegistration& proxy) {
        std::wstring label = ClassKey(proxy) + L"\\InprocServer32 ThreadingModel";
        const std::optional<RegistryValue>& value = proxy.threadingModelValue;
        if (value && value->type != REG_SZ) {
            AddRegistering("class.threadingModelType", Severity::Error, FindingScope::Class,
                           L"ThreadingModel is stored as " + TypeName(value->type) +
                               L", and COM reads it only as REG_SZ: it takes the class for single-threaded, and a host "
                               L"in another apartment cannot get IViewHelper (E_NOINTERFACE)")
                .evidence = {ValueEvidence(label, *value)};
            return;
        }
        if (proxy.threadingModel && SameText(*proxy.threadingModel, L"Both")) return;
        AddRegistering("class.threadingModel", Severity::Error, FindingScope::Class,
                       L"the class is not registered for both apartment kinds: a host in the other kind cannot get "
                       L"IViewHelper (E_NOINTERFACE), since the interface has no proxy to marshal it; registering "
                       L"writes Both")
            .evidence = {value ? ValueEvidence(label, *value) : label + L" is missing"};
    }

    void CheckTreatAs(const ClassRegistration& registration, FindingScope scope, std::optional<UINT32> row) {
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

    void CheckPlacement(const ClassRegistration& proxy) {
        const ClassPlacement& placement = proxy.placement;
        if (!placement.user) return;
        std::wstring userKey = L"HKCU\\Software\\Classes\\CLSID\\" + proxy.clsid;
        std::wstring machineKey = L"HKLM\\Software\\Classes\\CLSID\\" + proxy.clsid;
        std::vector<std::wstring> evidence = {
            userKey + L"\\InprocServer32 = " + (placement.userServer ? Quoted(*placement.userServer) : L"(none)"),
            placement.machine ? machineKey + L"\\InprocServer32 = " +
                                    (placement.machineServer ? Quoted(*placement.machineServer) : L"(none)")
                              : machineKey + L" is missing"};
        std::vector<std::wstring> commands = {L"reg delete " + Quoted(userKey) + L" /f"};
        if (!placement.machine && target) commands.push_back(Regsvr32(target->path));
        std::wstring step;
        if (!placement.machine && !target) {
            commands.clear();
            step = L"reg delete " + Quoted(userKey) + L" /f, then, from an administrator's prompt, " +
                   UnknownCopyStep();
        }
        bool differ = placement.machine &&
                      !SameText(placement.userServer.value_or(L""), placement.machineServer.value_or(L""));
        if (differ) {
            Add("class.perUserShadowsMachine", Severity::Error, FindingScope::Class,
                L"a per-user registration names another server than the machine-wide one: a host running as this "
                L"user sees the per-user one first and loads its file",
                commands, step)
                .evidence = evidence;
            return;
        }
        Add("class.perUserRegistration", Severity::Warning, FindingScope::Class,
            placement.machine ? L"the class is registered both per user and machine-wide: a host running as this "
                                L"user sees the per-user one first"
                              : L"the class is registered for this user only: other users and services find no class",
            commands, step)
            .evidence = evidence;
    }

    void CheckProgIds() {
        for (const ProgIdRegistration& progId : ProgIdsOf(diagnosis)) {
            std::wstring key = L"HKCR\\" + progId.name;
            if (!progId.registered) {
                AddRegistering(progId.versionIndependent ? "progId.missing" : "progId.versionedMissing",
                               Severity::Error, FindingScope::ProgId,
                               L"the ProgID " + progId.name +
                                   L" is not registered: a host that creates the class by that name fails")
                    .evidence = {key + L" is missing"};
                continue;
            }
            CheckProgIdClass(progId);
            if (progId.curVer && !progId.curVerTargetPresent) CheckCurVer(progId);
            if (progId.curVerTargetClsid && IsGuidText(*progId.curVerTargetClsid) &&
                !SameText(*progId.curVerTargetClsid, diagnosis.proxyClass.clsid)) {
                // Registration writes no CurVer: removing it is the mend.
                Add("progId.curVerOtherClass", Severity::Warning, FindingScope::ProgId,
                    L"the ProgID " + progId.name + L"'s CurVer names " + *progId.curVer +
                        L", a ProgID of another class: a host that follows CurVer creates that class",
                    {RegDelete(progId.name + L"\\CurVer")})
                    .evidence = {L"HKCR\\" + progId.name + L"\\CurVer = " + Quoted(*progId.curVer),
                                 L"HKCR\\" + *progId.curVer + L"\\CLSID = " + Quoted(*progId.curVerTargetClsid),
                                 L"the class is " + diagnosis.proxyClass.clsid};
            }
        }
    }

    void CheckProgIdClass(const ProgIdRegistration& progId) {
        std::wstring key = L"HKCR\\" + progId.name + L"\\CLSID";
        if (!progId.clsid || progId.clsid->empty()) {
            AddRegistering("progId.noClsid", Severity::Error, FindingScope::ProgId,
                           L"the ProgID " + progId.name +
                               L" names no class: a host that creates the class by that name gets CO_E_CLASSSTRING")
                .evidence = {progId.clsidKey ? key + L" has no class in its default value" : key + L" is missing"};
        } else if (!IsGuidText(*progId.clsid)) {
            AddRegistering("progId.clsidMalformed", Severity::Error, FindingScope::ProgId,
                           L"the ProgID " + progId.name +
                               L"'s CLSID is not a class ID as COM reads one (a blank, a brace or a digit wrong): a "
                               L"host that creates the class by that name gets CO_E_CLASSSTRING")
                .evidence = {key + L" = " + Quoted(*progId.clsid)};
        } else if (!SameText(*progId.clsid, diagnosis.proxyClass.clsid)) {
            AddRegistering("progId.wrongClass", Severity::Error, FindingScope::ProgId,
                           L"the ProgID " + progId.name +
                               L" names another class: a host that creates by name gets that class")
                .evidence = {key + L" = " + Quoted(*progId.clsid), L"the class is " + diagnosis.proxyClass.clsid};
        }
    }

    // A CurVer that names the versioned ProgID, missing, is that ProgID's own
    // finding; one that names any other missing key only registry tools can
    // remove.
    void CheckCurVer(const ProgIdRegistration& progId) {
        for (const ProgIdRegistration& other : ProgIdsOf(diagnosis)) {
            if (&other != &progId && SameText(other.name, *progId.curVer)) return;
        }
        Add("progId.curVerMissing", Severity::Warning, FindingScope::ProgId,
            L"the ProgID " + progId.name +
                L"'s CurVer names a ProgID that is not registered: a host that follows CurVer finds no class",
            {RegDelete(progId.name + L"\\CurVer")})
            .evidence = {L"HKCR\\" + progId.name + L"\\CurVer = " + Quoted(*progId.curVer),
                         L"HKCR\\" + *progId.curVer + L" is missing"};
    }

    void CheckTypeLibrary() {
        const TypeLibraryRegistration& library = diagnosis.typeLibrary;
        std::wstring key = L"HKCR\\TypeLib\\" + library.libid;
        if (!library.registered || !library.version) {
            std::vector<std::wstring> evidence = {key + (library.registered ? L"\\" + library.hostVersion : L"") +
                                                  L" is missing"};
            for (const std::wstring& other : library.otherVersions) {
                evidence.push_back(key + L"\\" + other + L" is there, but hosts load version " + library.hostVersion);
            }
            AddRegistering("typeLibrary.notRegistered", Severity::Error, FindingScope::TypeLibrary,
                           L"the type library version " + library.hostVersion +
                               L" is not registered: a host that reads IViewHelper's type information fails")
                .evidence = evidence;
            return;
        }
        std::wstring versionKey = key + L"\\" + *library.version + L"\\0";
        std::vector<std::wstring> evidence;
        for (auto [name, entry] : {std::pair{L"win64", &library.win64}, std::pair{L"win32", &library.win32}}) {
            if (*entry) evidence.push_back(FileEvidence(versionKey + L"\\" + name + L" =", **entry));
        }
        const std::optional<FileFacts>& server = diagnosis.proxyClass.server;
        // A server that is not keltmpxx.dll is the class's finding; the type
        // library cannot be measured against it.
        bool serverThere = server && server->exists && IsProxyFile(*server);
        // A missing server the type library shares is the server's finding.
        if (server && !server->exists && library.file && SameFile(*library.file, *server)) return;
        if (serverThere) evidence.push_back(FileEvidence(L"class server", *server));
        if (library.win64 && (!library.win64->exists || (serverThere && !SameFile(*library.win64, *server)))) {
            CheckStaleWin64(evidence);
            return;
        }
        if (!library.file || !library.file->exists) {
            if (evidence.empty()) evidence.push_back(versionKey + L" has no win64 or win32 entry");
            AddRegistering("typeLibrary.fileMissing", Severity::Error, FindingScope::TypeLibrary,
                           L"the file the type library is registered to is not there")
                .evidence = evidence;
            return;
        }
        if (!serverThere) return;
        if (!SameFile(*library.file, *server)) {
            AddRegistering("typeLibrary.notClassServer", Severity::Error, FindingScope::TypeLibrary,
                           L"the type library is registered to a file that is not the class's server")
                .evidence = evidence;
            return;
        }
        // A 64-bit host reads win64; the other entry, when both are there,
        // must name the same file.
        if (library.win64 && library.win32 && (!library.win32->exists || !SameFile(*library.win32, *library.win64))) {
            AddRegistering("typeLibrary.platformEntryWrong", Severity::Warning, FindingScope::TypeLibrary,
                           L"the type library's win32 entry names another file than its win64 entry")
                .evidence = evidence;
        }
    }

    // Registration writes only the win32 entry, so a stale win64 one, which
    // 64-bit hosts read first, outlives every regsvr32: only deleting it mends
    // it, and registering afterwards where the win32 one is wrong too.
    void CheckStaleWin64(const std::vector<std::wstring>& evidence) {
        const TypeLibraryRegistration& library = diagnosis.typeLibrary;
        const std::optional<FileFacts>& server = diagnosis.proxyClass.server;
        std::vector<std::wstring> commands = {
            RegDelete(L"TypeLib\\" + library.libid + L"\\" + *library.version + L"\\0\\win64")};
        bool win32Serves = library.win32 && library.win32->exists && server && server->exists &&
                           SameFile(*library.win32, *server);
        std::wstring message = L"the type library's win64 entry names " +
                               std::wstring(library.win64->exists ? L"a file that is not the class's server"
                                                                  : L"a missing file") +
                               L": 64-bit hosts read it and never the win32 entry, and registering writes only win32";
        if (!win32Serves && !target) {
            Add("typeLibrary.staleWin64", Severity::Error, FindingScope::TypeLibrary, message, {},
                commands.front() + L", then " + UnknownCopyStep())
                .evidence = evidence;
            return;
        }
        if (!win32Serves) commands.push_back(Regsvr32(target->path));
        Add("typeLibrary.staleWin64", Severity::Error, FindingScope::TypeLibrary, message, commands).evidence =
            evidence;
    }

    void AffectRow(Finding& finding, std::optional<UINT32> row) {
        if (!row) return;
        finding.vendorRow = row;
        for (const DisplayDevice& device : devices) {
            if (device.vendorRow == *row) finding.devices.push_back(device.index);
        }
    }

    Finding& AddVendor(const VendorDiagnosis& vendor, const char* id, std::wstring message,
                       std::vector<std::wstring> commands, std::wstring step = {}) {
        Finding& finding = Add(id, Severity::Error, FindingScope::Vendor, std::move(message), std::move(commands),
                               std::move(step));
        AffectRow(finding, vendor.row);
        return finding;
    }

    void CheckVendor(const VendorDiagnosis& vendor) {
        size_t before = findings.size();
        const ClassRegistration& helper = vendor.helperClass;
        if (helper.readError) {
            CheckUnreadable(helper, FindingScope::Vendor, vendor.row);
            return;
        }
        if (!helper.registered || !helper.server) {
            CheckVendorUnregistered(vendor);
        } else {
            CheckVendorLibrary(vendor);
            if (findings.size() == before) CheckVendorThreadingModel(vendor);
        }
        CheckTreatAs(helper, FindingScope::Vendor, vendor.row);
        if (findings.size() == before) CheckVendorServes(vendor);
        CheckSystemCopy(vendor);
    }

    // The vendor's own package is what puts its library and class in place;
    // a file of the driver store is never copied or moved by hand.
    std::wstring VendorPackageStep(const VendorDiagnosis& vendor, const std::wstring& path) const {
        std::wstring package = DriverStorePackage(path);
        if (!package.empty()) {
            return L"repair or reinstall the vendor's display driver package " + package +
                   L" (its driver store folder " + FolderOf(path) +
                   L"): install the vendor's display driver again, or find the package's published "
                   L"name (oemNN.inf) with `pnputil /enum-drivers` and run `pnputil /add-driver oemNN.inf /install`; "
                   L"do not copy " +
                   vendor.library + L" anywhere by hand";
        }
        return L"repair or reinstall the vendor's display driver package, which installs " + vendor.library +
               L" and registers its class; do not copy the file in by hand";
    }

    void CheckVendorUnregistered(const VendorDiagnosis& vendor) {
        const ClassRegistration& helper = vendor.helperClass;
        const FileFacts& library = vendor.systemLibrary;
        std::vector<std::wstring> commands;
        if (library.exists && !library.openError && library.image.whole && library.image.bits == 64) {
            commands.push_back(Regsvr32(library.path));
        }
        std::wstring key = ClassKey(helper);
        AddVendor(vendor, "vendor.classNotRegistered",
                  L"the class of " + vendor.library + L" is not registered, so keltmpxx.dll cannot create its helper",
                  commands, VendorPackageStep(vendor, library.path))
            .evidence = {!helper.keyPresent  ? key + L" is missing"
                         : helper.registered ? key + L"\\InprocServer32 has no default value"
                                             : key + L" has no InprocServer32 key",
                         FileEvidence(L"system directory:", library)};
    }

    // The file COM loads for the helper class, wherever the vendor put it.
    void CheckVendorLibrary(const VendorDiagnosis& vendor) {
        const FileFacts& library = *vendor.helperClass.server;
        std::wstring step = VendorPackageStep(vendor, library.path);
        std::vector<std::wstring> evidence = {
            FileEvidence(ClassKey(vendor.helperClass) + L"\\InprocServer32 =", library)};
        if (!library.exists) {
            AddVendor(vendor, "vendor.libraryMissing",
                      L"the file the class of " + vendor.library +
                          L" is registered to is not there, so COM cannot "
                          L"load the helper",
                      {}, step)
                .evidence = evidence;
        } else if (library.openError) {
            AddVendor(vendor, "vendor.libraryUnreadable",
                      L"the file the class of " + vendor.library + L" is registered to cannot be opened (" +
                          SystemAnswer(*library.openError) + L"), so the loader cannot load it either",
                      {},
                      L"end or reconfigure whatever holds or guards " + library.path + L" (" +
                          SystemAnswer(*library.openError) + L"); if it stays so, " + step)
                .evidence = evidence;
        } else if (vendor.imageKind != ImageKind::Image64 || !library.image.whole) {
            AddVendor(vendor, "vendor.libraryNot64Bit",
                      vendor.library + L" is not a whole 64-bit image (" + ImageProblem(library) +
                          L"), so keltmpxx.dll cannot load it",
                      {}, step)
                .evidence = evidence;
        } else if (!vendor.missingExports.empty()) {
            std::wstring missing;
            for (const std::wstring& name : vendor.missingExports) missing += (missing.empty() ? L"" : L", ") + name;
            evidence.push_back(L"missing exports: " + missing);
            AddVendor(vendor, "vendor.exportsMissing",
                      vendor.library +
                          L" lacks exports a vendor helper library must have, so it cannot serve or "
                          L"register its class",
                      {}, step)
                .evidence = evidence;
        }
    }

    // regsvr32 keltmpxx.dll registers the system directory's copy for the
    // row, and so points the class back at it: a copy there that differs
    // from the one COM loads is what the next registration would choose.
    void CheckSystemCopy(const VendorDiagnosis& vendor) {
        const std::optional<FileFacts>& served = vendor.helperClass.server;
        const FileFacts& system = vendor.systemLibrary;
        if (!served || !served->exists || !system.exists || SameFile(*served, system)) return;
        if (vendor.systemCopySame) return;
        Add("vendor.systemCopyDiffers", Severity::Warning, FindingScope::Vendor,
            L"the system directory holds another " + vendor.library +
                L" than the one COM loads for the class: "
                L"`regsvr32 keltmpxx.dll` registers the system directory's copy and so points the class back at it",
            {},
            L"none for hosts today; before registering keltmpxx.dll again, remove the stale " + system.path +
                L" the way it came (the package that put it there), or " + VendorPackageStep(vendor, served->path))
            .evidence = {FileEvidence(ClassKey(vendor.helperClass) + L"\\InprocServer32 =", *served),
                         FileEvidence(L"system directory:", system)};
        AffectRow(findings.back(), vendor.row);
    }

    // The proxy object lives in whatever apartment its host has; a helper
    // that cannot live there too is created elsewhere and cannot be handed
    // back, since IViewHelper has no proxy to marshal it.
    void CheckVendorThreadingModel(const VendorDiagnosis& vendor) {
        const ClassRegistration& helper = vendor.helperClass;
        const std::optional<RegistryValue>& value = helper.threadingModelValue;
        if (value && value->type == REG_SZ && SameText(value->text, L"Both")) return;
        std::wstring label = ClassKey(helper) + L"\\InprocServer32 ThreadingModel";
        AddVendor(vendor, "vendor.threadingModel",
                  L"the class of " + vendor.library +
                      L" is not registered for both apartment kinds: keltmpxx.dll, which is, cannot get its helper in "
                      L"the caller's apartment (E_NOINTERFACE)",
                  {Regsvr32(helper.server->path)})
            .evidence = {value ? ValueEvidence(label, *value) : label + L" is missing"};
    }

    // Nothing in the registry or the files is wrong, yet the library gives no
    // class object when asked as keltmpxx.dll asks it.
    void CheckVendorServes(const VendorDiagnosis& vendor) {
        if (!vendor.classObjectHr || SUCCEEDED(*vendor.classObjectHr) || !vendor.helperClass.server ||
            vendor.classObjectCrashed) {
            return;
        }
        HRESULT hr = *vendor.classObjectHr;
        std::wstring answer = hr == CLASS_E_CLASSNOTAVAILABLE ? L"CLASS_E_CLASSNOTAVAILABLE" : HResultHex(hr);
        bool noClass = hr == CLASS_E_CLASSNOTAVAILABLE;
        AddVendor(vendor, noClass ? "vendor.servesNoClass" : "vendor.classObjectFails",
                  noClass ? vendor.library +
                                L" has the exports of a helper library but gives no class object for its helper "
                                L"class (" +
                                answer + L"): it is not the vendor's helper library"
                          : vendor.library + L" fails when asked for its helper class's class object (" + answer +
                                L" " + SystemAnswer(hr) + L"): the vendor's library cannot start its helper",
                  {}, VendorPackageStep(vendor, vendor.helperClass.server->path))
            .evidence = {FileEvidence(ClassKey(vendor.helperClass) + L"\\InprocServer32 =", *vendor.helperClass.server),
                         L"CoGetClassObject(" + vendor.helperClass.clsid + L") = " + answer};
    }

    // Whose code the worker was running when it ended, by the module the
    // exception address lies in: a vendor's library, ours, or another.
    void CheckCrash(const WorkerCrash& crash) {
        std::wstring how = CrashWords(crash);
        std::wstring where = crash.module.empty() ? std::wstring(L"in no module the probe could name")
                                                  : L"in " + crash.module + L" at offset 0x" + Hex(crash.offset);
        std::vector<std::wstring> evidence = {L"step: " + crash.step, L"the worker process " + how};
        if (crash.end == WorkerCrash::End::Exception) evidence.push_back(L"the exception address lies " + where);
        for (const VendorDiagnosis& vendor : diagnosis.vendors) {
            if (!CrashedIn(crash, vendor)) continue;
            const std::wstring& path = vendor.helperClass.server ? vendor.helperClass.server->path : crash.module;
            Finding& finding = Add("vendor.helperCrashed", Severity::Error, FindingScope::Vendor,
                                   vendor.library + L", the vendor's helper library of row " +
                                       std::to_wstring(vendor.row) + L", crashed while the probe was " + crash.step +
                                       L" (" + how + L"): every host that uses the row crashes the same way",
                                   {},
                                   L"the vendor's: report the crash to the display driver's vendor with this report, "
                                   L"and install a newer driver or " +
                                       VendorPackageStep(vendor, path));
            finding.evidence = evidence;
            finding.crash = true;
            AffectRow(finding, vendor.row);
            return;
        }
        bool ours = !crash.module.empty() && SameText(FileName(crash.module), ProxyFileName);
        if (!ours && crash.end == WorkerCrash::End::Exception && diagnosis.proxyClass.server) {
            ours = SameText(crash.module, diagnosis.proxyClass.server->path);
        }
        Finding& finding =
            ours ? Add("class.serverCrashed", Severity::Error, FindingScope::Class,
                       L"keltmpxx.dll crashed while the probe was " + crash.step + L" (" + how +
                           L"): a fault of this release, or a damaged copy",
                       {},
                       L"this release's: report it with this report; meanwhile register a whole copy of release " +
                           diagnosis.probeVersion + L" from its package")
                 : Add("probe.callCrashed", Severity::Error, FindingScope::Class,
                       L"the probe's worker process did not finish: it was " + crash.step + L" and " + how, {},
                       crash.end == WorkerCrash::End::NotStarted
                           ? std::wstring(L"none on the installation: the probe could not start its worker; run it "
                                          L"again, and if it stays so, report it with this report")
                           : L"see which library was running: the vendor helpers' (their display driver's vendor) "
                             L"or keltmpxx.dll (this release); report it with this report");
        finding.evidence = evidence;
        finding.crash = true;
    }

    static std::wstring Hex(ULONGLONG value) {
        wchar_t digits[20];
        swprintf(digits, 20, L"%llX", value);
        return digits;
    }

    static std::wstring CrashWords(const WorkerCrash& crash) {
        switch (crash.end) {
        case WorkerCrash::End::Exception:
            return L"crashed with exception 0x" + Hex(crash.code) +
                   (crash.code == EXCEPTION_ACCESS_VIOLATION ? L" (an access violation)" : L"");
        case WorkerCrash::End::TimedOut:
            return L"did not finish within " + std::to_wstring(crash.code / 1000) + L" seconds and was ended";
        case WorkerCrash::End::NotStarted:
            return L"could not be started: " + SystemAnswer(static_cast<LONG>(crash.code));
        default:
            return L"ended without a word, exit status 0x" + Hex(crash.code);
        }
    }

    // The module is the vendor's library: the file its class is registered
    // to, or, failing that, a file of its name.
    static bool CrashedIn(const WorkerCrash& crash, const VendorDiagnosis& vendor) {
        if (crash.module.empty()) return false;
        if (vendor.helperClass.server && SameText(crash.module, vendor.helperClass.server->path)) return true;
        return SameText(FileName(crash.module), vendor.library);
    }

public:
    // A failed call nothing else explains, grouped by the row it went to.
    void AddHelperFailures(const std::vector<UnexplainedFailure>& failures) {
        std::vector<std::optional<UINT32>> rows;
        for (const UnexplainedFailure& failure : failures) {
            if (std::find(rows.begin(), rows.end(), failure.vendorRow) == rows.end()) rows.push_back(failure.vendorRow);
        }
        for (const std::optional<UINT32>& row : rows) {
            std::vector<std::wstring> evidence;
            for (const UnexplainedFailure& failure : failures) {
                if (failure.vendorRow == row) evidence.push_back(failure.call + L" = " + SystemAnswer(failure.hr));
            }
            evidence.push_back(L"the registry and the files show nothing wrong with keltmpxx.dll or the row's helper");
            const VendorDiagnosis* vendor = nullptr;
            for (const VendorDiagnosis& each : diagnosis.vendors) {
                if (row && each.row == *row) vendor = &each;
            }
            std::wstring who = vendor ? vendor->library + L" (row " + std::to_wstring(*row) + L")"
                                      : std::wstring(L"a vendor helper");
            std::wstring path = vendor && vendor->helperClass.server ? vendor->helperClass.server->path : L"";
            Finding& finding =
                Add("vendor.helperCallFailed", Severity::Error, FindingScope::Vendor,
                    L"the vendor's helper " + who + L" itself answered " + std::to_wstring(evidence.size() - 1) +
                        (evidence.size() == 2 ? L" call" : L" calls") + L" with a failure: hosts get the same answer",
                    {},
                    L"the vendor's: the answer comes from the display driver's helper, not from this installation; "
                    L"report it to the vendor with this report, and " +
                        (vendor ? VendorPackageStep(*vendor, path) : std::wstring(L"update the display driver")));
            finding.evidence = std::move(evidence);
            AffectRow(finding, row);
        }
    }

    std::vector<Finding>& Found() { return findings; }

private:
    const Diagnosis& diagnosis;
    const std::vector<DisplayDevice>& devices;
    bool created;
    const FileFacts* target;
    std::vector<Finding> findings;
};

const Finding* FirstError(const std::vector<Finding>& findings, FindingScope scope, std::optional<UINT32> row) {
    for (const Finding& finding : findings) {
        if (finding.severity != Severity::Error || finding.scope != scope) continue;
        if (!row || finding.vendorRow == row) return &finding;
    }
    return nullptr;
}
}  // namespace

std::vector<Finding> FindingsOf(const Diagnosis& diagnosis, const std::vector<DisplayDevice>& devices, HRESULT createHr,
                                const std::optional<WorkerCrash>& crash) {
    return FindingList(diagnosis, devices, createHr).Collect(crash);
}

void AddHelperFailureFindings(std::vector<Finding>& findings, const Diagnosis& diagnosis,
                              const std::vector<DisplayDevice>& devices,
                              const std::vector<UnexplainedFailure>& failures) {
    if (failures.empty()) return;
    FindingList list(diagnosis, devices, S_OK);
    list.AddHelperFailures(failures);
    for (Finding& finding : list.Found()) findings.push_back(std::move(finding));
}

bool HasErrorFinding(const std::vector<Finding>& findings) {
    return CountFindings(findings, Severity::Error) > 0;
}

int CountFindings(const std::vector<Finding>& findings, Severity severity) {
    int count = 0;
    for (const Finding& finding : findings) count += finding.severity == severity ? 1 : 0;
    return count;
}

const Finding* ExplainCreation(const std::vector<Finding>& findings) {
    return FirstError(findings, FindingScope::Class, std::nullopt);
}

// The device's own vendor first; failing that, a class fault such as TreatAs,
// under which another class answers for the proxy.
const Finding* ExplainDeviceCall(const std::vector<Finding>& findings, UINT32 vendorRow) {
    if (const Finding* finding = FirstError(findings, FindingScope::Vendor, vendorRow)) return finding;
    return FirstError(findings, FindingScope::Class, std::nullopt);
}

const Finding* ExplainConfigurationCall(const std::vector<Finding>& findings) {
    if (const Finding* finding = FirstError(findings, FindingScope::Vendor, std::nullopt)) return finding;
    return FirstError(findings, FindingScope::Class, std::nullopt);
}

const char* SeverityName(Severity severity) {
    return severity == Severity::Error ? "error" : "warning";
}
