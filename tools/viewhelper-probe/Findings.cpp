// The one judging entry point: each group of findings in the report's order,
// and the findings that explain a failed call.
#include "tools/viewhelper-probe/Findings.h"

#include "tools/viewhelper-probe/CallFindings.h"
#include "tools/viewhelper-probe/ClassFindings.h"
#include "tools/viewhelper-probe/FindingList.h"
#include "tools/viewhelper-probe/ProgIdFindings.h"
#include "tools/viewhelper-probe/TypeLibraryFindings.h"
#include "tools/viewhelper-probe/VendorFindings.h"

using FindingChecks::FindingList;

namespace {
// Returns the first error of the scope in report order; warnings do not count, as they explain no
// failure. Without a row the finding of any row matches. The pointer refers to an element of the
// caller's vector and is valid only as long as that vector is unchanged.
const Finding* FirstError(const std::vector<Finding>& findings, FindingScope scope, std::optional<UINT32> row) {
    for (const Finding& finding : findings) {
        if (finding.severity != Severity::Error || finding.scope != scope) continue;
        if (!row || finding.vendorRow == row) return &finding;
    }
    return nullptr;
}
}  // namespace

std::vector<Finding> FindingsOf(const Diagnosis& diagnosis, const std::vector<DisplayDevice>& devices, HRESULT createHr,
                                const std::optional<WorkerCrash>& crash) {
    std::vector<Finding> findings;
    const FindingList list(diagnosis, devices, createHr, findings);
    if (crash) FindingChecks::CallFindings(list).CheckCrash(*crash);
    FindingChecks::ClassFindings(list).CheckClass();
    // A machine without any of the registration is one without the
    // product: that is one finding, not one for each part missing.
    if (!list.NothingRegistered()) {
        FindingChecks::ProgIdFindings(list).CheckProgIds();
        FindingChecks::TypeLibraryFindings(list).CheckTypeLibrary();
    }
    for (const VendorDiagnosis& vendor : diagnosis.vendors) FindingChecks::VendorFindings(list).CheckVendor(vendor);
    return findings;
}

void AddHelperFailureFindings(std::vector<Finding>& findings, const Diagnosis& diagnosis,
                              const std::vector<DisplayDevice>& devices,
                              const std::vector<UnexplainedFailure>& failures) {
    if (failures.empty()) return;
    FindingChecks::CallFindings(FindingList(diagnosis, devices, S_OK, findings)).AddHelperFailures(failures);
}

bool HasErrorFinding(const std::vector<Finding>& findings) {
    return CountFindings(findings, Severity::Error) > 0;
}

int CountFindings(const std::vector<Finding>& findings, Severity severity) {
    int count = 0;
    for (const Finding& finding : findings) count += finding.severity == severity ? 1 : 0;
    return count;
}

const Finding* ExplainCreation(const std::vector<Finding>& findings) {
    // CheckTreatAs is the first class check, so a TreatAs redirection is named ahead of a missing
    // or wrong server file, which COM would not reach in that case.
    return FirstError(findings, FindingScope::Class, std::nullopt);
}

// The device's own vendor first; failing that, a class fault such as TreatAs,
// under which another class answers for the proxy.
const Finding* ExplainDeviceCall(const std::vector<Finding>& findings, UINT32 vendorRow) {
    if (const Finding* finding = FirstError(findings, FindingScope::Vendor, vendorRow)) return finding;
    return FirstError(findings, FindingScope::Class, std::nullopt);
}

const Finding* ExplainConfigurationCall(const std::vector<Finding>& findings) {
    // This call is not tied to one device, so an error of whichever vendor comes first in the
    // report explains it. A fault of the proxy class is the second choice, as in
    // ExplainDeviceCall.
    if (const Finding* finding = FirstError(findings, FindingScope::Vendor, std::nullopt)) return finding;
    return FirstError(findings, FindingScope::Class, std::nullopt);
}

// Whatever is not an error reads as "warning", so a new severity would need a case of its own
// here.
const char* SeverityName(Severity severity) {
    return severity == Severity::Error ? "error" : "warning";
}
