// Each check of the diagnosis, with its evidence and the fix that mends it.
#include "Findings.h"

#include <cwctype>

#include "HResultText.h"

namespace {
// Turns a diagnosis of registry keys and files into an ordered list of findings with message,
// evidence and fix; the fixes are text that nothing here runs. FindingsOf builds a FindingList,
// whose Collect runs the checks for the class, its ProgIDs and type library, and the vendors. The
// checks append through Add, directly or by AddRegistering or AddVendor, and attach evidence
// through the returned reference before the next append. Fixes that register keltmpxx.dll share
// one target, chosen at construction. ExplainCreation and its siblings then pick the first
// matching error, so the order of the checks decides which one is named.
constexpr const wchar_t* ProxyFileName = L"keltmpxx.dll";
// Ends in a backslash, so that RegDelete and the evidence for the 32-bit view can append a key
// path directly.
constexpr const wchar_t* ClassesRoot = L"HKLM\\Software\\Classes\\";

// Ordinal and without regard to case, as Windows treats file and registry names:
// `C:\X\KELTMPXX.DLL` equals `c:\x\keltmpxx.dll`. Nothing else is evened out, so a forward slash,
// a blank at the end or a short name makes two spellings of one file differ.
bool SameText(const std::wstring& a, const std::wstring& b) {
    return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()), TRUE) ==
           CSTR_EQUAL;
}

// Nothing inside the text is escaped: a registry value that already carries quotes shows them
// doubled, which is what the evidence wants. In commands the quotes keep a path with blanks
// together as one argument.
std::wstring Quoted(const std::wstring& text) {
    return L"\"" + text + L"\"";
}

// Takes either kind of slash. A bare name comes back whole, and a path that ends in a slash gives
// an empty name.
std::wstring FileName(const std::wstring& path) {
    size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

// The result has no slash at its end: `C:\x\a.dll` gives `C:\x`. A bare name has no folder and
// gives empty text.
std::wstring FolderOf(const std::wstring& path) {
    size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

// The command that registers the COM server file at `path`.
std::wstring Regsvr32(const std::wstring& path) {
    // Names regsvr32 without a folder. CheckUnregistered, where it matters which regsvr32 runs,
    // builds its command with the full path instead.
    return L"regsvr32 " + Quoted(path);
}

// A key under the machine's classes, where registration writes, removed with
// everything below it.
std::wstring RegDelete(const std::wstring& classesKey) {
    // /f keeps reg from asking for confirmation, so the command can stand in a chain. The caller
    // passes the key without its root: `CLSID\{...}\TreatAs` becomes `reg delete
    // "HKLM\Software\Classes\CLSID\{...}\TreatAs" /f`.
    return L"reg delete " + Quoted(ClassesRoot + classesKey) + L" /f";
}

// A type outside the list still shows in the evidence, by its number: REG_NONE gives "type 0".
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

// The types whose data can be read as text. CheckClass uses this to tell a value with an empty
// path from one that holds no path at all, and ValueEvidence to decide whether there is text to
// show.
bool IsStringType(DWORD type) {
    return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ;
}

// `HKCR\...\InprocServer32 = "C:\x\keltmpxx.dll " (REG_SZ)`: quoted, so that a
// blank or a quote in the value shows.
std::wstring ValueEvidence(const std::wstring& label, const RegistryValue& value) {
    // Binary or numeric data has no text to quote, so the type alone is the evidence.
    if (!IsStringType(value.type)) return label + L" is a " + TypeName(value.type) + L" value";
    return label + L" = " + Quoted(value.text) + L" (" + TypeName(value.type) + L")";
}

// The label is followed by a blank and nothing more, so callers put their own "=" or colon at its
// end. A present file without a version resource is shown with version "none".
std::wstring FileEvidence(const std::wstring& label, const FileFacts& file) {
    if (!file.exists) return label + L" " + Quoted(file.path) + L" (file missing)";
    return label + L" " + Quoted(file.path) + L" (file present, version " + file.fileVersion.value_or(L"none") + L")";
}

// HKCR is the merged view of the per-user and machine-wide classes, which suits evidence of what a
// host sees. Fixes don't use this spelling: they name HKLM through RegDelete, or HKCU in
// CheckPlacement.
std::wstring ClassKey(const ClassRegistration& registration) {
    return L"HKCR\\CLSID\\" + registration.clsid;
}

// By its version resource, or by its name when it has none.
bool IsProxyFile(const FileFacts& file) {
    // The resource outranks the file name in both directions: a keltmpxx.dll saved under another
    // name still counts, while another library renamed to keltmpxx.dll does not.
    if (file.originalFilename) return SameText(*file.originalFilename, ProxyFileName);
    return SameText(FileName(file.path), ProxyFileName);
}

// -1, 0 or 1 as a is older, the same or newer than b; none when either is no
// version.
std::optional<int> CompareVersions(const std::optional<std::wstring>& a, const std::wstring& b) {
    if (!a) return std::nullopt;
    std::optional<std::vector<unsigned>> left = VersionParts(*a);
    std::optional<std::vector<unsigned>> right = VersionParts(b);
    // Text that is no version gives none, which is not the same as 0. Callers that test for 0 or 1
    // therefore treat an unreadable version as not matching.
    if (!left || !right) return std::nullopt;
    if (*left == *right) return 0;
    // The parts are compared as numbers from the left, so 1.10 is newer than 1.9, which a text
    // comparison would put the other way round. When one list is the start of the other, the
    // shorter counts as older.
    return *left < *right ? -1 : 1;
}

// "{5D1C7A20-3E84-4B6F-9A12-C47E0B93D6F1}" exactly: what CLSIDFromString
// takes; a blank before or after, or a missing brace, is CO_E_CLASSSTRING.
bool IsGuidText(const std::wstring& text) {
    // 38 is two braces, 32 hex digits and four dashes. Testing the length first also keeps front,
    // back and the indexes of the loop within the text.
    if (text.size() != 38 || text.front() != L'{' || text.back() != L'}') return false;
    for (size_t i = 1; i < 37; ++i) {
        // The brace is at 0 and eight digits fill 1 to 8, so the first dash is at 9. Groups of
        // four digits put the others at 14, 19 and 24, and the last twelve digits run from 25 to
        // 36.
        bool dash = i == 9 || i == 14 || i == 19 || i == 24;
        if (dash ? text[i] != L'-' : !iswxdigit(text[i])) return false;
    }
    return true;
}

std::wstring SystemDirectory() {
    wchar_t directory[MAX_PATH];
    UINT length = GetSystemDirectoryW(directory, MAX_PATH);
    // The call returns 0 when it fails and the size it needs when the buffer is too small. In both
    // cases the buffer holds no usable path, so the usual location is taken instead.
    if (length == 0 || length >= MAX_PATH) return L"C:\\Windows\\System32";
    return std::wstring(directory, length);
}

// Serves one diagnosis and one call of Collect. It keeps references to the diagnosis and the
// device list, and a pointer into the diagnosis, so both must outlive it.
class FindingList {
public:
    // Members are initialized in the order of their declaration, not of this list. `diagnosis` has
    // to stay declared before `target`, because RegistrationTarget reads it while the object is
    // still being built.
    FindingList(const Diagnosis& diagnosis, const std::vector<DisplayDevice>& devices, HRESULT createHr)
        : diagnosis(diagnosis), devices(devices), created(SUCCEEDED(createHr)), target(RegistrationTarget()) {}

    // The order of the calls is the order of the report, and FirstError returns the first match in
    // it. Moving a check can therefore change which finding explains a failed call.
    std::vector<Finding> Collect() {
        CheckClass();
        // A machine without any of the registration is one without the
        // product: that is one finding, not one for each part missing.
        if (!NothingRegistered()) {
            CheckProgIds();
            CheckTypeLibrary();
        }
        // Runs even when nothing of the proxy is registered, since the vendor libraries and their
        // classes have their own registration and files.
        for (const VendorDiagnosis& vendor : diagnosis.vendors) CheckVendor(vendor);
        // A member is not moved out implicitly on return, so without std::move the whole list
        // would be copied. Afterwards the member no longer holds the findings, so Collect is not
        // to be called twice.
        return std::move(findings);
    }

private:
    // A finding is mended by commands or by a described step. When a caller passes both, the
    // commands win and the step is dropped; CheckVendorClass relies on this. The returned
    // reference points into `findings` and holds only until the next Add, which may reallocate the
    // vector.
    Finding& Add(const char* id, Severity severity, FindingScope scope, std::wstring message,
                 std::vector<std::wstring> commands, std::wstring step = {}) {
        Finding finding;
        finding.id = id;
        finding.severity = severity;
        finding.scope = scope;
        finding.message = std::move(message);
        for (const std::wstring& command : commands) {
            // Two commands A and B become `A && B`, so a later one runs only when the one before
            // it succeeded. Callers therefore have to pass them in the order they must run.
            finding.fix += (finding.fix.empty() ? L"" : L" && ") + command;
        }
        if (commands.empty()) finding.fix = std::move(step);
        // Moved last, because both the loop and the test for an empty list above still need the
        // commands.
        finding.commands = std::move(commands);
        findings.push_back(std::move(finding));
        return findings.back();
    }

    // Gives a command that can be run when a copy to register is known, and a written step with a
    // placeholder folder when none is. Every finding made here thus names the same file.
    Finding& AddRegistering(const char* id, Severity severity, FindingScope scope, std::wstring message) {
        if (target) return Add(id, severity, scope, std::move(message), {Regsvr32(target->path)});
        return Add(id, severity, scope, std::move(message), {}, UnknownCopyStep());
    }

    // The one copy of keltmpxx.dll that every fix by registering names, so
    // that the fixes of one report never undo each other: the registered
    // copy when it is this release, else this release's copy beside the
    // probe; a newer release where no copy of this one is known; never an
    // older one.
    const FileFacts* RegistrationTarget() const {
        const std::optional<FileFacts>& server = diagnosis.proxyClass.server;
        // The registered file is a candidate only if it exists and really is keltmpxx.dll.
        // Otherwise a fix would register a missing file or a foreign one again.
        const FileFacts* registered = server && server->exists && IsProxyFile(*server) ? &*server : nullptr;
        const FileFacts* beside = diagnosis.besideProbe.exists && IsProxyFile(diagnosis.besideProbe)
                                      ? &diagnosis.besideProbe
                                      : nullptr;
        // The wanted result is the outer loop, so an exact match in either place beats a newer
        // release in the other. With probe version 2.1, a registered 2.3 and a 2.1 beside the
        // probe, the first pass skips the registered copy (1) and takes the one beside the probe
        // (0). Within a pass the registered copy goes first.
        for (int wanted : {0, 1}) {
            for (const FileFacts* copy : {registered, beside}) {
                // A copy without a readable version compares as none, which equals neither 0 nor
                // 1, so it is not chosen.
                if (copy && CompareVersions(copy->fileVersion, diagnosis.probeVersion) == wanted) return copy;
            }
        }
        return nullptr;
    }

    // Where the probe knows no copy to register, one spelling of the step.
    std::wstring UnknownCopyStep() const {
        return L"regsvr32 \"<folder>\\keltmpxx.dll\", <folder> being where keltmpxx.dll " + diagnosis.probeVersion +
               L" is to stay (the probe knows no copy of it on this machine: neither the registered file nor one "
               L"beside the probe is this release)";
    }

    // Collect uses this to skip the ProgID and type library checks, and CheckUnregistered to
    // mention those parts in its evidence. Both must use the same test, or the missing parts would
    // go unreported. A registration in the 32-bit view alone already counts as something
    // registered.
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
        CheckTreatAs(proxy, FindingScope::Class, std::nullopt);
        // The branches run from the widest gap to the narrowest, and the last one depends on those
        // before it: there `serverValue` is known to be set and of a text type, and `server` to be
        // set, so both can be dereferenced.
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
            AddRegistering("class.serverValueType", Severity::Error, FindingScope::Class,
                           L"the server path is not stored as text, so COM reads no path from it")
                .evidence = {ValueEvidence(key + L"\\InprocServer32 default value", *proxy.serverValue)};
        } else {
            CheckServer(*proxy.serverValue, *proxy.server);
        }
        // ThreadingModel is a value of the InprocServer32 key, so without that key there is
        // nothing to judge, and the missing key already has its finding. With the key present,
        // this is checked whatever the server path turned out to be.
        if (proxy.registered) CheckThreadingModel(proxy);
        CheckPlacement(proxy);
    }

    void CheckUnregistered(const ClassRegistration& proxy) {
        std::wstring key = ClassKey(proxy);
        if (!proxy.registered32Bit) {
            Finding& finding = AddRegistering("class.notRegistered", Severity::Error, FindingScope::Class,
                                              L"the CloneViewHelper class is not registered, so no host can create it");
            finding.evidence = {key + L" is missing"};
            // Stands in for the findings that Collect leaves out in this case, so that the report
            // still says what else is missing.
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
        // AddRegistering would give a command with a bare regsvr32, so both branches build the fix
        // here, with the full path to the 64-bit one.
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
        // Tested before the file's existence. `%ProgramFiles%\x\keltmpxx.dll` stored as REG_SZ
        // names no real file and would otherwise be reported as a missing server, though the fault
        // is the type of the value. REG_EXPAND_SZ with a variable is left alone, as its variables
        // are meant to be expanded.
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
        // The comparison is exact, since the point is the spelling and not which file it leads to.
        // REG_EXPAND_SZ is left out, because its stored text may differ from the path just by its
        // variables. There is no return: the file was found, so its identity and version are still
        // checked and may add another finding.
        if (value.type == REG_SZ && value.text != server.path) {
            AddRegistering("class.serverPathForm", formSeverity, FindingScope::Class,
                           L"the server path is written in a form the loader has to mend (quotes, a blank at the end, "
                           L"forward slashes or a relative path): not every host reads it so")
                .evidence = {stored, FileEvidence(L"the loader opens", server)};
        }
        // A foreign file ends the checks here, as its version number cannot be measured against
        // this probe's release.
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
        if (library.file && SameText(library.file->path, server.path)) {
            evidence.push_back(L"the type library is registered to the same file");
        }
        // With the registered file missing, RegistrationTarget can only have chosen the copy
        // beside the probe, so the fix registers that one.
        if (target) {
            AddRegistering("class.serverMissing", Severity::Error, FindingScope::Class,
                           L"the registered server file is not there, so creating the class fails")
                .evidence = evidence;
            return;
        }
        // Nothing to register: what an uninstall that deleted the file before
        // unregistering it leaves behind, which no regsvr32 /u can remove.
        std::vector<std::wstring> commands = {RegDelete(L"CLSID\\" + diagnosis.proxyClass.clsid)};
        // Only keys that were found are listed. `reg delete` fails on a missing key, and since the
        // commands are joined with `&&`, one failure would keep the rest from running.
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
        // A result of 1 means that the file's version was read, so it can be dereferenced below.
        // This case gives advice and no command, so the report does not tell the user to replace a
        // newer release with an older one.
        if (order == 1) {
            Add("class.serverNewer", Severity::Warning, FindingScope::Class,
                L"hosts load keltmpxx.dll version " + *server.fileVersion + L", newer than this probe's release " +
                    diagnosis.probeVersion + L": the probe may not know what that release needs",
                {}, L"none on this machine: check it with the probe of release " + *server.fileVersion)
                .evidence = evidence;
            return;
        }
        // Covers an older file (-1) as well as one whose version is missing or unreadable (none),
        // since an empty optional is not equal to 0.
        if (order != 0) {
            std::wstring message = L"hosts load keltmpxx.dll version " + server.fileVersion.value_or(L"none") +
                                   L", not this release's " + diagnosis.probeVersion;
            // Registering helps only if it points hosts to another file. Where the target is the
            // very file already registered, the step describes which copy is needed instead.
            if (target && !SameText(target->path, server.path)) {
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
        // The order is 0 here, so the server's version is known to be set. Equal paths mean that
        // the probe stands beside the registered file itself. A second copy whose version cannot
        // be read compares as none and is reported like another release.
        if (beside.exists && !SameText(beside.path, server.path) &&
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
        // The type is tested before the text: "Both" stored as REG_EXPAND_SZ is still a finding,
        // because the right word under the wrong type is not read.
        if (value && value->type != REG_SZ) {
            AddRegistering("class.threadingModelType", Severity::Error, FindingScope::Class,
                           L"ThreadingModel is stored as " + TypeName(value->type) +
                               L", and COM reads it only as REG_SZ: it takes the class for single-threaded, and a host "
                               L"in another apartment cannot get IViewHelper (E_NOINTERFACE)")
                .evidence = {ValueEvidence(label, *value)};
            return;
        }
        // A missing value, "Apartment" and "Free" all fall through to the finding below; "Both"
        // passes in any case of letters.
        if (proxy.threadingModel && SameText(*proxy.threadingModel, L"Both")) return;
        AddRegistering("class.threadingModel", Severity::Error, FindingScope::Class,
                       L"the class is not registered for both apartment kinds: a host in the other kind cannot get "
                       L"IViewHelper (E_NOINTERFACE), since the interface has no proxy to marshal it; registering "
                       L"writes Both")
            .evidence = {value ? ValueEvidence(label, *value) : label + L" is missing"};
    }

    // Shared by the proxy class and the vendor classes. `row` tells them apart: none for the
    // proxy, the vendor's row otherwise. It selects the finding's id and the devices it is tied
    // to.
    void CheckTreatAs(const ClassRegistration& registration, FindingScope scope, std::optional<UINT32> row) {
        std::wstring key = ClassKey(registration);
        std::wstring classesKey = L"CLSID\\" + registration.clsid;
        if (registration.treatAs) {
            Finding& finding = Add(row ? "vendor.classTreatAs" : "class.treatAs", Severity::Error, scope,
                                   L"COM hands every creation of the class to the class TreatAs names, whatever "
                                   L"InprocServer32 says",
                                   {RegDelete(classesKey + L"\\TreatAs")});
            // Evidence and row are set while the reference is still valid, that is, before the Add
            // for AutoTreatAs below can move the findings.
            finding.evidence = {key + L"\\TreatAs = " + Quoted(*registration.treatAs)};
            AffectRow(finding, row);
        }
        // Reported for the proxy class only: a call with a vendor's row skips it.
        if (registration.autoTreatAs && !row) {
            Add("class.autoTreatAs", Severity::Warning, scope,
                L"an AutoTreatAs key is set: the next reset of the class's emulation redirects it to that class",
                {RegDelete(classesKey + L"\\AutoTreatAs")})
                .evidence = {key + L"\\AutoTreatAs = " + Quoted(*registration.autoTreatAs)};
        }
    }

    void CheckPlacement(const ClassRegistration& proxy) {
        const ClassPlacement& placement = proxy.placement;
        // Without a per-user key nothing hides the machine-wide registration, whose own faults are
        // found by the other checks.
        if (!placement.user) return;
        std::wstring userKey = L"HKCU\\Software\\Classes\\CLSID\\" + proxy.clsid;
        std::wstring machineKey = L"HKLM\\Software\\Classes\\CLSID\\" + proxy.clsid;
        std::vector<std::wstring> evidence = {
            userKey + L"\\InprocServer32 = " + (placement.userServer ? Quoted(*placement.userServer) : L"(none)"),
            placement.machine ? machineKey + L"\\InprocServer32 = " +
                                    (placement.machineServer ? Quoted(*placement.machineServer) : L"(none)")
                              : machineKey + L" is missing"};
        // RegDelete writes under HKLM, so the command for the user's hive is spelled out. Where
        // the machine has no registration of its own, deleting the user's would leave the class
        // unregistered, so registering follows it.
        std::vector<std::wstring> commands = {L"reg delete " + Quoted(userKey) + L" /f"};
        if (!placement.machine && target) commands.push_back(Regsvr32(target->path));
        std::wstring step;
        // With no copy to register, the whole fix becomes a described step. Leaving the delete as
        // a command by itself would remove the only registration and put nothing in its place.
        if (!placement.machine && !target) {
            commands.clear();
            step = L"reg delete " + Quoted(userKey) + L" /f, then, from an administrator's prompt, " +
                   UnknownCopyStep();
        }
        // A missing server path counts as empty text, so two missing ones do not differ, while a
        // user key without a path does differ from a machine key that has one. Without a machine
        // key there is nothing to compare, and the milder finding below applies.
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
            // The id tells the version-independent name from the versioned one. A missing ProgID
            // has no CLSID or CurVer to look at, so the loop goes on to the next.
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
        // CheckProgIds calls this only with CurVer set and its target missing, so CurVer is
        // dereferenced without a test.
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
        // Either the library is missing or just the version that hosts load. The evidence names
        // the key that is absent: the library's own key in the first case, its version subkey in
        // the second. Past this branch `version` is set, which CheckStaleWin64 relies on too.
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
        // The subkey 0 is the language-neutral entry of a type library; the win64 and win32 keys
        // lie below it.
        std::wstring versionKey = key + L"\\" + *library.version + L"\\0";
        std::vector<std::wstring> evidence;
        // Both entries are collected before anything is decided, so that each finding below shows
        // them side by side, whichever of them is at fault.
        for (auto [name, entry] : {std::pair{L"win64", &library.win64}, std::pair{L"win32", &library.win32}}) {
            if (*entry) evidence.push_back(FileEvidence(versionKey + L"\\" + name + L" =", **entry));
        }
        const std::optional<FileFacts>& server = diagnosis.proxyClass.server;
        // A server that is not keltmpxx.dll is the class's finding; the type
        // library cannot be measured against it.
        bool serverThere = server && server->exists && IsProxyFile(*server);
        // A missing server the type library shares is the server's finding.
        if (server && !server->exists && library.file && SameText(library.file->path, server->path)) return;
        if (serverThere) evidence.push_back(FileEvidence(L"class server", *server));
        // Tested before the general file checks because those are mended by registering, which
        // leaves win64 as it is. If the class has no usable server, the entry is judged by its
        // file's existence alone.
        if (library.win64 &&
            (!library.win64->exists || (serverThere && !SameText(library.win64->path, server->path)))) {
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
        // The remaining checks measure the library against the class's server, so they need one
        // that exists and is keltmpxx.dll.
        if (!serverThere) return;
        if (!SameText(library.file->path, server->path)) {
            AddRegistering("typeLibrary.notClassServer", Severity::Error, FindingScope::TypeLibrary,
                           L"the type library is registered to a file that is not the class's server")
                .evidence = evidence;
            return;
        }
        // A 64-bit host reads win64; the other entry, when both are there,
        // must name the same file.
        if (library.win64 && library.win32 &&
            (!library.win32->exists || !SameText(library.win32->path, library.win64->path))) {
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
        // Tells whether the win32 entry already names the class's server. If it does, deleting
        // win64 is the whole fix; if not, the deletion has to be followed by a registration.
        bool win32Serves = library.win32 && library.win32->exists && server && server->exists &&
                           SameText(library.win32->path, server->path);
        std::wstring message = L"the type library's win64 entry names " +
                               std::wstring(library.win64->exists ? L"a file that is not the class's server"
                                                                  : L"a missing file") +
                               L": 64-bit hosts read it and never the win32 entry, and registering writes only win32";
        // The delete command is put into the text of the step and not offered as a command,
        // because on its own it would leave just a wrong or missing win32 entry.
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

    // Ties a finding to its vendor's row, which ExplainDeviceCall later looks for, and lists each
    // display device with that row. Several devices can share one row, and the list stays empty
    // when no device has it. A finding about the proxy class passes no row and is left unchanged.
    void AffectRow(Finding& finding, std::optional<UINT32> row) {
        if (!row) return;
        finding.vendorRow = row;
        for (const DisplayDevice& device : devices) {
            if (device.vendorRow == *row) finding.devices.push_back(device.index);
        }
    }

    // Vendor findings made here are errors, and they get their row and devices at once, so that
    // callers have just the evidence left to add.
    Finding& AddVendor(const VendorDiagnosis& vendor, const char* id, std::wstring message,
                       std::vector<std::wstring> commands, std::wstring step = {}) {
        Finding& finding = Add(id, Severity::Error, FindingScope::Vendor, std::move(message), std::move(commands),
                               std::move(step));
        AffectRow(finding, vendor.row);
        return finding;
    }

    void CheckVendor(const VendorDiagnosis& vendor) {
        size_t before = findings.size();
        CheckVendorLibrary(vendor);
        CheckVendorClass(vendor);
        // The class object's answer is judged only if the two checks above added nothing.
        // Otherwise a failure would follow from a fault already reported and would wrongly be
        // blamed on the library itself.
        if (findings.size() == before) CheckVendorServes(vendor);
    }

    // The tests build on each other, so at most one finding results: a missing file has no
    // bitness, and exports count only in a 64-bit image.
    void CheckVendorLibrary(const VendorDiagnosis& vendor) {
        const FileFacts& library = vendor.systemLibrary;
        std::wstring replace = L"replace " + library.path + L" with the vendor's own 64-bit " + vendor.library +
                               L" (its display driver package installs it)";
        if (!library.exists) {
            AddVendor(vendor, "vendor.libraryMissing",
                      vendor.library + L" is not in the system directory, the only place keltmpxx.dll loads it from",
                      {}, L"copy " + vendor.library + L" into the system directory (" + FolderOf(library.path) + L")")
                .evidence = {FileEvidence(L"system directory:", library)};
        } else if (vendor.imageKind != ImageKind::Image64) {
            AddVendor(vendor, "vendor.libraryNot64Bit",
                      vendor.library + L" is not a 64-bit image (" +
                          (vendor.imageKind == ImageKind::Image32 ? L"it is a 32-bit one"
                                                                  : L"it is empty or no program file at all") +
                          L"), so keltmpxx.dll cannot load it",
                      {}, replace)
                .evidence = {FileEvidence(L"system directory:", library)};
        } else if (!vendor.missingExports.empty()) {
            std::wstring missing;
            for (const std::wstring& name : vendor.missingExports) missing += (missing.empty() ? L"" : L", ") + name;
            AddVendor(vendor, "vendor.exportsMissing",
                      vendor.library +
                          L" lacks exports a vendor helper library must have, so it cannot serve or "
                          L"register its class",
                      {}, replace)
                .evidence = {FileEvidence(L"system directory:", library), L"missing exports: " + missing};
        }
    }

    void CheckVendorClass(const VendorDiagnosis& vendor) {
        const FileFacts& library = vendor.systemLibrary;
        std::vector<std::wstring> registerLibrary = {Regsvr32(library.path)};
        // Reads the command from the list and so has to come before the list is cleared below.
        std::wstring unusable = L"register it once " + vendor.library + L" is mended: " + registerLibrary.front();
        bool libraryUsable = library.exists && vendor.imageKind == ImageKind::Image64 && vendor.missingExports.empty();
        // Registering a library that is missing, 32-bit or without the needed exports cannot work.
        // An empty list makes Add use the `unusable` text, which tells the user to mend the
        // library first; otherwise the command is used and that text is dropped.
        if (!libraryUsable) registerLibrary.clear();
        const ClassRegistration& helper = vendor.helperClass;
        std::wstring key = ClassKey(helper);
        // Without a server path there is nothing to compare with the system directory. Past this
        // branch `server` is set and can be dereferenced.
        if (!helper.registered || !helper.server) {
            AddVendor(vendor, "vendor.classNotRegistered",
                      L"the class of " + vendor.library +
                          L" is not registered, so keltmpxx.dll cannot create its helper",
                      registerLibrary, unusable)
                .evidence = {!helper.keyPresent  ? key + L" is missing"
                             : helper.registered ? key + L"\\InprocServer32 has no default value"
                                                 : key + L" has no InprocServer32 key"};
        } else if (!SameText(helper.server->path, library.path)) {
            AddVendor(vendor, "vendor.classOutsideSystemDirectory",
                      L"the class of " + vendor.library + L" is registered to a file outside the system directory",
                      registerLibrary, unusable)
                .evidence = {FileEvidence(key + L"\\InprocServer32 =", *helper.server),
                             FileEvidence(L"system directory:", library)};
        } else {
            CheckVendorThreadingModel(vendor, registerLibrary, unusable);
        }
        // Runs whatever the branches above found, since TreatAs redirects the class even when its
        // server is registered correctly.
        CheckTreatAs(helper, FindingScope::Vendor, vendor.row);
    }

    // The proxy object lives in whatever apartment its host has; a helper
    // that cannot live there too is created elsewhere and cannot be handed
    // back, since IViewHelper has no proxy to marshal it.
    void CheckVendorThreadingModel(const VendorDiagnosis& vendor, const std::vector<std::wstring>& registerLibrary,
                                   const std::wstring& unusable) {
        const ClassRegistration& helper = vendor.helperClass;
        const std::optional<RegistryValue>& value = helper.threadingModelValue;
        // Type and text must both be right, as for the proxy class. Here one finding covers a
        // wrong type, another model and a missing value, and the evidence shows which it was.
        if (value && value->type == REG_SZ && SameText(value->text, L"Both")) return;
        std::wstring label = ClassKey(helper) + L"\\InprocServer32 ThreadingModel";
        AddVendor(vendor, "vendor.threadingModel",
                  L"the class of " + vendor.library +
                      L" is not registered for both apartment kinds: keltmpxx.dll, which is, cannot get its helper in "
                      L"the caller's apartment (E_NOINTERFACE)",
                  registerLibrary, unusable)
            .evidence = {value ? ValueEvidence(label, *value) : label + L" is missing"};
    }

    // Nothing in the registry or the files is wrong, yet the library gives no
    // class object when asked as keltmpxx.dll asks it.
    void CheckVendorServes(const VendorDiagnosis& vendor) {
        // No stored result means there is no answer to judge, so it gives no finding, just as a
        // success does.
        if (!vendor.classObjectHr || SUCCEEDED(*vendor.classObjectHr)) return;
        HRESULT hr = *vendor.classObjectHr;
        // This one code is shown by name and has an id of its own, as it says that the library
        // does not serve the class. Other failures appear as their hex value.
        std::wstring answer = hr == CLASS_E_CLASSNOTAVAILABLE ? L"CLASS_E_CLASSNOTAVAILABLE" : HResultHex(hr);
        AddVendor(vendor, hr == CLASS_E_CLASSNOTAVAILABLE ? "vendor.servesNoClass" : "vendor.classObjectFails",
                  vendor.library +
                      L" has the exports of a helper library but gives no class object for its helper "
                      L"class (" +
                      answer + L"): it is not the vendor's helper library",
                  {},
                  L"replace " + vendor.systemLibrary.path + L" with the vendor's own " + vendor.library +
                      L" (its display driver package installs it)")
            .evidence = {FileEvidence(L"system directory:", vendor.systemLibrary),
                         L"CoGetClassObject(" + vendor.helperClass.clsid + L") = " + answer};
    }

    const Diagnosis& diagnosis;
    const std::vector<DisplayDevice>& devices;
    bool created;
    // Points into `diagnosis`, either at the registered server or at the copy beside the probe,
    // and owns nothing. Null means that no copy of this or a newer release is known, so callers
    // must test it before use.
    const FileFacts* target;
    std::vector<Finding> findings;
};

// Returns the first error of the scope in report order; warnings do not count, as they explain no
// failure. Without a row the finding of any row matches. The pointer refers to an element of the
// caller's vector and is valid only as long as that vector is unchanged.
const Finding* FirstError(const std::vector<Finding>& findings, FindingScope scope, std::optional<UINT32> row) {
    for (const Finding& finding : findings) {
        if (finding.severity != Severity::Error || finding.scope != scope) continue;
        if (!row || finding.vendorRow == row) return &finding;
    }
    return nullptr;
}
}  // namespace

std::vector<Finding> FindingsOf(const Diagnosis& diagnosis, const std::vector<DisplayDevice>& devices,
                                HRESULT createHr) {
    // The temporary list holds references to the arguments just for this call. The returned
    // findings keep no pointer into the diagnosis, though their device indexes refer to the device
    // list.
    return FindingList(diagnosis, devices, createHr).Collect();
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
    // CheckTreatAs is the first class check, so a TreatAs redirection is named ahead of a missing
    // or wrong server file, which COM would not reach in that case.
    return FirstError(findings, FindingScope::Class, std::nullopt);
}

// The device's own vendor first; failing that, a class fault such as TreatAs,
// under which another class answers for the proxy.
const Finding* ExplainDeviceCall(const std::vector<Finding>& findings, UINT32 vendorRow) {
    if (const Finding* finding = FirstError(findings, FindingScope::Vendor, vendorRow)) return finding;
    return FirstError(findings, FindingScope::Class, std::nullopt);
}

const Finding* ExplainConfigurationCall(const std::vector<Finding>& findings) {
    // This call is not tied to one device, so an error of whichever vendor comes first in the
    // report explains it. A fault of the proxy class is the second choice, as in
    // ExplainDeviceCall.
    if (const Finding* finding = FirstError(findings, FindingScope::Vendor, std::nullopt)) return finding;
    return FirstError(findings, FindingScope::Class, std::nullopt);
}

// Whatever is not an error reads as "warning", so a new severity would need a case of its own
// here.
const char* SeverityName(Severity severity) {
    return severity == Severity::Error ? "error" : "warning";
}
