// The findings on the probe's calls themselves: a worker that did not
// finish, and failures that the helper answered with nothing else to
// explain them.
#include "tools/viewhelper-probe/CallFindings.h"

#include <algorithm>
#include <cwchar>

namespace FindingChecks {
// Whose code the worker was running when it ended, by the module the
// exception address lies in: a vendor's library, ours, or another.
void CallFindings::CheckCrash(const WorkerCrash& crash) {
    // The vendor rows are tried before keltmpxx.dll, and the first row that matches ends the
    // check, so one crash gives one finding. A crash that fits neither is reported as the probe's
    // own.
    std::wstring how = CrashWords(crash);
    std::wstring where = crash.module.empty() ? std::wstring(L"in no module the probe could name")
                                              : L"in " + crash.module + L" at offset 0x" + Hex(crash.offset);
    std::vector<std::wstring> evidence = {L"step: " + crash.step, L"the worker process " + how};
    // Only an exception has an address to place; for a timeout, a failed start or a plain exit
    // this line would say nothing true.
    if (crash.end == WorkerCrash::End::Exception) evidence.push_back(L"the exception address lies " + where);
    for (const VendorDiagnosis& vendor : diagnosis.vendors) {
        if (!CrashedIn(crash, vendor)) continue;
        // The registered path is preferred for the remedy; a vendor matched by file name alone may
        // have no registered server, and then the module that crashed stands in.
        const std::wstring& path = vendor.helperClass.server ? vendor.helperClass.server->path : crash.module;
        Finding& finding = Add("vendor.helperCrashed", Severity::Error, FindingScope::Vendor,
                               vendor.library + L", the vendor's helper library of row " + std::to_wstring(vendor.row) +
                                   L", crashed while the probe was " + crash.step + L" (" + how +
                                   L"): every host that uses the row crashes the same way",
                               {},
                               L"the vendor's: report the crash to the display driver's vendor with this report, "
                               L"and install a newer driver or " +
                                   VendorPackageStep(vendor, path));
        finding.evidence = evidence;
        finding.crash = true;
        AffectRow(finding, vendor.row);
        return;
    }
    // The file name is enough here, so a copy of keltmpxx.dll in any folder counts as ours.
    bool ours = !crash.module.empty() && SameText(FileName(crash.module), ProxyFileName);
    // Covers a server registered under another file name: the module is then compared with the
    // registered path. This applies only to exceptions, since the other endings are not tied to an
    // address.
    if (!ours && crash.end == WorkerCrash::End::Exception && diagnosis.proxyClass.server) {
        ours = SameText(crash.module, diagnosis.proxyClass.server->path);
    }
    Finding& finding =
        ours ? Add("class.serverCrashed", Severity::Error, FindingScope::Class,
                   L"keltmpxx.dll crashed while the probe was " + crash.step + L" (" + how +
                       L"): a fault of this release, or a damaged copy",
                   {},
                   L"this release's: report it with this report; meanwhile register a whole copy of release " +
                       diagnosis.probeVersion + L" from its package")
             : Add("probe.callCrashed", Severity::Error, FindingScope::Class,
                   L"the probe's worker process did not finish: it was " + crash.step + L" and " + how, {},
                   crash.end == WorkerCrash::End::NotStarted
                       ? std::wstring(L"none on the installation: the probe could not start its worker; run it "
                                      L"again, and if it stays so, report it with this report")
                       : L"see which library was running: the vendor helpers' (their display driver's vendor) "
                         L"or keltmpxx.dll (this release); report it with this report");
    finding.evidence = evidence;
    finding.crash = true;
}

// Upper case without leading zeros or prefix: 255 gives FF. A 64-bit value needs at most 16
// digits, so 20 characters leave room for the NUL.
std::wstring CallFindings::Hex(ULONGLONG value) {
    wchar_t digits[20];
    swprintf(digits, 20, L"%llX", value);
    return digits;
}

// What code holds depends on how the worker ended: the exception code, the time limit in
// milliseconds, the system's error for a failed start, or else the exit status.
std::wstring CallFindings::CrashWords(const WorkerCrash& crash) {
    switch (crash.end) {
    case WorkerCrash::End::Exception:
        return L"crashed with exception 0x" + Hex(crash.code) +
               (crash.code == EXCEPTION_ACCESS_VIOLATION ? L" (an access violation)" : L"");
    case WorkerCrash::End::TimedOut:
        // Whole seconds only, as the division drops the rest: 30000 reads as 30, and 1500 as 1.
        return L"did not finish within " + std::to_wstring(crash.code / 1000) + L" seconds and was ended";
    case WorkerCrash::End::NotStarted:
        return L"could not be started: " + SystemAnswer(static_cast<LONG>(crash.code));
    default:
        return L"ended without a word, exit status 0x" + Hex(crash.code);
    }
}

// The module is the vendor's library: the file its class is registered
// to, or, failing that, a file of its name.
bool CallFindings::CrashedIn(const WorkerCrash& crash, const VendorDiagnosis& vendor) {
    // An empty module must match no vendor, whatever its path or library name holds.
    if (crash.module.empty()) return false;
    if (vendor.helperClass.server && SameText(crash.module, vendor.helperClass.server->path)) return true;
    return SameText(FileName(crash.module), vendor.library);
}

// A failed call nothing else explains, grouped by the row it went to.
void CallFindings::AddHelperFailures(const std::vector<UnexplainedFailure>& failures) {
    // Each row is kept once, in the order of its first failure. Failures without a row share the
    // empty optional, which forms a group of its own.
    std::vector<std::optional<UINT32>> rows;
    for (const UnexplainedFailure& failure : failures) {
        if (std::find(rows.begin(), rows.end(), failure.vendorRow) == rows.end()) rows.push_back(failure.vendorRow);
    }
    for (const std::optional<UINT32>& row : rows) {
        std::vector<std::wstring> evidence;
        for (const UnexplainedFailure& failure : failures) {
            if (failure.vendorRow == row) evidence.push_back(failure.call + L" = " + SystemAnswer(failure.hr));
        }
        // This line is not a failed call, which is why the message below counts one less than the
        // evidence: with a single failure the evidence holds 2 entries and the message says "1
        // call".
        evidence.push_back(L"the registry and the files show nothing wrong with keltmpxx.dll or the row's helper");
        // Stays null when the failure has no row or no diagnosed vendor has that row; the message
        // and the remedy then fall back to general words.
        const VendorDiagnosis* vendor = nullptr;
        for (const VendorDiagnosis& each : diagnosis.vendors) {
            if (row && each.row == *row) vendor = &each;
        }
        std::wstring who = vendor ? vendor->library + L" (row " + std::to_wstring(*row) + L")"
                                  : std::wstring(L"a vendor helper");
        std::wstring path = vendor && vendor->helperClass.server ? vendor->helperClass.server->path : L"";
        Finding& finding =
            Add("vendor.helperCallFailed", Severity::Error, FindingScope::Vendor,
                L"the vendor's helper " + who + L" itself answered " + std::to_wstring(evidence.size() - 1) +
                    (evidence.size() == 2 ? L" call" : L" calls") + L" with a failure: hosts get the same answer",
                {},
                L"the vendor's: the answer comes from the display driver's helper, not from this installation; "
                L"report it to the vendor with this report, and " +
                    (vendor ? VendorPackageStep(*vendor, path) : std::wstring(L"update the display driver")));
        // Moved only now, because the message built above still needed the size of the evidence.
        finding.evidence = std::move(evidence);
        AffectRow(finding, row);
    }
}
}  // namespace FindingChecks
