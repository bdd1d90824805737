// The report as JSON: formatting only.
#include "tools/viewhelper-probe/JsonReport.h"

#include <nlohmann/json.hpp>

#include "tools/viewhelper-probe/HResultText.h"
#include "hostplatform/TextStrings.h"
#include "resources/Version.h"

namespace {
// Members keep the order they are written in, for people who read the document.
using Json = nlohmann::ordered_json;

// Raised whenever a member is renamed, removed or changes its meaning; adding
// a member does not raise it.
constexpr int SchemaVersion = 2;

// The library holds UTF-8; the document it writes is ASCII (see JsonReportText).
Json Text(const std::wstring& text) {
    // Wide text has to pass through here on its way into the document, since the library expects
    // its strings in UTF-8.
    return Utf8String(text);
}

// Writes an absent value as an explicit null, so the member is still there for a script to read.
// convert runs only when there is a value, and must return Json so that both branches have one
// type.
template <typename T, typename Convert>
Json Optional(const std::optional<T>& value, Convert convert) {
    return value ? convert(*value) : Json(nullptr);
}

Json OptionalText(const std::optional<std::wstring>& value) {
    return Optional(value, Text);
}

// {"hr": "0x00000000", "name": "S_OK", "message": "...", "failed": false,
//  "explainedBy": null}
Json Result(const ProbeReport& report, const Call& call) {
    // Null for a code outside the probe's table; it is tested below because a string cannot be
    // made from a null pointer.
    const wchar_t* name = HResultName(call.hr);
    const Finding* explanation = ExplanationOf(report, call);
    return Json{{"hr", Text(HResultHex(call.hr))},
                {"name", name ? Text(name) : Json(nullptr)},
                {"message", Text(HResultMessage(call.hr))},
                {"failed", call.failed},
                {"explainedBy", explanation ? Json(explanation->id) : Json(nullptr)}};
}

// Starts from an explicit array because a default Json is null: with no IDs the result is [] and
// not null.
Json Ids(const std::vector<ULONG>& ids) {
    Json list = Json::array();
    for (ULONG id : ids) list.push_back(id);
    return list;
}

// "count": the count call and its value; "list": the list call and its IDs,
// or null when it was not made (count failed or was 0).
void AddIdQuery(Json& object, const ProbeReport& report, const IdQuery& query) {
    // The count is added to the members of its call's result, so "value" stands beside "hr" and
    // "failed" and is written even when the call failed.
    Json count = Result(report, query.countCall);
    count["value"] = query.count;
    object["count"] = std::move(count);
    // Keeps two cases apart for a reader: a null list means the call was not made, while a list
    // object with empty "ids" means it was made and gave none.
    if (!query.listAsked) {
        object["list"] = nullptr;
        return;
    }
    Json list = Result(report, query.listCall);
    list["ids"] = Ids(query.ids);
    object["list"] = std::move(list);
}

// Puts the source ID ahead of the "count" and "list" members that AddIdQuery adds to the same
// object.
Json Topology(const ProbeReport& report, ULONG source, const IdQuery& query) {
    Json topology = {{"source", source}};
    AddIdQuery(topology, report, query);
    return topology;
}

// The members that describe the device itself, without any call results. The library name is
// looked up from the vendor row, so the two cannot disagree; a routing other than HardwareIdPrefix
// is written as "newObjectDefault".
Json DeviceFacts(const DisplayDevice& device) {
    return Json{{"index", device.index},
                {"deviceName", Text(device.deviceName)},
                {"deviceString", Text(device.deviceString)},
                {"stateFlags", device.stateFlags},
                {"deviceId", Text(device.deviceId)},
                {"deviceKey", Text(device.deviceKey)},
                {"adapterName", Text(device.adapterName)},
                {"vendorRow", device.vendorRow},
                {"vendorLibrary", Text(VendorLibrary(device.vendorRow))},
                {"routedBy", device.routing == Routing::HardwareIdPrefix ? "hardwareIdPrefix" : "newObjectDefault"}};
}

Json Device(const ProbeReport& report, const DeviceReport& device) {
    Json object = DeviceFacts(device.device);
    Json connectedIds = Json::array();
    for (const ConnectedIdsAnswer& connected : device.connectedIds) {
        Json answer = {{"flags", connected.flags}};
        AddIdQuery(answer, report, connected.answer);
        connectedIds.push_back(std::move(answer));
    }
    object["connectedIds"] = std::move(connectedIds);
    object["activeTopology"] = report.answered && device.activeTopologyAsked
                                   ? Topology(report, device.topologySource, device.activeTopology)
                                   : Json(nullptr);
    return object;
}

// These strings are values scripts compare against, so changing one breaks them just as renaming a
// member would. The switch has no default, which lets a compiler warn when a new reason is not
// handled; such a value would come out as an empty string.
const char* ReasonName(CandidateReason reason) {
    switch (reason) {
    case CandidateReason::OtherLetterCase:
        return "otherLetterCase";
    case CandidateReason::GdiDeviceName:
        return "gdiDeviceName";
    case CandidateReason::NearDeviceKey:
        return "nearDeviceKey";
    }
    return "";
}

// Lists the candidates in the order the report holds them. The edit count is written only for a
// near device key; for the other reasons it is null, so it cannot be read as a distance of 0.
Json Candidates(const std::vector<AdapterCandidate>& candidates) {
    Json list = Json::array();
    for (const AdapterCandidate& candidate : candidates) {
        list.push_back(
            {{"deviceIndex", candidate.deviceIndex},
             {"deviceKey", Text(candidate.deviceKey)},
             {"reason", ReasonName(candidate.reason)},
             {"edits", candidate.reason == CandidateReason::NearDeviceKey ? Json(candidate.edits) : Json(nullptr)}});
    }
    return list;
}

// Gives Optional a function to call for plain numbers, which need no conversion but must still
// arrive as Json.
Json Index(DWORD index) {
    return index;
}

// Shows the change as a sequence: the topology before, the result of the set call and the topology
// after, both topologies under the requested source ID so a script can compare them. The caller
// must have checked that there is a change to report.
Json TopologyChangeJson(const ProbeReport& report, const TopologyChangeReport& change) {
    return Json{{"adapterName", Text(change.adapterName)},
                {"deviceIndex", Optional(change.deviceIndex, Index)},
                {"matchedDevice", Optional(change.match.deviceIndex, Index)},
                {"candidates", Candidates(change.match.candidates)},
                {"source", change.request.sourceId},
                {"targets", Ids(change.request.targetIds)},
                {"before", Topology(report, change.request.sourceId, change.before)},
                {"set", Result(report, change.setCall)},
                {"after", Topology(report, change.request.sourceId, change.after)}};
}

Json File(const FileFacts& file) {
    return Json{{"path", Text(file.path)}, {"exists", file.exists}, {"fileVersion", OptionalText(file.fileVersion)}};
}

Json Placement(const ClassPlacement& placement) {
    return Json{{"machine", placement.machine},
                {"user", placement.user},
                {"machineServer", OptionalText(placement.machineServer)},
                {"userServer", OptionalText(placement.userServer)}};
}

// Serves both the proxy's class and each vendor's helper class, so the two have the same shape in
// the document and a new member appears in both.
Json ClassRegistrationJson(const ClassRegistration& registration) {
    return Json{{"clsid", Text(registration.clsid)},
                {"keyPresent", registration.keyPresent},
                {"registered", registration.registered},
                {"server", Optional(registration.server, File)},
                {"threadingModel", OptionalText(registration.threadingModel)},
                {"treatAs", OptionalText(registration.treatAs)},
                {"autoTreatAs", OptionalText(registration.autoTreatAs)},
                {"placement", Placement(registration.placement)}};
}

Json ProgIds(const Diagnosis& diagnosis) {
    Json list = Json::array();
    for (const ProgIdRegistration& progId : ProgIdsOf(diagnosis)) {
        list.push_back({{"name", Text(progId.name)},
                        {"versionIndependent", progId.versionIndependent},
                        {"registered", progId.registered},
                        {"clsid", OptionalText(progId.clsid)}});
    }
    return list;
}

// The three files are independent of each other: each is a whole file object or null.
Json TypeLibrary(const TypeLibraryRegistration& library) {
    return Json{{"libid", Text(library.libid)},
                {"registered", library.registered},
                {"version", OptionalText(library.version)},
                {"file", Optional(library.file, File)},
                {"win64", Optional(library.win64, File)},
                {"win32", Optional(library.win32, File)}};
}

// The export names are gathered first because the array is then moved into the object; an empty
// array means none is recorded as missing.
Json Vendor(const VendorDiagnosis& vendor) {
    Json missing = Json::array();
    for (const std::wstring& name : vendor.missingExports) missing.push_back(Text(name));
    return Json{{"row", vendor.row},
                {"library", Text(vendor.library)},
                {"systemLibrary", File(vendor.systemLibrary)},
                {"missingExports", std::move(missing)},
                {"class", ClassRegistrationJson(vendor.helperClass)}};
}

Json DiagnosisJson(const Diagnosis& diagnosis) {
    Json vendors = Json::array();
    for (const VendorDiagnosis& vendor : diagnosis.vendors) vendors.push_back(Vendor(vendor));
    return Json{{"class", ClassRegistrationJson(diagnosis.proxyClass)},
                {"besideProbe", File(diagnosis.besideProbe)},
                {"progIds", ProgIds(diagnosis)},
                {"typeLibrary", TypeLibrary(diagnosis.typeLibrary)},
                {"vendors", std::move(vendors)}};
}

// The three arrays are written even when empty. "fixCommands" holds the commands one by one for a
// script to run, while "fix" is the single text for a person; with no commands, only "fix" tells
// what to do.
Json Findings(const std::vector<Finding>& findings) {
    Json list = Json::array();
    for (const Finding& finding : findings) {
        Json evidence = Json::array();
        for (const std::wstring& line : finding.evidence) evidence.push_back(Text(line));
        Json devices = Json::array();
        for (DWORD index : finding.devices) devices.push_back(index);
        Json commands = Json::array();
        for (const std::wstring& command : finding.commands) commands.push_back(Text(command));
        // vendorRow is a UINT32 and Index takes a DWORD; both are 32 bits unsigned, so no row
        // number is changed.
        list.push_back({{"id", finding.id},
                        {"severity", SeverityName(finding.severity)},
                        {"message", Text(finding.message)},
                        {"evidence", std::move(evidence)},
                        {"fix", Text(finding.fix)},
                        {"fixCommands", std::move(commands)},
                        {"vendorRow", Optional(finding.vendorRow, Index)},
                        {"devices", std::move(devices)}});
    }
    return list;
}

// Null means the call was not made, as opposed to made and failed. Optional does not fit here
// because Result needs the report as well as the call.
Json OptionalResult(const ProbeReport& report, const std::optional<Call>& call) {
    return call ? Result(report, *call) : Json(nullptr);
}
}  // namespace

std::string JsonReportText(const ProbeReport& report) {
    Json devices = Json::array();
    for (const DeviceReport& device : report.devices) devices.push_back(Device(report, device));
    Json document = {
        {"schemaVersion", SchemaVersion},
        {"probeVersion", KELTMPXX_VERSION_DOTTED},
        {"clsid", Text(CloneViewHelperClassId())},
        {"create", Result(report, report.create)},
        {"registered", report.registered},
        {"devices", std::move(devices)},
        {"setTopology", report.topologyChange && report.answered && report.topologyChange->asked
                            ? TopologyChangeJson(report, *report.topologyChange)
                            : Json(nullptr)},
        {"commit", OptionalResult(report, report.commit)},
        {"proceedOnNewConfiguration", OptionalResult(report, report.proceed)},
        {"diagnosis", DiagnosisJson(report.diagnosis)},
        {"findings", Findings(report.findings)},
        {"healthy", report.exitStatus == ExitAllWell},
        {"verdict", Text(report.verdict)},
        {"failedCalls", report.failedCalls},
        {"exitStatus", report.exitStatus},
    };
    // Every character outside printable ASCII as a \u escape, so no reader has
    // to guess the console's code page; text the system gave that is not
    // valid UTF-16 comes out as U+FFFD rather than ending the run.
    return document.dump(2, ' ', true, Json::error_handler_t::replace) + "\n";
}
