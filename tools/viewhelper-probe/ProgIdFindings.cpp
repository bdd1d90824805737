// The findings on the class's ProgIDs and their CurVer.
#include "tools/viewhelper-probe/ProgIdFindings.h"

#include <cwctype>

namespace FindingChecks {
namespace {
// "{5D1C7A20-3E84-4B6F-9A12-C47E0B93D6F1}" exactly: what CLSIDFromString
// takes; a blank before or after, or a missing brace, is CO_E_CLASSSTRING.
bool IsGuidText(const std::wstring& text) {
    if (text.size() != 38 || text.front() != L'{' || text.back() != L'}') return false;
    for (size_t i = 1; i < 37; ++i) {
        bool dash = i == 9 || i == 14 || i == 19 || i == 24;
        if (dash ? text[i] != L'-' : !iswxdigit(text[i])) return false;
    }
    return true;
}
}  // namespace

void ProgIdFindings::CheckProgIds() {
    for (const ProgIdRegistration& progId : ProgIdsOf(diagnosis)) {
        std::wstring key = L"HKCR\\" + progId.name;
        if (!progId.registered) {
            AddRegistering(progId.versionIndependent ? "progId.missing" : "progId.versionedMissing", Severity::Error,
                           FindingScope::ProgId,
                           L"the ProgID " + progId.name +
                               L" is not registered: a host that creates the class by that name fails")
                .evidence = {key + L" is missing"};
            continue;
        }
        CheckProgIdClass(progId);
        if (progId.curVer && !progId.curVerTargetPresent) CheckCurVer(progId);
        if (progId.curVerTargetClsid && IsGuidText(*progId.curVerTargetClsid) &&
            !SameText(*progId.curVerTargetClsid, diagnosis.proxyClass.clsid)) {
            // Registration writes no CurVer: removing it is the mend.
            Add("progId.curVerOtherClass", Severity::Warning, FindingScope::ProgId,
                L"the ProgID " + progId.name + L"'s CurVer names " + *progId.curVer +
                    L", a ProgID of another class: a host that follows CurVer creates that class",
                {RegDelete(progId.name + L"\\CurVer")})
                .evidence = {L"HKCR\\" + progId.name + L"\\CurVer = " + Quoted(*progId.curVer),
                             L"HKCR\\" + *progId.curVer + L"\\CLSID = " + Quoted(*progId.curVerTargetClsid),
                             L"the class is " + diagnosis.proxyClass.clsid};
        }
    }
}

void ProgIdFindings::CheckProgIdClass(const ProgIdRegistration& progId) {
    std::wstring key = L"HKCR\\" + progId.name + L"\\CLSID";
    if (!progId.clsid || progId.clsid->empty()) {
        AddRegistering("progId.noClsid", Severity::Error, FindingScope::ProgId,
                       L"the ProgID " + progId.name +
                           L" names no class: a host that creates the class by that name gets CO_E_CLASSSTRING")
            .evidence = {progId.clsidKey ? key + L" has no class in its default value" : key + L" is missing"};
    } else if (!IsGuidText(*progId.clsid)) {
        AddRegistering("progId.clsidMalformed", Severity::Error, FindingScope::ProgId,
                       L"the ProgID " + progId.name +
                           L"'s CLSID is not a class ID as COM reads one (a blank, a brace or a digit wrong): a "
                           L"host that creates the class by that name gets CO_E_CLASSSTRING")
            .evidence = {key + L" = " + Quoted(*progId.clsid)};
    } else if (!SameText(*progId.clsid, diagnosis.proxyClass.clsid)) {
        AddRegistering("progId.wrongClass", Severity::Error, FindingScope::ProgId,
                       L"the ProgID " + progId.name +
                           L" names another class: a host that creates by name gets that class")
            .evidence = {key + L" = " + Quoted(*progId.clsid), L"the class is " + diagnosis.proxyClass.clsid};
    }
}

// A CurVer that names the versioned ProgID, missing, is that ProgID's own
// finding; one that names any other missing key only registry tools can
// remove.
void ProgIdFindings::CheckCurVer(const ProgIdRegistration& progId) {
    for (const ProgIdRegistration& other : ProgIdsOf(diagnosis)) {
        if (&other != &progId && SameText(other.name, *progId.curVer)) return;
    }
    Add("progId.curVerMissing", Severity::Warning, FindingScope::ProgId,
        L"the ProgID " + progId.name +
            L"'s CurVer names a ProgID that is not registered: a host that follows CurVer finds no class",
        {RegDelete(progId.name + L"\\CurVer")})
        .evidence = {L"HKCR\\" + progId.name + L"\\CurVer = " + Quoted(*progId.curVer),
                     L"HKCR\\" + *progId.curVer + L" is missing"};
}
}  // namespace FindingChecks
