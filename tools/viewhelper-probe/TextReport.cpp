#include "TextReport.h"

#include <string>

#include "HResultText.h"
#include "VendorTable.h"

namespace {
// "0x80070057 E_INVALIDARG (The parameter is incorrect.)"
std::string Answer(HRESULT hr) {
    std::string text = HResultHex(hr);
    if (const char* name = HResultName(hr)) text += std::string(" ") + name;
    std::string message = HResultMessage(hr);
    if (!message.empty()) text += " (" + message + ")";
    return text;
}

std::string IdList(const std::vector<ULONG>& ids) {
    if (ids.empty()) return "none";
    std::string text;
    for (ULONG id : ids) {
        if (!text.empty()) text += ",";
        text += std::to_string(id);
    }
    return text;
}

std::string NarrowWide(const std::wstring& text) {
    if (text.empty()) return {};
    int length = WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                     nullptr, nullptr);
    std::string narrow(static_cast<size_t>(length), '\0');
    WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), narrow.data(), length,
                        nullptr, nullptr);
    return narrow;
}

void WriteIdQuery(FILE* out, const char* indent, const std::string& call, const char* listLabel,
                  const IdQuery& query) {
    std::fprintf(out, "%s%s\n", indent, call.c_str());
    std::fprintf(out, "%s  count: %s -> %lu\n", indent, Answer(query.countHr).c_str(),
                 static_cast<unsigned long>(query.count));
    if (query.listAsked) {
        std::fprintf(out, "%s  %s: %s -> %s\n", indent, listLabel, Answer(query.listHr).c_str(),
                     IdList(query.ids).c_str());
    }
}

void WriteRouting(FILE* out, const DisplayDevice& device) {
    if (device.routing == Routing::HardwareIdPrefix) {
        std::fprintf(out, "      vendor     row %u, %s (DeviceID begins with %s)\n", device.vendorRow,
                     VendorLibrary(device.vendorRow), VendorTable[device.vendorRow].hardwareIdPrefix);
    } else {
        std::fprintf(out, "      vendor     row %u, %s (DeviceID matches neither vendor prefix: a new proxy object serves it from row 0)\n",
                     device.vendorRow, VendorLibrary(device.vendorRow));
    }
}

void WriteDevice(FILE* out, const DeviceReport& report, bool answered) {
    const DisplayDevice& device = report.device;
    std::fprintf(out, "  [%lu] %s  \"%s\"\n", static_cast<unsigned long>(device.index), device.deviceName.c_str(),
                 device.deviceString.c_str());
    std::fprintf(out, "      DeviceID   %s\n", device.deviceId.c_str());
    std::fprintf(out, "      DeviceKey  %s\n", device.deviceKey.c_str());
    WriteRouting(out, device);
    if (!answered) return;
    for (const ConnectedIdsAnswer& connected : report.connectedIds) {
        WriteIdQuery(out, "      ", "GetConnectedIDs(flags " + std::to_string(connected.flags) + ")", "IDs",
                     connected.answer);
    }
    WriteIdQuery(out, "      ", "GetActiveTopology(source " + std::to_string(report.topologySource) + ")",
                 "targets", report.activeTopology);
}

void WriteTopologyChange(FILE* out, const TopologyChangeReport& change) {
    std::string adapter = change.deviceIndex ? "device [" + std::to_string(*change.deviceIndex) + "]"
                                             : "adapter " + NarrowWide(change.adapterName);
    std::string source = std::to_string(change.request.sourceId);
    std::fprintf(out, "\nSetActiveTopology on %s, source %s, targets %s:\n", adapter.c_str(), source.c_str(),
                 IdList(change.request.targetIds).c_str());
    WriteIdQuery(out, "  ", "before: GetActiveTopology(source " + source + ")", "targets", change.before);
    std::fprintf(out, "  SetActiveTopology: %s\n", Answer(change.setHr).c_str());
    WriteIdQuery(out, "  ", "after:  GetActiveTopology(source " + source + ")", "targets", change.after);
}
}  // namespace

void WriteNotRegisteredLine(FILE* out) {
    std::fprintf(out,
                 "viewhelper-probe: the CloneViewHelper class %s is not registered (REGDB_E_CLASSNOTREG); "
                 "register it with: regsvr32 keltmpxx.dll\n",
                 CloneViewHelperClassId().c_str());
}

void WriteTextReport(const ProbeReport& report, FILE* out) {
    std::fprintf(out, "CloneViewHelper %s, CoCreateInstance for IViewHelper: %s\n",
                 CloneViewHelperClassId().c_str(), Answer(report.createHr).c_str());
    bool answered = SUCCEEDED(report.createHr);

    std::fprintf(out, "\nDisplay devices (%zu):\n", report.devices.size());
    for (const DeviceReport& device : report.devices) WriteDevice(out, device, answered);

    if (report.topologyChange && answered) WriteTopologyChange(out, *report.topologyChange);
    if (report.commitHr) std::fprintf(out, "\nCommit: %s\n", Answer(*report.commitHr).c_str());
    if (report.proceedHr) {
        std::fprintf(out, "\nGetProceedOnNewConfiguration: %s\n", Answer(*report.proceedHr).c_str());
    }

    int failed = CountFailedCalls(report);
    if (failed) {
        std::fprintf(out, "\nResult: %d call%s failed\n", failed, failed == 1 ? "" : "s");
    } else {
        std::fprintf(out, "\nResult: every call succeeded\n");
    }
}
