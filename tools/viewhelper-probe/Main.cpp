// viewhelper-probe: a host of the CloneViewHelper class that shows what the
// proxy answers on this machine. Read-only unless asked to change something.
// The arguments come in as UTF-16 (wmain), so an adapter name reaches the
// proxy exactly as typed, whatever the ANSI code page.
#include <windows.h>

#include <string>
#include <vector>

#include "tools/viewhelper-probe/JsonReport.h"
#include "tools/viewhelper-probe/ProbeOptions.h"
#include "tools/viewhelper-probe/ProbeRun.h"
#include "tools/viewhelper-probe/ProbeWorker.h"
#include "tools/viewhelper-probe/TextOutput.h"
#include "tools/viewhelper-probe/TextReport.h"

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

}  // namespace

int wmain(int argc, wchar_t** argv) {
    std::vector<std::wstring> args(argv + 1, argv + argc);
    if (!args.empty() && args.front() == WorkerSwitch) {
        return RunProbeWorker(std::vector<std::wstring>(args.begin() + 1, args.end()));
    }
    ProbeOptions options;
    std::wstring error;
    if (!ParseProbeOptions(args, options, error)) return UsageError(error);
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

    // The registry and the files are read here; every call that runs
    // foreign code is the worker's.
    report.diagnosis = ReadDiagnosis();
    RunProbeIsolated(args, report);
    JudgeProbe(report);
    Emit(report, options);
    return report.exitStatus;
}
