#include "JsonReport.h"

#include "HResultText.h"
#include "JsonWriter.h"
#include "VendorTable.h"

namespace {
// {"hr": "0x00000000", "name": "S_OK", "message": "...", "failed": false}
void WriteResultMembers(JsonWriter& json, HRESULT hr) {
    json.Key("hr");
    json.AnsiString(HResultHex(hr));
    json.Key("name");
    if (const char* name = HResultName(hr)) {
        json.AnsiString(name);
    } else {
        json.Null();
    }
    json.Key("message");
    json.AnsiString(HResultMessage(hr));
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
    json.AnsiString(device.deviceName);
    json.Key("deviceString");
    json.AnsiString(device.deviceString);
    json.Key("stateFlags");
    json.Number(static_cast<unsigned long long>(device.stateFlags));
    json.Key("deviceId");
    json.AnsiString(device.deviceId);
    json.Key("deviceKey");
    json.AnsiString(device.deviceKey);
    json.Key("adapterName");
    json.String(device.adapterName);
    json.Key("vendorRow");
    json.Number(static_cast<unsigned long long>(device.vendorRow));
    json.Key("vendorLibrary");
    json.AnsiString(VendorLibrary(device.vendorRow));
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

void WriteTopologyChange(JsonWriter& json, const TopologyChangeReport& change) {
    json.BeginObject();
    json.Key("adapterName");
    json.String(change.adapterName);
    json.Key("deviceIndex");
    if (change.deviceIndex) {
        json.Number(static_cast<unsigned long long>(*change.deviceIndex));
    } else {
        json.Null();
    }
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

void WriteOptionalResult(JsonWriter& json, const char* key, const std::optional<HRESULT>& hr) {
    json.Key(key);
    if (hr) {
        WriteResult(json, *hr);
    } else {
        json.Null();
    }
}
}  // namespace

std::string JsonReportText(const ProbeReport& report, int exitStatus) {
    bool answered = SUCCEEDED(report.createHr);
    JsonWriter json;
    json.BeginObject();
    json.Key("clsid");
    json.AnsiString(CloneViewHelperClassId());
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
    WriteOptionalResult(json, "commit", report.commitHr);
    WriteOptionalResult(json, "proceedOnNewConfiguration", report.proceedHr);
    json.Key("failedCalls");
    json.Number(static_cast<long long>(CountFailedCalls(report)));
    json.Key("exitStatus");
    json.Number(static_cast<long long>(exitStatus));
    json.EndObject();
    return json.Text();
}
