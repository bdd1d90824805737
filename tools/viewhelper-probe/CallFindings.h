// The findings on the probe's calls themselves: a worker that did not
// finish, and failures that the helper answered with nothing else to
// explain them.
#pragma once
#include "tools/viewhelper-probe/FindingList.h"

namespace FindingChecks {
class CallFindings : public FindingList {
public:
    explicit CallFindings(const FindingList& list) : FindingList(list) {}

    void CheckCrash(const WorkerCrash& crash);
    void AddHelperFailures(const std::vector<UnexplainedFailure>& failures);

private:
    static std::wstring Hex(ULONGLONG value);
    static std::wstring CrashWords(const WorkerCrash& crash);
    static bool CrashedIn(const WorkerCrash& crash, const VendorDiagnosis& vendor);
};
}  // namespace FindingChecks
