#include "JsonReport.h"

#include "HResultText.h"
#include "JsonWriter.h"
#include "Version.h"
#include "VendorTable.h"

namespace {
// Raised whenever a member is renamed, removed or changes its meaning; adding
// a member does not raise it.
constexpr long long SchemaVersion = 1;

// A member that may be absent: null, or the value as write writes it.
template <typename T, typename Write>
void WriteOptional(JsonWriter& json, const char* key, const std::optional<T>& value, Write write) {
    json.Key(key);
    if (value) {
        write(json, *value);
    } else {
        json.Null();
    }
}

void WriteString(JsonWriter& json, const std::wstring& text) { json.String(text); }

void WriteIndex(JsonWriter& json, DWORD index) { json.Number(static_cast<unsigned long long>(index)); }

// {"hr": "0x00000000", "name": "S_OK", "message": "...", "failed": false}
void WriteResultMembers(JsonWriter& json, HRESULT hr) {
    json.Key("hr");
    json.String(HResultHex(hr));
    json.Key("name");
    if (const wchar_t* name = HResultName(hr)) {
        json.String(name);
    } else {
        json.Null();
    }
    json.Key("message");
    json.String(HResultMessage(hr));
    json.Key("failed");
    json.Bool(FAILED(hr));
}

void WriteResult(JsonWriter& json, HRESULT hr) {
    json.BeginObject();
    WriteResultMembers(json, hr);
    json.EndObject();
}

void WriteIds(JsonWriter& json, const std::vector<ULONG>& ids) {
    json.BeginArray();
    for (ULONG id : ids) json.Number(static_cast<unsigned long long>(id));
    json.EndArray();
}

// "count": the count call and its value; "list": the list call and its IDs,
// or null when it was not made (count failed or was 0).
void WriteIdQueryMembers(JsonWriter& json, const IdQuery& query) {
    json.Key("count");
    json.BeginObject();
    WriteResultMembers(json, query.countHr);
    json.Key("value");
    json.Number(static_cast<unsigned long long>(query.count));
    json.EndObject();
    json.Key("list");
    if (!query.listAsked) {
        json.Null();
        return;
    }
    json.BeginObject();
    WriteResultMembers(json, query.listHr);
    json.Key("ids");
    WriteIds(json, query.ids);
    json.EndObject();
}

void WriteTopology(JsonWriter& json, ULONG source, const IdQuery& query) {
    json.BeginObject();
    json.Key("source");
    json.Number(static_cast<unsigned long long>(source));
    WriteIdQueryMembers(json, query);
    json.EndObject();
}

void WriteDeviceFacts(JsonWriter& json, const DisplayDevice& device) {
    json.Key("index");
    json.Number(static_cast<unsigned long long>(device.index));
    json.Key("deviceName");
    json.String(device.deviceName);
    json.Key("deviceString");
    json.String(device.deviceString);
    json.Key("stateFlags");
    json.Number(static_cast<unsigned long long>(device.stateFlags));
    json.Key("deviceId");
    json.String(device.deviceId);
    json.Key("deviceKey");
    json.String(device.deviceKey);
    json.Key("adapterName");
    json.String(device.adapterName);
    json.Key("vendorRow");
    json.Number(static_cast<unsigned long long>(device.vendorRow));
    json.Key("vendorLibrary");
    json.String(VendorLibrary(device.vendorRow));
    json.Key("routedBy");
    json.AnsiString(device.routing == Routing::HardwareIdPrefix ? "hardwareIdPrefix" : "newObjectDefault");
}

void WriteDevice(JsonWriter& json, const DeviceReport& report, bool answered) {
    json.BeginObject();
    WriteDeviceFacts(json, report.device);
    json.Key("connectedIds");
    json.BeginArray();
    for (const ConnectedIdsAnswer& connected : report.connectedIds) {
        json.BeginObject();
        json.Key("flags");
        json.Number(static_cast<unsigned long long>(connected.flags));
        WriteIdQueryMembers(json, connected.answer);
        json.EndObject();
    }
    json.EndArray();
    json.Key("activeTopology");
    if (answered) {
        WriteTopology(json, report.topologySource, report.activeTopology);
    } else {
        json.Null();
    }
    json.EndObject();
}

void WriteCandidates(JsonWriter& json, const std::vector<AdapterCandidate>& candidates) {
    json.BeginArray();
    for (const AdapterCandidate& candidate : candidates) {
        json.BeginObject();
        json.Key("deviceIndex");
        json.Number(static_cast<unsigned long long>(candidate.deviceIndex));
        json.Key("deviceKey");
        json.String(candidate.deviceKey);
        json.Key("reason");
        json.AnsiString(candidate.reason == CandidateReason::OtherLetterCase ? "otherLetterCase" : "gdiDeviceName");
        json.EndObject();
    }
    json.EndArray();
}

void WriteTopologyChange(JsonWriter& json, const TopologyChangeReport& change) {
    json.BeginObject();
    json.Key("adapterName");
    json.String(change.adapterName);
    WriteOptional(json, "deviceIndex", change.deviceIndex, WriteIndex);
    WriteOptional(json, "matchedDevice", change.match.deviceIndex, WriteIndex);
    json.Key("candidates");
    WriteCandidates(json, change.match.candidates);
    json.Key("source");
    json.Number(static_cast<unsigned long long>(change.request.sourceId));
    json.Key("targets");
    WriteIds(json, change.request.targetIds);
    json.Key("before");
    WriteTopology(json, change.request.sourceId, change.before);
    json.Key("set");
    WriteResult(json, change.setHr);
    json.Key("after");
    WriteTopology(json, change.request.sourceId, change.after);
    json.EndObject();
}

void WriteFileFacts(JsonWriter& json, const FileFacts& file) {
    json.BeginObject();
    json.Key("path");
    json.String(file.path);
    json.Key("exists");
    json.Bool(file.exists);
    WriteOptional(json, "fileVersion", file.fileVersion, WriteString);
    json.EndObject();
}

void WriteClassRegistration(JsonWriter& json, const ClassRegistration& registration) {
    json.BeginObject();
    json.Key("clsid");
    json.String(registration.clsid);
    json.Key("registered");
    json.Bool(registration.registered);
    WriteOptional(json, "server", registration.server, WriteFileFacts);
    WriteOptional(json, "threadingModel", registration.threadingModel, WriteString);
    json.EndObject();
}

void WriteTypeLibrary(JsonWriter& json, const TypeLibraryRegistration& library) {
    json.BeginObject();
    json.Key("libid");
    json.String(library.libid);
    json.Key("registered");
    json.Bool(library.registered);
    WriteOptional(json, "version", library.version, WriteString);
    WriteOptional(json, "file", library.file, WriteFileFacts);
    json.EndObject();
}

void WriteDiagnosis(JsonWriter& json, const Diagnosis& diagnosis) {
    json.BeginObject();
    json.Key("class");
    WriteClassRegistration(json, diagnosis.proxyClass);
    json.Key("typeLibrary");
    WriteTypeLibrary(json, diagnosis.typeLibrary);
    json.Key("vendors");
    json.BeginArray();
    for (const VendorDiagnosis& vendor : diagnosis.vendors) {
        json.BeginObject();
        json.Key("row");
        json.Number(static_cast<unsigned long long>(vendor.row));
        json.Key("library");
        json.String(vendor.library);
        json.Key("systemLibrary");
        WriteFileFacts(json, vendor.systemLibrary);
        json.Key("class");
        WriteClassRegistration(json, vendor.helperClass);
        json.EndObject();
    }
    json.EndArray();
    json.EndObject();
}
}  // namespace

std::string JsonReportText(const ProbeReport& report, int exitStatus) {
    bool answered = SUCCEEDED(report.createHr);
    JsonWriter json;
    json.BeginObject();
    json.Key("schemaVersion");
    json.Number(SchemaVersion);
    json.Key("probeVersion");
    json.AnsiString(KELTMPXX_VERSION_DOTTED);
    json.Key("clsid");
    json.String(CloneViewHelperClassId());
    json.Key("create");
    WriteResult(json, report.createHr);
    json.Key("registered");
    json.Bool(report.createHr != REGDB_E_CLASSNOTREG);
    json.Key("devices");
    json.BeginArray();
    for (const DeviceReport& device : report.devices) WriteDevice(json, device, answered);
    json.EndArray();
    json.Key("setTopology");
    if (report.topologyChange && answered) {
        WriteTopologyChange(json, *report.topologyChange);
    } else {
        json.Null();
    }
    WriteOptional(json, "commit", report.commitHr, WriteResult);
    WriteOptional(json, "proceedOnNewConfiguration", report.proceedHr, WriteResult);
    json.Key("diagnosis");
    WriteDiagnosis(json, report.diagnosis);
    json.Key("failedCalls");
    json.Number(static_cast<long long>(CountFailedCalls(report)));
    json.Key("exitStatus");
    json.Number(static_cast<long long>(exitStatus));
    json.EndObject();
    return json.Text();
}
