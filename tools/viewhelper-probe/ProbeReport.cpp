// What the record means: the failed calls, their explanations, the exit status, the verdict.
#include "tools/viewhelper-probe/ProbeReport.h"

#include "KelDuvex.h"
#include "hostplatform/TextStrings.h"

namespace {
// Gives a failed call the finding that explains it, if explain finds one.
template <typename Explain>
void Judge(const ProbeReport& report, Call& call, Explain explain) {
    call.failed = FAILED(call.hr) || call.crashed;
    call.explainedBy.reset();
    if (!call.failed) return;
    if (call.crashed) {
        for (size_t i = 0; i < report.findings.size(); ++i) {
            if (report.findings[i].crash) call.explainedBy = i;
        }
        if (call.explainedBy) return;
    }
    if (const Finding* finding = explain()) {
        call.explainedBy = static_cast<size_t>(finding - report.findings.data());
    }
}

// A list call that was not made is passed over, and keeps its defaults of S_OK and not failed.
template <typename Explain>
void JudgeQuery(const ProbeReport& report, IdQuery& query, Explain explain) {
    Judge(report, query.countCall, explain);
    if (query.listAsked) Judge(report, query.listCall, explain);
}

// A name that reaches no device is explained by the match, not by a finding.
const Finding* TopologyChangeExplanation(const ProbeReport& report, const TopologyChangeReport& change) {
    if (std::optional<DWORD> index = change.match.deviceIndex) {
        for (const DeviceReport& device : report.devices) {
            // The match is made on the index stored in the device, not on its position in the
            // vector. The device's vendor row then selects the finding, as for the other calls on
            // that device.
            if (device.device.index == *index) return ExplainDeviceCall(report.findings, device.device.vendorRow);
        }
    }
    return nullptr;
}

// The findings must be in place before this runs. Calls that were never made do no harm: after a
// failed creation the device queries still hold S_OK, and commit and proceed are empty.
void JudgeCalls(ProbeReport& report) {
    Judge(report, report.create, [&] { return ExplainCreation(report.findings); });
    for (DeviceReport& device : report.devices) {
        auto explain = [&] { return ExplainDeviceCall(report.findings, device.device.vendorRow); };
        for (ConnectedIdsAnswer& connected : device.connectedIds) JudgeQuery(report, connected.answer, explain);
        JudgeQuery(report, device.activeTopology, explain);
    }
    if (report.topologyChange) {
        TopologyChangeReport& change = *report.topologyChange;
        auto explain = [&] { return TopologyChangeExplanation(report, change); };
        JudgeQuery(report, change.before, explain);
        Judge(report, change.setCall, explain);
        JudgeQuery(report, change.after, explain);
    }
    auto explainConfiguration = [&] { return ExplainConfigurationCall(report.findings); };
    if (report.commit) Judge(report, *report.commit, explainConfiguration);
    if (report.proceed) Judge(report, *report.proceed, explainConfiguration);
}

// The failed calls of the vendor rows that no finding explains: on a
// machine whose registry and files are sound, the helper's own answers.
void Unexplained(std::vector<UnexplainedFailure>& failures, std::optional<UINT32> row, const std::wstring& name,
                 const Call& call) {
    if (call.failed && !call.explainedBy && !call.crashed) failures.push_back({row, name, call.hr});
}

void UnexplainedInQuery(std::vector<UnexplainedFailure>& failures, std::optional<UINT32> row, const std::wstring& name,
                        const IdQuery& query) {
    Unexplained(failures, row, name + L", count", query.countCall);
    if (query.listAsked) Unexplained(failures, row, name + L", list", query.listCall);
}

std::vector<UnexplainedFailure> UnexplainedFailures(const ProbeReport& report) {
    std::vector<UnexplainedFailure> failures;
    if (!report.answered) return failures;
    for (const DeviceReport& device : report.devices) {
        std::wstring on = L" on device [" + std::to_wstring(device.device.index) + L"]";
        UINT32 row = device.device.vendorRow;
        for (const ConnectedIdsAnswer& connected : device.connectedIds) {
            UnexplainedInQuery(failures, row, L"GetConnectedIDs(flags " + std::to_wstring(connected.flags) + L")" + on,
                               connected.answer);
        }
        UnexplainedInQuery(failures, row,
                           L"GetActiveTopology(source " + std::to_wstring(device.topologySource) + L")" + on,
                           device.activeTopology);
    }
    if (const auto& change = report.topologyChange; change && change->asked && change->match.deviceIndex) {
        for (const DeviceReport& device : report.devices) {
            if (device.device.index != *change->match.deviceIndex) continue;
            UINT32 row = device.device.vendorRow;
            UnexplainedInQuery(failures, row, L"before the change: GetActiveTopology", change->before);
            Unexplained(failures, row, L"SetActiveTopology", change->setCall);
            UnexplainedInQuery(failures, row, L"after the change: GetActiveTopology", change->after);
        }
    }
    // A whole-configuration call goes to every row: where a row's own calls
    // failed, that row's finding explains it too.
    if (!failures.empty()) return failures;
    if (report.commit) Unexplained(failures, std::nullopt, L"Commit", *report.commit);
    if (report.proceed) Unexplained(failures, std::nullopt, L"GetProceedOnNewConfiguration", *report.proceed);
    return failures;
}

// AskList asks for the list only after the count succeeded, so a query adds at most 1.
int FailuresIn(const IdQuery& query) {
    return (query.countCall.failed ? 1 : 0) + (query.listAsked && query.listCall.failed ? 1 : 0);
}

// This reads the failed flags and not the HRESULTs, so it gives the right number only after
// JudgeCalls has set them.
int CountFailedCalls(const ProbeReport& report) {
    int failed = report.create.failed ? 1 : 0;
    for (const DeviceReport& device : report.devices) {
        for (const ConnectedIdsAnswer& connected : device.connectedIds) failed += FailuresIn(connected.answer);
        failed += FailuresIn(device.activeTopology);
    }
    if (const auto& change = report.topologyChange) {
        failed += FailuresIn(change->before) + (change->setCall.failed ? 1 : 0) + FailuresIn(change->after);
    }
    if (report.commit && report.commit->failed) ++failed;
    if (report.proceed && report.proceed->failed) ++failed;
    return failed;
}

int ExitStatusOf(const ProbeReport& report) {
    // An unregistered class also makes the creation a failed call, so this test has to come first
    // or the status would be ExitCallFailed. Failed calls in turn outrank error findings.
    if (!report.registered) return ExitClassNotRegistered;
    if (report.failedCalls) return ExitCallFailed;
    return HasErrorFinding(report.findings) ? ExitInstallationFault : ExitAllWell;
}

// Only 1 takes the singular, so 0 gives "0 warnings".
std::wstring Counted(int count, const wchar_t* one, const wchar_t* many) {
    return std::to_wstring(count) + L" " + (count == 1 ? one : many);
}

std::wstring FindingCounts(const ProbeReport& report) {
    int errors = CountFindings(report.findings, Severity::Error);
    int warnings = CountFindings(report.findings, Severity::Warning);
    return Counted(errors, L"error finding", L"error findings") + L", " + Counted(warnings, L"warning", L"warnings");
}

// The wording follows exitStatus, which must be set already. Two failed calls with one error
// finding give "not healthy: 2 calls failed (1 error finding, 0 warnings)".
std::wstring VerdictText(const ProbeReport& report) {
    switch (report.exitStatus) {
    case ExitClassNotRegistered:
        return L"not healthy: the class is not registered (" + FindingCounts(report) + L")";
    case ExitCallFailed:
        return L"not healthy: " + Counted(report.failedCalls, L"call", L"calls") + L" failed (" +
               FindingCounts(report) + L")";
    case ExitInstallationFault:
        return L"not healthy: every call succeeded, but the installation is broken (" + FindingCounts(report) + L")";
    default:
        return L"healthy: every call succeeded and no finding is an error (" + FindingCounts(report) + L")";
    }
}
}  // namespace

std::wstring CloneViewHelperClassId() {
    return GuidString(CLSID_ViewHelper);
}

std::vector<DisplayDevice> DisplayDevicesOf(const std::vector<DeviceReport>& devices) {
    std::vector<DisplayDevice> listed;
    listed.reserve(devices.size());
    for (const DeviceReport& report : devices) listed.push_back(report.device);
    return listed;
}

void JudgeProbe(ProbeReport& report) {
    std::vector<DisplayDevice> devices = DisplayDevicesOf(report.devices);
    report.findings = FindingsOf(report.diagnosis, devices, report.create.hr, report.crash);
    report.answered = report.createAsked && SUCCEEDED(report.create.hr) && !report.create.crashed;
    // A class the registry gives a server path is registered, whatever COM
    // made of it (a path past the loader's limit is answered as not
    // registered).
    report.registered = report.create.hr != REGDB_E_CLASSNOTREG || report.diagnosis.proxyClass.server.has_value();
    JudgeCalls(report);
    std::vector<UnexplainedFailure> failures = UnexplainedFailures(report);
    if (!failures.empty()) {
        AddHelperFailureFindings(report.findings, report.diagnosis, devices, failures);
        JudgeCalls(report);
    }
    report.failedCalls = CountFailedCalls(report);
    report.exitStatus = ExitStatusOf(report);
    report.verdict = VerdictText(report);
}

// The pointer leads into report.findings, so it is good only while the report lives and that
// vector is unchanged.
const Finding* ExplanationOf(const ProbeReport& report, const Call& call) {
    return call.explainedBy ? &report.findings[*call.explainedBy] : nullptr;
}
