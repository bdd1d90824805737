// viewhelper-probe: a host of the CloneViewHelper class that shows what the
// proxy answers on this machine. Read-only unless asked to change something.
#include <windows.h>

#include <cstdio>
#include <string>

#include "ComInitialization.h"
#include "HResultText.h"
#include "JsonReport.h"
#include "ProbeOptions.h"
#include "ProbeRun.h"
#include "TextReport.h"

namespace {
int UsageError(const std::string& reason) {
    std::fprintf(stderr, "viewhelper-probe: %s\n(try viewhelper-probe --help)\n", reason.c_str());
    return ExitUsage;
}

void Emit(const ProbeReport& report, const ProbeOptions& options, int status) {
    if (options.json) {
        std::fputs(JsonReportText(report, status).c_str(), stdout);
        // Scripts read the document; a person still sees the one line.
        if (status == ExitClassNotRegistered) WriteNotRegisteredLine(stderr);
    } else if (status == ExitClassNotRegistered) {
        WriteNotRegisteredLine(stderr);
    } else {
        WriteTextReport(report, stdout);
    }
}
}  // namespace

int main(int argc, char** argv) {
    ProbeOptions options;
    std::string error;
    if (!ParseProbeOptions(argc, argv, options, error)) return UsageError(error);
    if (options.help) {
        std::fputs(ProbeUsage(), stdout);
        return ExitAllWell;
    }

    ProbeReport report;
    for (DisplayDevice& device : EnumerateDisplayDevices()) {
        DeviceReport entry;
        entry.device = std::move(device);
        report.devices.push_back(std::move(entry));
    }
    if (options.setTopology) {
        TopologyChangeReport change;
        if (!ResolveTopologyAdapter(*options.setTopology, report.devices, change, error)) return UsageError(error);
        report.topologyChange = std::move(change);
    }

    ComInitialization com(COINIT_MULTITHREADED);
    if (FAILED(com.Result())) {
        std::fprintf(stderr, "viewhelper-probe: CoInitializeEx failed: %s %s\n", HResultHex(com.Result()).c_str(),
                     HResultMessage(com.Result()).c_str());
        return ExitCallFailed;
    }
    RunProbe(options, report);

    int status = ExitStatusOf(report);
    Emit(report, options, status);
    std::fflush(stdout);
    return status;
}
