#include "ProbeReport.h"

#include "KelDuvex.h"

namespace {
int FailuresIn(const IdQuery& query) {
    return (FAILED(query.countHr) ? 1 : 0) + (query.listAsked && FAILED(query.listHr) ? 1 : 0);
}
}  // namespace

std::wstring CloneViewHelperClassId() { return GuidText(CLSID_ViewHelper); }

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
    return CountFailedCalls(report) ? ExitCallFailed : ExitAllWell;
}
