// What the diagnosis means for a host: each fault of the installation found in
// the registry and the files, with the evidence and the fix. Healthy means no
// finding is an error.
#pragma once
#include <windows.h>
#include <optional>
#include <string>
#include <vector>

#include "tools/viewhelper-probe/Diagnosis.h"
#include "tools/viewhelper-probe/DisplayDevices.h"

enum class Severity {
    Error,    // something a host will hit
    Warning,  // works today, but is not as installed
};

// Which part of the installation a finding is about, so that a failed call can
// be tied to the finding that explains it.
enum class FindingScope {
    Class,
    ProgId,
    TypeLibrary,
    Vendor
};

struct Finding {
    const char* id = "";  // stable, e.g. "class.serverMissing"
    Severity severity = Severity::Error;
    FindingScope scope = FindingScope::Class;
    std::wstring message;                // what is wrong, one sentence
    std::vector<std::wstring> evidence;  // the keys, values, paths and versions it rests on
    // What mends it: commands, run in order, each a command line that can be
    // typed at an administrator's prompt on this machine; with no command, a
    // step for a person (a file to put back, a release to use).
    std::vector<std::wstring> commands;
    std::wstring fix;                 // the commands joined with " && ", or the step
    std::optional<UINT32> vendorRow;  // for a vendor finding
    std::vector<DWORD> devices;       // the present devices it affects
    bool crash = false;               // the finding of a worker that did not finish: it explains the call it was in
};

// A worker process of the probe that did not finish its calls: the step it
// was in and how it ended.
struct WorkerCrash {
    std::wstring step;  // as the worker named it, e.g. "GetConnectedIDs(flags 0) on device [0], count"
    enum class End {
        Exception,
        Died,
        TimedOut,
        NotStarted
    } end = End::Died;
    DWORD code = 0;        // the exception code, the exit status, or the start's error
    std::wstring module;   // the module the exception address lies in, when known
    ULONGLONG offset = 0;  // the address's offset in it
};

// The findings of a diagnosis: a worker's crash first, then the class, the
// ProgIDs, the type library and the vendor rows in order. devices are those
// the system reports, each with the vendor row the proxy routes it to;
// createHr is how the probe's own creation of the class went, so that a
// registration that works on this machine is not reported as failing.
std::vector<Finding> FindingsOf(const Diagnosis& diagnosis, const std::vector<DisplayDevice>& devices, HRESULT createHr,
                                const std::optional<WorkerCrash>& crash);

// A failed call of a vendor row that nothing in the registry or the files
// explains: the helper itself answered so.
struct UnexplainedFailure {
    std::optional<UINT32> vendorRow;  // none for a whole-configuration call
    std::wstring call;                // "GetConnectedIDs(flags 0) on device [0]"
    HRESULT hr = S_OK;
};
// One finding per row (and one for the whole-configuration calls) naming
// the calls and answers, its fix the vendor's; added after the others.
void AddHelperFailureFindings(std::vector<Finding>& findings, const Diagnosis& diagnosis,
                              const std::vector<DisplayDevice>& devices,
                              const std::vector<UnexplainedFailure>& failures);

bool HasErrorFinding(const std::vector<Finding>& findings);
int CountFindings(const std::vector<Finding>& findings, Severity severity);

// The first error finding that explains a failed creation of the class, a
// failed call for a device served by vendorRow, or (with no row) a failed
// whole-configuration call; null when none does.
const Finding* ExplainCreation(const std::vector<Finding>& findings);
const Finding* ExplainDeviceCall(const std::vector<Finding>& findings, UINT32 vendorRow);
const Finding* ExplainConfigurationCall(const std::vector<Finding>& findings);

const char* SeverityName(Severity severity);  // "error" or "warning"
