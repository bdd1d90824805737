// The findings on the class's ProgIDs and their CurVer.
#pragma once
#include "tools/viewhelper-probe/FindingList.h"

namespace FindingChecks {
class ProgIdFindings : public FindingList {
public:
    explicit ProgIdFindings(const FindingList& list) : FindingList(list) {}

    void CheckProgIds();

private:
    void CheckProgIdClass(const ProgIdRegistration& progId);
    void CheckCurVer(const ProgIdRegistration& progId);
};
}  // namespace FindingChecks
