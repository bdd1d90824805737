// The report as text for a person: formatting only.
#include "tools/viewhelper-probe/TextReport.h"

#include <algorithm>
#include <utility>

#include "tools/viewhelper-probe/HResultText.h"
#include "hostplatform/TextStrings.h"
#include "routing/VendorTable.h"

namespace {
// Turns a finished ProbeReport into one string of text lines, making no probe calls itself. The
// Write functions append to a single TextLines passed by reference, so the order of calls is the
// order of lines; the small helpers such as this one return pieces of a line. TextReport runs the
// sections: class, devices, the optional topology change, commit and proceed answers, then
// diagnosis, findings and result. Failed calls are tied to the findings through ExplanationOf, so
// a cause can appear under the call as well as in the findings list.
std::wstring Number(unsigned long value) {
    return std::to_wstring(value);
}

// "0x80070057 E_INVALIDARG (The parameter is incorrect.)"
std::wstring Answer(HRESULT hr) {
    // The hex code is there in every case; the name is skipped when HResultName gives null and the
    // message when it is empty, so an unknown code still prints as its bare number.
    std::wstring text = HResultHex(hr);
    if (const wchar_t* name = HResultName(hr)) text += std::wstring(L" ") + name;
    std::wstring message = HResultMessage(hr);
    if (!message.empty()) text += L" (" + message + L")";
    return text;
}

std::wstring IdList(const std::vector<ULONG>& ids) {
    // A word stands in for an empty list, so the line does not just stop after its arrow or label.
    // IDs 1 and 2 give "1,2".
    if (ids.empty()) return L"none";
    std::wstring text;
    for (ULONG id : ids) {
        if (!text.empty()) text += L",";
        text += Number(id);
    }
    return text;
}

// Collects the report. Callers pass lines without a line break, since Line adds the \n; a line
// that brought its own would leave a gap.
class TextLines {
public:
    void Line(const std::wstring& line) { text += line + L"\n"; }
    void Blank() { text += L"\n"; }
    const std::wstring& Text() const { return text; }

private:
    std::wstring text;
};

// After a failed call's line: the finding that explains it.
void WriteExplanation(TextLines& out, const std::wstring& indent, const ProbeReport& report, const Call& call) {
    // A null from ExplanationOf writes nothing, so callers can call this after any answer without
    // first testing whether the call failed.
    if (const Finding* finding = ExplanationOf(report, call))
        out.Line(indent + L"  explained by finding " + WidenAcpString(finding->id) + L": " + finding->message);
}

// Prints a two-step query: the count call, then the list call. Sub-lines sit two spaces deeper
// than indent and explanations two deeper again, so an indent of 6 puts the count at 8 and its
// explanation at 10.
void WriteIdQuery(TextLines& out, const ProbeReport& report, const std::wstring& indent, const std::wstring& call,
                  const wchar_t* listLabel, const IdQuery& query) {
    out.Line(indent + call);
    out.Line(indent + L"  count: " + Answer(query.countCall.hr) + L" -> " + Number(query.count));
    WriteExplanation(out, indent + L"  ", report, query.countCall);
    // Without a list call there is no answer to show; going on would print listCall and ids as if
    // the call had been made.
    if (!query.listAsked) return;
    out.Line(indent + L"  " + listLabel + L": " + Answer(query.listCall.hr) + L" -> " + IdList(query.ids));
    WriteExplanation(out, indent + L"  ", report, query.listCall);
}

void WriteRouting(TextLines& out, const DisplayDevice& device) {
    std::wstring row = L"      vendor     row " + Number(device.vendorRow) + L", " + VendorLibrary(device.vendorRow);
    // Only this routing quotes the row's prefix from VendorTable, so vendorRow has to be a valid
    // index there. Every other routing value gets the text below.
    if (device.routing == Routing::HardwareIdPrefix) {
        out.Line(row + L" (DeviceID begins with " + WidenAcpString(VendorTable[device.vendorRow].hardwareIdPrefix) +
                 L")");
    } else {
        out.Line(row + L" (DeviceID matches neither vendor prefix: a new proxy object serves it from row 0)");
    }
}

void WriteDevice(TextLines& out, const ProbeReport& probe, const DeviceReport& report) {
    const DisplayDevice& device = report.device;
    out.Line(L"  [" + Number(device.index) + L"] " + device.deviceName + L"  \"" + device.deviceString + L"\"");
    out.Line(L"      DeviceID   " + device.deviceId);
    out.Line(L"      DeviceKey  " + device.deviceKey);
    WriteRouting(out, device);
    if (!probe.answered) return;
    for (const ConnectedIdsAnswer& connected : report.connectedIds) {
        WriteIdQuery(out, probe, L"      ", L"GetConnectedIDs(flags " + Number(connected.flags) + L")", L"IDs",
                     connected.answer);
    }
    if (!report.activeTopologyAsked) return;
    WriteIdQuery(out, probe, L"      ", L"GetActiveTopology(source " + Number(report.topologySource) + L")", L"targets",
                 report.activeTopology);
}

// Explains a DeviceKey that matched nothing, then offers one suggestion for each candidate with
// the reason it was picked.
void WriteNoMatch(TextLines& out, const TopologyChangeReport& change) {
    out.Line(L"  no display device has the DeviceKey \"" + change.adapterName + L"\"");
    for (const AdapterCandidate& candidate : change.match.candidates) {
        std::wstring device = L"device [" + Number(candidate.deviceIndex) + L"]";
        if (candidate.reason == CandidateReason::OtherLetterCase) {
            out.Line(L"    did you mean " + device + L": " + candidate.deviceKey +
                     L" (the same DeviceKey in other letter case; the match is exact)");
        } else if (candidate.reason == CandidateReason::NearDeviceKey) {
            out.Line(L"    did you mean " + device + L": " + candidate.deviceKey + L" (" + Number(candidate.edits) +
                     (candidate.edits == 1 ? L" character" : L" characters") +
                     L" away: a slip, or a blank before or after)");
        } else {
            // The last branch takes every reason not tested above, so a new CandidateReason needs
            // its own branch or it will be described as a GDI name.
            out.Line(L"    did you mean " + device + L": " + candidate.deviceKey + L" (the DeviceKey of " + device +
                     L", whose GDI name was given)");
        }
    }
}

void WriteTopologyChange(TextLines& out, const ProbeReport& probe, const TopologyChangeReport& change) {
    // Names the device by index when one is known, and otherwise quotes the adapter text that was
    // asked for.
    std::wstring adapter = change.deviceIndex ? L"device [" + Number(*change.deviceIndex) + L"]"
                                              : L"adapter \"" + change.adapterName + L"\"";
    std::wstring source = Number(change.request.sourceId);
    out.Blank();
    out.Line(L"SetActiveTopology on " + adapter + L", source " + source + L", targets " +
             IdList(change.request.targetIds) + L":");
    // The missing match is reported but does not end the section: the before, set and after
    // answers still follow.
    if (!change.match.deviceIndex) WriteNoMatch(out, change);
    WriteIdQuery(out, probe, L"  ", L"before: GetActiveTopology(source " + source + L")", L"targets", change.before);
    out.Line(L"  SetActiveTopology: " + Answer(change.setCall.hr));
    WriteExplanation(out, L"  ", probe, change.setCall);
    WriteIdQuery(out, probe, L"  ", L"after:  GetActiveTopology(source " + source + L")", L"targets", change.after);
}

std::wstring FileLine(const FileFacts& file) {
    // A missing file returns before the version is looked at, so "version none" is only said of a
    // file that is present.
    if (!file.exists) return file.path + L" (file missing)";
    return file.path + L" (file present, version " + file.fileVersion.value_or(L"none") + L")";
}

void WriteClassRegistration(TextLines& out, const std::wstring& indent, const ClassRegistration& registration) {
    // An unregistered class gets this one line, so the server, threading model and redirects below
    // are printed only for a registered one.
    if (!registration.registered) {
        out.Line(indent + L"class " + registration.clsid + L": not registered");
        return;
    }
    out.Line(indent + L"class " + registration.clsid + L": registered");
    // A registered class may still lack a server path; the optional is tested before it is
    // dereferenced.
    out.Line(indent + L"  InprocServer32  " + (registration.server ? FileLine(*registration.server) : L"no path"));
    out.Line(indent + L"  ThreadingModel  " + registration.threadingModel.value_or(L"none"));
    if (registration.treatAs) out.Line(indent + L"  TreatAs         " + *registration.treatAs);
    if (registration.autoTreatAs) out.Line(indent + L"  AutoTreatAs     " + *registration.autoTreatAs);
}

std::wstring Hives(const ClassPlacement& placement) {
    // Both hives must be tested first, since either single test below would also match and hide
    // the other registration.
    if (placement.machine && placement.user) {
        return L"HKLM\\Software\\Classes and HKCU\\Software\\Classes (a host running as this user sees HKCU's "
               L"first)";
    }
    if (placement.machine) return L"HKLM\\Software\\Classes";
    if (placement.user) return L"HKCU\\Software\\Classes";
    return L"neither HKLM nor HKCU\\Software\\Classes";
}

// Written for the proxy class only, and also when it is not registered; Hives then answers with
// "neither".
void WritePlacement(TextLines& out, const ClassPlacement& placement) {
    out.Line(L"      registered in  " + Hives(placement));
}

void WriteProgIds(TextLines& out, const Diagnosis& diagnosis) {
    for (const ProgIdRegistration& progId : ProgIdsOf(diagnosis)) {
        out.Line(L"    ProgID " + progId.name + L": " +
                 (progId.registered ? L"CLSID " + progId.clsid.value_or(L"none") : std::wstring(L"not registered")));
    }
}

void WriteTypeLibrary(TextLines& out, const TypeLibraryRegistration& library) {
    if (!library.registered) {
        out.Line(L"  type library " + library.libid + L": not registered");
        return;
    }
    out.Line(L"  type library " + library.libid + L": registered, version " + library.version.value_or(L"none"));
    out.Line(L"    file  " + (library.file ? FileLine(*library.file) : L"none"));
    // Both entries, when both are there, so a wrong one shows beside the other.
    if (library.win64 && library.win32) {
        out.Line(L"    win64 " + FileLine(*library.win64));
        out.Line(L"    win32 " + FileLine(*library.win32));
    }
}

void WriteDiagnosis(TextLines& out, const Diagnosis& diagnosis) {
    out.Blank();
    out.Line(L"Diagnosis (read from the registry and the files):");
    out.Line(L"  CloneViewHelper");
    WriteClassRegistration(out, L"    ", diagnosis.proxyClass);
    WritePlacement(out, diagnosis.proxyClass.placement);
    out.Line(L"    beside the probe  " + FileLine(diagnosis.besideProbe));
    WriteProgIds(out, diagnosis);
    WriteTypeLibrary(out, diagnosis.typeLibrary);
    // Each vendor row shows its library in the system directory and its helper class, using the
    // same class layout as the proxy above.
    for (const VendorDiagnosis& vendor : diagnosis.vendors) {
        out.Line(L"  vendor row " + Number(vendor.row) + L", " + vendor.library);
        out.Line(L"    system directory  " + FileLine(vendor.systemLibrary));
        WriteClassRegistration(out, L"    ", vendor.helperClass);
    }
}

std::wstring AffectedDevices(const Finding& finding) {
    // An empty list does not mean the finding has no effect, so the text says what the row still
    // serves. The caller asks only when the finding has a vendorRow, which is the row meant here.
    if (finding.devices.empty()) {
        return L"no present device (the row still serves every whole-configuration call, and any device of its "
               L"vendor that appears)";
    }
    std::wstring text;
    // Devices 0 and 2 give "device [0], device [2]"; the separator depends on text being empty,
    // not on the index.
    for (DWORD index : finding.devices) text += (text.empty() ? L"device [" : L", device [") + Number(index) + L"]";
    return text;
}

// "  error    class.serverMissing: ..." and under it the evidence and the fix.
// Each command is printed once in a report: a finding whose command an
// earlier one (or the first line) gave says where it stands.
void WriteFindings(TextLines& out, const std::vector<Finding>& findings, const std::wstring& firstLineFix) {
    out.Blank();
    if (findings.empty()) {
        out.Line(L"Findings: none");
        return;
    }
    out.Line(L"Findings (" + Number(static_cast<unsigned long>(findings.size())) + L"):");
    std::vector<std::pair<std::wstring, std::wstring>> given;  // command, where it was given
    if (!firstLineFix.empty()) given.emplace_back(firstLineFix, L"the first line");
    for (const Finding& finding : findings) {
        std::wstring severity = WidenAcpString(SeverityName(finding.severity));
        out.Line(L"  " + severity + std::wstring(9 - severity.size(), L' ') + WidenAcpString(finding.id) + L": " +
                 finding.message);
        for (const std::wstring& evidence : finding.evidence) out.Line(L"           evidence: " + evidence);
        if (finding.vendorRow) out.Line(L"           affects:  " + AffectedDevices(finding));
        if (finding.commands.empty()) {
            out.Line(L"           fix:      " + finding.fix);
            continue;
        }
        // One command a line, in the order they are to be run.
        for (size_t i = 0; i < finding.commands.size(); ++i) {
            const std::wstring& command = finding.commands[i];
            auto earlier = std::find_if(given.begin(), given.end(), [&](const auto& g) { return g.first == command; });
            std::wstring line = earlier == given.end() ? command : L"the same command as " + earlier->second;
            if (earlier == given.end())
                given.emplace_back(command, L"finding " + WidenAcpString(finding.id) + L" above");
            out.Line(std::wstring(i ? L"           then:     " : L"           fix:      ") + line);
        }
    }
}

void WriteResult(TextLines& out, const ProbeReport& report) {
    out.Blank();
    out.Line(L"Result: " + report.verdict);
}
}  // namespace

namespace {
// The fix named is the class finding's, so the first line and the findings
// never say two things.
std::wstring ClassFix(const ProbeReport& report) {
    for (const Finding& finding : report.findings) {
        if (finding.scope == FindingScope::Class && finding.severity == Severity::Error) return finding.fix;
    }
    return L"regsvr32 keltmpxx.dll";
}
}  // namespace

std::wstring NotRegisteredLine(const ProbeReport& report) {
    std::wstring fix = ClassFix(report);
    return L"viewhelper-probe: the CloneViewHelper class " + CloneViewHelperClassId() +
           L" is not registered (REGDB_E_CLASSNOTREG); register it with: " + fix;
}

std::wstring TextReport(const ProbeReport& report) {
    TextLines out;
    if (!report.registered) {
        out.Line(NotRegisteredLine(report));
    } else {
        out.Line(L"CloneViewHelper " + CloneViewHelperClassId() + L", CoCreateInstance for IViewHelper: " +
                 Answer(report.create.hr));
        WriteExplanation(out, L"", report, report.create);
    }

    out.Blank();
    out.Line(L"Display devices (" + Number(static_cast<unsigned long>(report.devices.size())) + L"):");
    for (const DeviceReport& device : report.devices) WriteDevice(out, report, device);

    if (report.topologyChange && report.answered && report.topologyChange->asked)
        WriteTopologyChange(out, report, *report.topologyChange);
    if (report.commit) {
        out.Blank();
        out.Line(L"Commit: " + Answer(report.commit->hr));
        WriteExplanation(out, L"", report, *report.commit);
    }
    if (report.proceed) {
        out.Blank();
        out.Line(L"GetProceedOnNewConfiguration: " + Answer(report.proceed->hr));
        WriteExplanation(out, L"", report, *report.proceed);
    }
    WriteDiagnosis(out, report.diagnosis);
    WriteFindings(out, report.findings, report.registered ? std::wstring() : ClassFix(report));
    WriteResult(out, report);
    return out.Text();
}
