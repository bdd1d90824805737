#include "Findings.h"

namespace {
bool SameText(const std::wstring& a, const std::wstring& b) {
    return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()), TRUE) ==
           CSTR_EQUAL;
}

std::wstring Quoted(const std::wstring& text) {
    return L"\"" + text + L"\"";
}

// The fix that registers the COM server file at `path`.
std::wstring Regsvr32(const std::wstring& path) {
    return L"regsvr32 " + Quoted(path);
}

std::wstring FileEvidence(const std::wstring& label, const FileFacts& file) {
    if (!file.exists) return label + L" " + file.path + L" (file missing)";
    return label + L" " + file.path + L" (file present, version " + file.fileVersion.value_or(L"none") + L")";
}

std::wstring ClassKey(const ClassRegistration& registration) {
    return L"HKCR\\CLSID\\" + registration.clsid;
}

class FindingList {
public:
    FindingList(const Diagnosis& diagnosis, const std::vector<DisplayDevice>& devices)
        : diagnosis(diagnosis), devices(devices) {}

    std::vector<Finding> Collect() {
        CheckClass();
        CheckProgIds();
        CheckTypeLibrary();
        for (const VendorDiagnosis& vendor : diagnosis.vendors) CheckVendor(vendor);
        return std::move(findings);
    }

private:
    Finding& Add(const char* id, Severity severity, FindingScope scope, std::wstring message, std::wstring fix) {
        Finding finding;
        finding.id = id;
        finding.severity = severity;
        finding.scope = scope;
        finding.message = std::move(message);
        finding.fix = std::move(fix);
        findings.push_back(std::move(finding));
        return findings.back();
    }

    // The copy of keltmpxx.dll that registering again should name: the
    // registered one while it is there, else the one beside the probe.
    std::wstring RegisterCommand() const {
        const ClassRegistration& proxy = diagnosis.proxyClass;
        if (proxy.server && proxy.server->exists) return Regsvr32(proxy.server->path);
        if (diagnosis.besideProbe.exists) return Regsvr32(diagnosis.besideProbe.path);
        return L"regsvr32 \"<folder>\\keltmpxx.dll\" (with keltmpxx.dll in the folder it is to stay in)";
    }

    void CheckClass() {
        const ClassRegistration& proxy = diagnosis.proxyClass;
        std::wstring key = ClassKey(proxy);
        if (!proxy.keyPresent) {
            Add("class.notRegistered", Severity::Error, FindingScope::Class,
                L"the CloneViewHelper class is not registered, so no host can create it", RegisterCommand())
                .evidence = {key + L" is missing"};
        } else if (!proxy.registered || !proxy.server) {
            Add("class.incomplete", Severity::Error, FindingScope::Class,
                L"the class key is written only in part: COM finds no server file to load", RegisterCommand())
                .evidence = {proxy.registered ? key + L"\\InprocServer32 has no default value (the server's path)"
                                              : key + L" has no InprocServer32 key"};
        } else {
            CheckServer(*proxy.server);
            CheckThreadingModel(proxy);
        }
        CheckTreatAs(proxy, FindingScope::Class, std::nullopt);
        CheckPlacement(proxy);
    }

    void CheckServer(const FileFacts& server) {
        std::wstring key = ClassKey(diagnosis.proxyClass) + L"\\InprocServer32";
        if (!server.exists) {
            Add("class.serverMissing", Severity::Error, FindingScope::Class,
                L"the registered server file is not there, so creating the class fails",
                diagnosis.besideProbe.exists ? Regsvr32(diagnosis.besideProbe.path)
                                             : L"put keltmpxx.dll back at " + server.path +
                                                   L", or register the copy "
                                                   L"that is to be used with regsvr32 \"<path>\"")
                .evidence = {FileEvidence(key + L" =", server)};
            return;
        }
        if (server.fileVersion != diagnosis.probeVersion) {
            std::wstring fix = L"register keltmpxx.dll version " + diagnosis.probeVersion +
                               L" with regsvr32 \"<path>\"";
            if (diagnosis.besideProbe.exists && diagnosis.besideProbe.fileVersion == diagnosis.probeVersion &&
                !SameText(diagnosis.besideProbe.path, server.path)) {
                fix = Regsvr32(diagnosis.besideProbe.path);
            }
            Add("class.serverVersionDiffers", Severity::Error, FindingScope::Class,
                L"hosts load keltmpxx.dll version " + server.fileVersion.value_or(L"none") + L", not this release's " +
                    diagnosis.probeVersion,
                fix)
                .evidence = {FileEvidence(key + L" =", server), L"probe version " + diagnosis.probeVersion};
        }
        if (diagnosis.besideProbe.exists && !SameText(diagnosis.besideProbe.path, server.path)) {
            Add("class.notServerBesideProbe", Severity::Warning, FindingScope::Class,
                L"the keltmpxx.dll beside the probe is not the one registered: hosts load the other copy",
                Regsvr32(diagnosis.besideProbe.path) + L" to serve the class from it, or delete it")
                .evidence = {FileEvidence(key + L" =", server),
                             FileEvidence(L"beside the probe:", diagnosis.besideProbe)};
        }
    }

    void CheckThreadingModel(const ClassRegistration& proxy) {
        if (proxy.threadingModel && SameText(*proxy.threadingModel, L"Both")) return;
        Add("class.threadingModel", Severity::Error, FindingScope::Class,
            L"the class is not registered for both apartment kinds: a host in the other kind cannot get IViewHelper "
            L"(E_NOINTERFACE), since the interface has no proxy to marshal it; registering writes Both",
            RegisterCommand())
            .evidence = {ClassKey(proxy) + L"\\InprocServer32 ThreadingModel = " +
                         (proxy.threadingModel ? Quoted(*proxy.threadingModel) : L"(missing)")};
    }

    void CheckTreatAs(const ClassRegistration& registration, FindingScope scope, std::optional<UINT32> row) {
        std::wstring key = ClassKey(registration);
        if (registration.treatAs) {
            Finding& finding = Add(row ? "vendor.classTreatAs" : "class.treatAs", Severity::Error, scope,
                                   L"COM hands every creation of the class to the class TreatAs names, whatever "
                                   L"InprocServer32 says",
                                   L"delete the TreatAs key under " + key);
            finding.evidence = {key + L"\\TreatAs = " + *registration.treatAs};
            AffectRow(finding, row);
        }
        if (registration.autoTreatAs && !row) {
            Add("class.autoTreatAs", Severity::Warning, scope,
                L"an AutoTreatAs key is set: the next reset of the class's emulation redirects it to that class",
                L"delete the AutoTreatAs key under " + key)
                .evidence = {key + L"\\AutoTreatAs = " + *registration.autoTreatAs};
        }
    }

    void CheckPlacement(const ClassRegistration& proxy) {
        const ClassPlacement& placement = proxy.placement;
        if (!placement.user) return;
        std::wstring userKey = L"HKCU\\Software\\Classes\\CLSID\\" + proxy.clsid;
        std::wstring machineKey = L"HKLM\\Software\\Classes\\CLSID\\" + proxy.clsid;
        std::vector<std::wstring> evidence = {userKey + L"\\InprocServer32 = " +
                                                  placement.userServer.value_or(L"(none)"),
                                              placement.machine ? machineKey + L"\\InprocServer32 = " +
                                                                      placement.machineServer.value_or(L"(none)")
                                                                : machineKey + L" is missing"};
        std::wstring fix = L"delete " + userKey +
                           (placement.machine ? L""
                                              : L", then " + RegisterCommand() + L" from an administrator's prompt");
        bool differ = placement.machine &&
                      !SameText(placement.userServer.value_or(L""), placement.machineServer.value_or(L""));
        if (differ) {
            Add("class.perUserShadowsMachine", Severity::Error, FindingScope::Class,
                L"a per-user registration names another server than the machine-wide one: a host running as this "
                L"user sees the per-user one first and loads its file",
                fix)
                .evidence = evidence;
            return;
        }
        Add("class.perUserRegistration", Severity::Warning, FindingScope::Class,
            placement.machine ? L"the class is registered both per user and machine-wide: a host running as this "
                                L"user sees the per-user one first"
                              : L"the class is registered for this user only: other users and services find no class",
            fix)
            .evidence = evidence;
    }

    void CheckProgIds() {
        const std::vector<ProgIdRegistration>& progIds = diagnosis.progIds;
        for (const ProgIdRegistration& progId : progIds) {
            std::wstring key = L"HKCR\\" + progId.name;
            if (!progId.registered) {
                bool independentThere = progIds.size() > 1 && progIds[1].registered;
                if (!progId.versionIndependent && independentThere) {
                    Add("progId.versionedMissing", Severity::Warning, FindingScope::ProgId,
                        L"the version-independent ProgID is there without the versioned one it stands for",
                        RegisterCommand())
                        .evidence = {key + L" is missing", L"HKCR\\" + progIds[1].name + L" is there"};
                } else {
                    Add("progId.missing", Severity::Error, FindingScope::ProgId,
                        L"the ProgID " + progId.name +
                            L" is not registered: a host that creates the class by name "
                            L"fails",
                        RegisterCommand())
                        .evidence = {key + L" is missing"};
                }
                continue;
            }
            if (progId.clsid && SameText(*progId.clsid, diagnosis.proxyClass.clsid)) continue;
            Add("progId.wrongClass", Severity::Error, FindingScope::ProgId,
                L"the ProgID " + progId.name + L" names another class: a host that creates by name gets that class",
                RegisterCommand())
                .evidence = {key + L"\\CLSID = " + progId.clsid.value_or(L"(missing)"),
                             L"the class is " + diagnosis.proxyClass.clsid};
        }
    }

    void CheckTypeLibrary() {
        const TypeLibraryRegistration& library = diagnosis.typeLibrary;
        std::wstring key = L"HKCR\\TypeLib\\" + library.libid;
        if (!library.registered) {
            Add("typeLibrary.notRegistered", Severity::Error, FindingScope::TypeLibrary,
                L"the type library is not registered: a host that reads IViewHelper's type information fails",
                RegisterCommand())
                .evidence = {key + L" is missing"};
            return;
        }
        std::wstring versionKey = key + L"\\" + library.version.value_or(L"?") + L"\\0";
        std::vector<std::wstring> evidence;
        for (auto [name, entry] : {std::pair{L"win64", &library.win64}, std::pair{L"win32", &library.win32}}) {
            if (*entry) evidence.push_back(FileEvidence(versionKey + L"\\" + name + L" =", **entry));
        }
        if (!library.file || !library.file->exists) {
            if (evidence.empty()) evidence.push_back(versionKey + L" has no win64 or win32 entry");
            Add("typeLibrary.fileMissing", Severity::Error, FindingScope::TypeLibrary,
                L"the file the type library is registered to is not there", RegisterCommand())
                .evidence = evidence;
            return;
        }
        // A missing server is its own finding; the type library cannot match it.
        const std::optional<FileFacts>& server = diagnosis.proxyClass.server;
        if (!server || !server->exists) return;
        evidence.push_back(L"class server " + server->path);
        if (!SameText(library.file->path, server->path)) {
            Add("typeLibrary.notClassServer", Severity::Error, FindingScope::TypeLibrary,
                L"the type library is registered to a file that is not the class's server", RegisterCommand())
                .evidence = evidence;
            return;
        }
        // A 64-bit host reads win64; the other entry, when both are there,
        // must name the same file.
        if (library.win64 && library.win32 &&
            (!library.win32->exists || !SameText(library.win32->path, library.win64->path))) {
            Add("typeLibrary.platformEntryWrong", Severity::Warning, FindingScope::TypeLibrary,
                L"the type library's win32 entry names another file than its win64 entry", RegisterCommand())
                .evidence = evidence;
        }
    }

    void AffectRow(Finding& finding, std::optional<UINT32> row) {
        if (!row) return;
        finding.vendorRow = row;
        for (const DisplayDevice& device : devices) {
            if (device.vendorRow == *row) finding.devices.push_back(device.index);
        }
    }

    Finding& AddVendor(const VendorDiagnosis& vendor, const char* id, std::wstring message, std::wstring fix) {
        Finding& finding = Add(id, Severity::Error, FindingScope::Vendor, std::move(message), std::move(fix));
        AffectRow(finding, vendor.row);
        return finding;
    }

    void CheckVendor(const VendorDiagnosis& vendor) {
        const FileFacts& library = vendor.systemLibrary;
        std::wstring registerLibrary = Regsvr32(library.path);
        if (!library.exists) {
            AddVendor(vendor, "vendor.libraryMissing",
                      vendor.library + L" is not in the system directory, the only place keltmpxx.dll loads it from",
                      L"copy " + vendor.library + L" into the system directory (" +
                          library.path.substr(0, library.path.size() - vendor.library.size() - 1) + L")")
                .evidence = {FileEvidence(L"system directory:", library)};
        } else if (!vendor.missingExports.empty()) {
            std::wstring missing;
            for (const std::wstring& name : vendor.missingExports) missing += (missing.empty() ? L"" : L", ") + name;
            AddVendor(vendor, "vendor.exportsMissing",
                      vendor.library +
                          L" lacks exports a vendor helper library must have, so it cannot serve or "
                          L"register its class",
                      L"replace " + library.path + L" with the vendor's own " + vendor.library)
                .evidence = {FileEvidence(L"system directory:", library), L"missing exports: " + missing};
        }
        const ClassRegistration& helper = vendor.helperClass;
        std::wstring key = ClassKey(helper);
        if (!helper.registered || !helper.server) {
            AddVendor(vendor, "vendor.classNotRegistered",
                      L"the class of " + vendor.library +
                          L" is not registered, so keltmpxx.dll cannot create its helper",
                      registerLibrary)
                .evidence = {!helper.keyPresent  ? key + L" is missing"
                             : helper.registered ? key + L"\\InprocServer32 has no default value"
                                                 : key + L" has no InprocServer32 key"};
        } else if (!SameText(helper.server->path, library.path)) {
            AddVendor(vendor, "vendor.classOutsideSystemDirectory",
                      L"the class of " + vendor.library + L" is registered to a file outside the system directory",
                      registerLibrary)
                .evidence = {FileEvidence(key + L"\\InprocServer32 =", *helper.server),
                             FileEvidence(L"system directory:", library)};
        }
        CheckTreatAs(helper, FindingScope::Vendor, vendor.row);
    }

    const Diagnosis& diagnosis;
    const std::vector<DisplayDevice>& devices;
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

std::vector<Finding> FindingsOf(const Diagnosis& diagnosis, const std::vector<DisplayDevice>& devices) {
    return FindingList(diagnosis, devices).Collect();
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
