// What the record means: the failed calls, their explanations, the exit status, the verdict.
#include "ProbeReport.h"

#include "KelDuvex.h"
#include "TextStrings.h"

namespace {
int FailuresIn(const IdQuery& query) {
    return (FAILED(query.countHr) ? 1 : 0) + (query.listAsked && FAILED(query.listHr) ? 1 : 0);
}
}  // namespace

std::wstring CloneViewHelperClassId() {
    return GuidString(CLSID_ViewHelper);
}

int CountFailedCalls(const ProbeReport& report) {
    int failed = FAILED(report.createHr) ? 1 : 0;
    for (const DeviceReport& device : report.devices) {
        for (const ConnectedIdsAnswer& connected : device.connectedIds) failed += FailuresIn(connected.answer);
        failed += FailuresIn(device.activeTopology);
    }
    if (const auto& change = report.topologyChange) {
        failed += FailuresIn(change->before) + (FAILED(change->setHr) ? 1 : 0) + FailuresIn(change->after);
    }
    if (report.commitHr && FAILED(*report.commitHr)) ++failed;
    if (report.proceedHr && FAILED(*report.proceedHr)) ++failed;
    return failed;
}

int ExitStatusOf(const ProbeReport& report) {
    if (report.createHr == REGDB_E_CLASSNOTREG) return ExitClassNotRegistered;
    if (CountFailedCalls(report)) return ExitCallFailed;
    return HasErrorFinding(report.findings) ? ExitInstallationFault : ExitAllWell;
}

const Finding* CreationExplanation(const ProbeReport& report) {
    return FAILED(report.createHr) ? ExplainCreation(report.findings) : nullptr;
}

const Finding* DeviceCallExplanation(const ProbeReport& report, const DisplayDevice& device, HRESULT hr) {
    return FAILED(hr) ? ExplainDeviceCall(report.findings, device.vendorRow) : nullptr;
}

// A name that reaches no device is explained by the match, not by a finding.
const Finding* TopologyChangeExplanation(const ProbeReport& report, HRESULT hr) {
    if (!SUCCEEDED(hr) && report.topologyChange) {
        if (std::optional<DWORD> index = report.topologyChange->match.deviceIndex) {
            for (const DeviceReport& device : report.devices) {
                if (device.device.index == *index) return ExplainDeviceCall(report.findings, device.device.vendorRow);
            }
        }
    }
    return nullptr;
}

const Finding* ConfigurationCallExplanation(const ProbeReport& report, HRESULT hr) {
    return FAILED(hr) ? ExplainConfigurationCall(report.findings) : nullptr;
}

namespace {
std::wstring Counted(int count, const wchar_t* one, const wchar_t* many) {
    return std::to_wstring(count) + L" " + (count == 1 ? one : many);
}

std::wstring FindingCounts(const ProbeReport& report) {
    int errors = CountFindings(report.findings, Severity::Error);
    int warnings = CountFindings(report.findings, Severity::Warning);
    return Counted(errors, L"error finding", L"error findings") + L", " + Counted(warnings, L"warning", L"warnings");
}
}  // namespace

std::wstring VerdictText(const ProbeReport& report) {
    int failed = CountFailedCalls(report);
    switch (ExitStatusOf(report)) {
    case ExitClassNotRegistered:
        return L"not healthy: the class is not registered (" + FindingCounts(report) + L")";
    case ExitCallFailed:
        return L"not healthy: " + Counted(failed, L"call", L"calls") + L" failed (" + FindingCounts(report) + L")";
    case ExitInstallationFault:
        return L"not healthy: every call succeeded, but the installation is broken (" + FindingCounts(report) + L")";
    default:
        return L"healthy: every call succeeded and no finding is an error (" + FindingCounts(report) + L")";
    }
}
