// viewhelper-probe: a host of the CloneViewHelper class that shows what the
// proxy answers on this machine. Read-only unless asked to change something.
// The arguments come in as UTF-16 (wmain), so an adapter name reaches the
// proxy exactly as typed, whatever the ANSI code page.
#include <windows.h>

#include <string>
#include <vector>

#include "ComInitialization.h"
#include "HResultText.h"
#include "JsonReport.h"
#include "ProbeOptions.h"
#include "ProbeRun.h"
#include "TextOutput.h"
#include "TextReport.h"

namespace {
int UsageError(const std::wstring& reason) {
    WriteText(STD_ERROR_HANDLE, L"viewhelper-probe: " + reason + L"\n(try viewhelper-probe --help)\n");
    return ExitUsage;
}

void Emit(const ProbeReport& report, const ProbeOptions& options) {
    if (!options.json) {
        WriteText(STD_OUTPUT_HANDLE, TextReport(report));
        return;
    }
    std::string document = JsonReportText(report);
    WriteText(STD_OUTPUT_HANDLE, std::wstring(document.begin(), document.end()));  // the document is ASCII
    // Scripts read the document; a person still sees the one line.
    if (!report.registered) WriteText(STD_ERROR_HANDLE, NotRegisteredLine(report) + L"\n");
}

std::vector<DeviceReport> DeviceReports() {
    std::vector<DeviceReport> reports;
    for (DisplayDevice& device : ListDisplayDevices()) {
        DeviceReport entry;
        entry.device = std::move(device);
        reports.push_back(std::move(entry));
    }
    return reports;
}
}  // namespace

int wmain(int argc, wchar_t** argv) {
    ProbeOptions options;
    std::wstring error;
    if (!ParseProbeOptions(std::vector<std::wstring>(argv + 1, argv + argc), options, error)) return UsageError(error);
    if (options.help) {
        WriteText(STD_OUTPUT_HANDLE, ProbeUsage());
        return ExitAllWell;
    }
    if (options.version) {
        WriteText(STD_OUTPUT_HANDLE, ProbeVersionLine() + L"\n");
        return ExitAllWell;
    }

    ProbeReport report;
    report.devices = DeviceReports();
    if (options.setTopology) {
        TopologyChangeReport change;
        if (!ResolveTopologyAdapter(*options.setTopology, report.devices, change, error)) return UsageError(error);
        report.topologyChange = std::move(change);
    }

    ComInitialization com(COINIT_MULTITHREADED);
    if (FAILED(com.Result())) {
        WriteText(STD_ERROR_HANDLE, L"viewhelper-probe: CoInitializeEx failed: " + HResultHex(com.Result()) + L" " +
                                        HResultMessage(com.Result()) + L"\n");
        return ExitCallFailed;
    }
    report.diagnosis = ReadDiagnosis();
    RunProbe(options, report);
    JudgeProbe(report);
    Emit(report, options);
    return report.exitStatus;
}
