// The findings on the type library's registration and its file.
#pragma once
#include "tools/viewhelper-probe/FindingList.h"

namespace FindingChecks {
class TypeLibraryFindings : public FindingList {
public:
    explicit TypeLibraryFindings(const FindingList& list) : FindingList(list) {}

    void CheckTypeLibrary();

private:
    void CheckStaleWin64(const std::vector<std::wstring>& evidence);
};
}  // namespace FindingChecks
