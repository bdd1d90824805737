// The findings on the proxy's class: its CLSID key, InprocServer32 and the
// server file COM loads.
#include "tools/viewhelper-probe/ClassFindings.h"

namespace FindingChecks {
namespace {
// GetSystemDirectoryW returns 0 on failure and, when the buffer is too small, the size it would
// need. In both cases the buffer holds no usable path, so the usual location is returned instead.
std::wstring SystemDirectory() {
    wchar_t directory[MAX_PATH];
    UINT length = GetSystemDirectoryW(directory, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return L"C:\\Windows\\System32";
    return std::wstring(directory, length);
}
}  // namespace

// TreatAs first: it decides which class COM creates at all, and its fix
// has to run before a registration that would remove it anyway.
void ClassFindings::CheckClass() {
    // The branches go from the outside in: the key itself, its InprocServer32, the default value,
    // the value's type, then the file. Each one relies on what the earlier ones have ruled out, so
    // their order matters and at most one of them runs.
    const ClassRegistration& proxy = diagnosis.proxyClass;
    std::wstring key = ClassKey(proxy);
    // A key that could not be read says nothing about what is registered. Going on would report it
    // as absent or incomplete, so the check ends here.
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
        // Two cases share this finding: no default value at all, or a text value that gave no
        // server because its path is empty. The evidence tells them apart.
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
        // Both optionals are filled here: the branches above have taken an absent value, a text
        // value without a server, and a value that is not text.
        CheckServer(*proxy.serverValue, *proxy.server);
    }
    // ThreadingModel is a value of InprocServer32, so without that key its absence would only
    // repeat the finding already made. The placement check below runs in either case, as it looks
    // at the user's and the machine's hives separately.
    if (proxy.registered) CheckThreadingModel(proxy);
    CheckPlacement(proxy);
}

// Tells a class that is registered nowhere from one that is visible only to 32-bit programs. The
// second needs its own remedy, since running the same 32-bit regsvr32 again would write the same
// view.
void ClassFindings::CheckUnregistered(const ClassRegistration& proxy) {
    std::wstring key = ClassKey(proxy);
    if (!proxy.registered32Bit) {
        Finding& finding = AddRegistering("class.notRegistered", Severity::Error, FindingScope::Class,
                                          L"the CloneViewHelper class is not registered, so no host can create it");
        finding.evidence = {key + L" is missing"};
        // Added only when the ProgIDs and the type library are gone as well, which points to a
        // registration that never ran or was fully undone rather than to a single lost key.
        if (NothingRegistered()) finding.evidence.push_back(L"its ProgIDs and type library are missing too");
        return;
    }
    // What a 32-bit regsvr32 writes: the 64-bit one of the system
    // directory writes the view 64-bit hosts read.
    std::wstring regsvr32 = Quoted(SystemDirectory() + L"\\regsvr32.exe");
    std::wstring message =
        L"the class is registered only in the 32-bit view (as a 32-bit regsvr32 writes it): 64-bit hosts, "
        L"which load keltmpxx.dll, find no class";
    std::vector<std::wstring> evidence = {key + L" is missing", std::wstring(ClassesRoot) + L"Wow6432Node\\CLSID\\" +
                                                                    proxy.clsid + L" is there"};
    // With a known copy the remedy is a command ready to run, regsvr32 by its full path. Without
    // one there is no path to put in a command, so the step is described in words.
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

// Goes from the form of the stored value to the file: present, readable, short enough in path, a
// whole image, ours, and of the right release. A finding normally ends the check, because later
// questions make no sense for a file that failed an earlier one; only the path form lets it go on.
void ClassFindings::CheckServer(const RegistryValue& value, const FileFacts& server) {
    std::wstring key = ClassKey(diagnosis.proxyClass) + L"\\InprocServer32";
    std::wstring stored = ValueEvidence(key + L" default value", value);
    // Works here or not, each form has its finding; an error only when the
    // probe's own creation failed.
    Severity formSeverity = created ? Severity::Warning : Severity::Error;
    // A percent sign matters only in REG_SZ. COM expands REG_EXPAND_SZ, so
    // %ProgramFiles%\keltmpxx.dll is fine there, while in REG_SZ it is taken as a literal file
    // name.
    if (value.type == REG_MULTI_SZ || (value.type == REG_SZ && value.text.find(L'%') != std::wstring::npos)) {
        // The evidence shows the file COM looks for. Only when that file is absent and an expanded
        // path is known does it show the expanded one, so the reader sees where the variable was
        // meant to lead.
        AddRegistering("class.serverValueType", formSeverity, FindingScope::Class,
                       value.type == REG_MULTI_SZ
                           ? L"the server path is stored as REG_MULTI_SZ, not as the REG_SZ registration writes"
                           : L"the server path holds a %variable% but is stored as REG_SZ, which COM does not "
                             L"expand: it looks for a file of that very name")
            .evidence = {stored, server.exists || !diagnosis.proxyClass.expandedServer
                                     ? FileEvidence(L"COM looks for", server)
                                     : FileEvidence(L"expanded, the path names", *diagnosis.proxyClass.expandedServer)};
        return;
    }
    if (!server.exists) {
        CheckServerMissing(stored, server);
        return;
    }
    // Asked before the image and version checks, which depend on what could be read from the file.
    // An unreadable file would otherwise be called damaged.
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
    // MAX_PATH is 260 and counts the closing NUL, so 259 characters still fit. A path of 260 is
    // reported as past the limit of 259.
    if (server.path.size() >= MAX_PATH) {
        // Added without a command or remedy; both are filled in below, depending on whether a copy
        // is known that can be registered instead.
        Finding& finding = Add("class.serverPathTooLong", Severity::Error, FindingScope::Class,
                               L"the server path is " + std::to_wstring(server.path.size()) +
                                   L" characters long, past the loader's limit of " + std::to_wstring(MAX_PATH - 1) +
                                   L": the file is there, but COM cannot load it",
                               {});
        finding.evidence = {stored, FileEvidence(L"the file:", server)};
        if (target) {
            finding.commands = {Regsvr32(target->path)};
            finding.fix = finding.commands.front();
        } else {
            // No copy is known, so there is no path to offer: <folder> is left for the user to
            // replace, and commands stays empty because the line cannot be run as it stands.
            finding.fix = L"move keltmpxx.dll " + diagnosis.probeVersion +
                          L" to a folder whose path is shorter and register it there: regsvr32 "
                          L"\"<folder>\\keltmpxx.dll\"";
        }
        return;
    }
    // Must precede the name and version checks: a truncated file or one for another processor
    // would otherwise be judged by its version resource, although the loader refuses it anyway.
    if (!server.image.whole) {
        AddRegistering("class.serverNotImage", Severity::Error, FindingScope::Class,
                       L"the server file is not a whole 64-bit image (" + ImageProblem(server) +
                           L"): the loader refuses it")
            .evidence = {stored, FileEvidence(L"the file:", server)};
        return;
    }
    // Compares the stored text with the path the loader ends up opening, character by character. A
    // value with quotes around C:\kel\keltmpxx.dll differs from the bare path and is reported.
    // REG_EXPAND_SZ is left out, since its text may rightly differ once expanded. There is no
    // return: the file was found, so its name and version still need checking.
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

// Offers one of two remedies. With a known copy, registering it overwrites the dead path; without
// one, only clearing away the old registration can be offered as commands.
void ClassFindings::CheckServerMissing(const std::wstring& stored, const FileFacts& server) {
    std::vector<std::wstring> evidence = {stored, FileEvidence(L"the file:", server)};
    const TypeLibraryRegistration& library = diagnosis.typeLibrary;
    // When the type library names the same absent file, the whole file went away, not just the
    // class's path to it.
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
    // Only keys that were found registered get a delete command, as reg delete fails on a key that
    // does not exist. The class key comes first and needs no such test, because this check is
    // reached only when it is there.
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

// Sorts the server by comparing its version with the probe's: 0 is the same release, 1 a newer
// one, and anything else, an empty result included, counts as a different release. Only a server
// of the same release with the expected image gets as far as the comparison with the copy beside
// the probe.
void ClassFindings::CheckServerVersion(const std::wstring& stored, const FileFacts& server) {
    std::optional<int> order = CompareVersions(server.fileVersion, diagnosis.probeVersion);
    std::vector<std::wstring> evidence = {stored, FileEvidence(L"the file:", server),
                                          L"probe version " + diagnosis.probeVersion};
    // An equal version is not enough, because a damaged or altered file keeps its version
    // resource; the digest decides whether it is the released image.
    if (order == 0 && !server.releaseImage) {
        evidence.push_back(L"its Authenticode digest is not the one of release " + diagnosis.probeVersion +
                           L"'s keltmpxx.dll");
        // Registering helps only if the known copy is another file. When it is the registered file
        // itself, regsvr32 would register the same damaged image again, so a fresh copy has to
        // replace it first.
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
    // A warning without a command: registering this release's copy would put an older server in
    // place of a newer one that may work well.
    if (order == 1) {
        Add("class.serverNewer", Severity::Warning, FindingScope::Class,
            L"hosts load keltmpxx.dll version " + *server.fileVersion + L", newer than this probe's release " +
                diagnosis.probeVersion + L": the probe may not know what that release needs",
            {}, L"none on this machine: check it with the probe of release " + *server.fileVersion)
            .evidence = evidence;
        return;
    }
    // Takes an older version and also an empty result, since an empty optional equals neither 0
    // nor 1. That is why the message allows for a file with no version, written as "none".
    if (order != 0) {
        std::wstring message = L"hosts load keltmpxx.dll version " + server.fileVersion.value_or(L"none") +
                               L", not this release's " + diagnosis.probeVersion;
        // As with a modified image, a known copy is registered only if it is not the file already
        // in use; otherwise the user has to be told how to get the right one.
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
    // The registered server has passed every check by now, so hosts are served correctly. The copy
    // beside the probe is worth a warning only when it is another file of another release, because
    // a user could take it for the one in use.
    if (beside.exists && !SameFile(beside, server) && CompareVersions(beside.fileVersion, *server.fileVersion) != 0) {
        Add("class.notServerBesideProbe", Severity::Warning, FindingScope::Class,
            L"the keltmpxx.dll beside the probe is another release than the registered one, which hosts load", {},
            L"none for hosts: they load the registered copy; the copy beside the probe is not used (delete it if "
            L"it is not a download you keep)")
            .evidence = {stored, FileEvidence(L"the file:", server), FileEvidence(L"beside the probe:", beside)};
    }
}

// Looks at the type before the text: a value of the wrong type is ignored by COM even if its text
// reads Both, so judging the text first would let it pass.
void ClassFindings::CheckThreadingModel(const ClassRegistration& proxy) {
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
    // Both is the only accepted model. Apartment or Free would each serve one kind of host, and an
    // absent value means single-threaded; all of these go on to the finding below.
    if (proxy.threadingModel && SameText(*proxy.threadingModel, L"Both")) return;
    AddRegistering("class.threadingModel", Severity::Error, FindingScope::Class,
                   L"the class is not registered for both apartment kinds: a host in the other kind cannot get "
                   L"IViewHelper (E_NOINTERFACE), since the interface has no proxy to marshal it; registering "
                   L"writes Both")
        .evidence = {value ? ValueEvidence(label, *value) : label + L" is missing"};
}

// Reads the two hives apart, because the merged view that COM uses hides which of them an entry
// came from. A class registered only for the machine is the normal case and gives no finding.
void ClassFindings::CheckPlacement(const ClassRegistration& proxy) {
    const ClassPlacement& placement = proxy.placement;
    if (!placement.user) return;
    std::wstring userKey = L"HKCU\\Software\\Classes\\CLSID\\" + proxy.clsid;
    std::wstring machineKey = L"HKLM\\Software\\Classes\\CLSID\\" + proxy.clsid;
    std::vector<std::wstring> evidence = {
        userKey + L"\\InprocServer32 = " + (placement.userServer ? Quoted(*placement.userServer) : L"(none)"),
        placement.machine ? machineKey + L"\\InprocServer32 = " +
                                (placement.machineServer ? Quoted(*placement.machineServer) : L"(none)")
                          : machineKey + L" is missing"};
    // Deleting the user's key uncovers the machine-wide one, which is enough when there is one.
    // When there is none, that deletion would leave the class unregistered, so registering the
    // known copy has to follow it.
    std::vector<std::wstring> commands = {L"reg delete " + Quoted(userKey) + L" /f"};
    if (!placement.machine && target) commands.push_back(Regsvr32(target->path));
    std::wstring step;
    // With neither a machine-wide entry nor a known copy, the delete command alone would take away
    // the only registration. It is therefore withdrawn as a command and given in words, together
    // with how to obtain a copy.
    if (!placement.machine && !target) {
        commands.clear();
        step = L"reg delete " + Quoted(userKey) + L" /f, then, from an administrator's prompt, " + UnknownCopyStep();
    }
    // An absent server counts as an empty path. A user key without a server thus differs from a
    // machine key that names one, while two keys that both lack a server count as equal.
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
    // Reached when both hives name the same server, or when only the user's exists. The current
    // user's hosts still find the class in the first case and may in the second, so this stays a
    // warning.
    Add("class.perUserRegistration", Severity::Warning, FindingScope::Class,
        placement.machine ? L"the class is registered both per user and machine-wide: a host running as this "
                            L"user sees the per-user one first"
                          : L"the class is registered for this user only: other users and services find no class",
        commands, step)
        .evidence = evidence;
}
}  // namespace FindingChecks
