// The findings on a vendor row: its helper class, the library COM loads for
// it, and how that library serves.
#pragma once
#include "tools/viewhelper-probe/FindingList.h"

namespace FindingChecks {
class VendorFindings : public FindingList {
public:
    explicit VendorFindings(const FindingList& list) : FindingList(list) {}

    void CheckVendor(const VendorDiagnosis& vendor);

private:
    Finding& AddVendor(const VendorDiagnosis& vendor, const char* id, std::wstring message,
                       std::vector<std::wstring> commands, std::wstring step = {});
    void CheckVendorUnregistered(const VendorDiagnosis& vendor);
    void CheckVendorLibrary(const VendorDiagnosis& vendor);
    void CheckSystemCopy(const VendorDiagnosis& vendor);
    void CheckVendorThreadingModel(const VendorDiagnosis& vendor);
    void CheckVendorServes(const VendorDiagnosis& vendor);
};
}  // namespace FindingChecks
