// The probe's calls on COM (creating the class, its operations, each vendor
// library's class object) run in a worker process: the probe starts its own
// file again with --worker, and the worker hands every answer back over a
// pipe as it gets it. A helper that crashes or hangs takes only the worker
// with it; the probe still writes a whole report, the crash a finding of it.
#pragma once
#include <string>
#include <vector>

#include "tools/viewhelper-probe/ProbeReport.h"

// The worker's first argument, followed by the pipe's handle value and the
// probe's own arguments.
inline constexpr const wchar_t* WorkerSwitch = L"--worker";

// How long the worker may take for all its calls before the probe ends it
// as hung.
inline constexpr DWORD WorkerTimeoutMs = 60000;

// Runs the calls that `args` (the probe's own arguments) ask for in a worker
// and fills the report's answers from what it sends; a worker that did not
// finish leaves report.crash set and the call it was in marked crashed.
void RunProbeIsolated(const std::vector<std::wstring>& args, ProbeReport& report);

// The worker's side: args are those after --worker. Returns its exit status.
int RunProbeWorker(const std::vector<std::wstring>& args);

// The probe's devices as a report starts with them, in both processes alike.
std::vector<DeviceReport> DeviceReports();
