// What every group of findings shares: the list the findings are added to,
// the one copy of keltmpxx.dll that fixes register, and the wording of
// evidence and fixes.
#pragma once
#include <windows.h>
#include <optional>
#include <string>
#include <vector>

#include "tools/viewhelper-probe/Diagnosis.h"
#include "tools/viewhelper-probe/DisplayDevices.h"
#include "tools/viewhelper-probe/Findings.h"

namespace FindingChecks {
constexpr const wchar_t* ProxyFileName = L"keltmpxx.dll";
// Ends in a backslash because RegDelete appends the key, such as CLSID\{clsid}\TreatAs, directly.
constexpr const wchar_t* ClassesRoot = L"HKLM\\Software\\Classes\\";

bool SameText(const std::wstring& a, const std::wstring& b);
std::wstring Quoted(const std::wstring& text);
std::wstring FileName(const std::wstring& path);
// A negative code is taken as an HRESULT, any other as a Win32 error: 5 becomes 0x80070005.
std::wstring SystemAnswer(LONG code);
std::wstring ImageProblem(const FileFacts& file);
std::wstring Regsvr32(const std::wstring& path);
std::wstring RegDelete(const std::wstring& classesKey);
std::wstring TypeName(DWORD type);
bool IsStringType(DWORD type);
std::wstring ValueEvidence(const std::wstring& label, const RegistryValue& value);
std::wstring FileEvidence(const std::wstring& label, const FileFacts& file);
std::wstring ClassKey(const ClassRegistration& registration);
bool IsProxyFile(const FileFacts& file);
// Compares number by number, not as text, so 6.14.9 is older than 6.14.11.
std::optional<int> CompareVersions(const std::optional<std::wstring>& a, const std::wstring& b);

// Holds references and a pointer into the diagnosis, so the constructor's diagnosis, devices and
// findings must outlive it; a copy adds to the same findings vector.
class FindingList {
public:
    FindingList(const Diagnosis& diagnosis, const std::vector<DisplayDevice>& devices, HRESULT createHr,
                std::vector<Finding>& findings);

    bool NothingRegistered() const;

protected:
    // The result refers into the findings vector, so finish filling it in before the next Add,
    // which may move the elements. The step is used only when commands is empty.
    Finding& Add(const char* id, Severity severity, FindingScope scope, std::wstring message,
                 std::vector<std::wstring> commands, std::wstring step = {});
    Finding& AddRegistering(const char* id, Severity severity, FindingScope scope, std::wstring message);
    std::wstring UnknownCopyStep() const;
    // Without a row the finding stays as it is; device indexes are appended, so a second call
    // would list them twice.
    void AffectRow(Finding& finding, std::optional<UINT32> row);
    std::wstring VendorPackageStep(const VendorDiagnosis& vendor, const std::wstring& path) const;

    // The checks of a class key that the proxy's class and the vendors'
    // helper classes share.
    void CheckUnreadable(const ClassRegistration& registration, FindingScope scope, std::optional<UINT32> row);
    // An AutoTreatAs is reported only without a row, that is, for the proxy's class.
    void CheckTreatAs(const ClassRegistration& registration, FindingScope scope, std::optional<UINT32> row);

    const Diagnosis& diagnosis;
    const std::vector<DisplayDevice>& devices;
    bool created;
    // Null when no copy qualifies; AddRegistering then gives a step in place of a command.
    // Computed from diagnosis, which must stay declared before it.
    const FileFacts* target;
    std::vector<Finding>& findings;

private:
    const FileFacts* RegistrationTarget() const;
    static bool Registrable(const FileFacts& copy);
};
}  // namespace FindingChecks
