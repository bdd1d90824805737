// The findings on the proxy's class: its CLSID key, InprocServer32 and the
// server file COM loads.
#pragma once
#include "tools/viewhelper-probe/FindingList.h"

namespace FindingChecks {
class ClassFindings : public FindingList {
public:
    explicit ClassFindings(const FindingList& list) : FindingList(list) {}

    void CheckClass();

private:
    void CheckUnregistered(const ClassRegistration& proxy);
    void CheckServer(const RegistryValue& value, const FileFacts& server);
    void CheckServerMissing(const std::wstring& stored, const FileFacts& server);
    void CheckServerVersion(const std::wstring& stored, const FileFacts& server);
    void CheckThreadingModel(const ClassRegistration& proxy);
    void CheckPlacement(const ClassRegistration& proxy);
};
}  // namespace FindingChecks
