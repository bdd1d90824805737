// What the diagnosis means for a host: each fault of the installation found in
// the registry and the files, with the evidence and the fix. Healthy means no
// finding is an error.
#pragma once
#include <windows.h>
#include <optional>
#include <string>
#include <vector>

#include "Diagnosis.h"
#include "DisplayDevices.h"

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
};

// The findings of a diagnosis, class first, then the ProgIDs, the type
// library and the vendor rows in order. devices are those the system reports,
// each with the vendor row the proxy routes it to; createHr is how the
// probe's own creation of the class went, so that a registration that works
// on this machine is not reported as failing.
std::vector<Finding> FindingsOf(const Diagnosis& diagnosis, const std::vector<DisplayDevice>& devices,
                                HRESULT createHr);

bool HasErrorFinding(const std::vector<Finding>& findings);
int CountFindings(const std::vector<Finding>& findings, Severity severity);

// The first error finding that explains a failed creation of the class, a
// failed call for a device served by vendorRow, or (with no row) a failed
// whole-configuration call; null when none does.
const Finding* ExplainCreation(const std::vector<Finding>& findings);
const Finding* ExplainDeviceCall(const std::vector<Finding>& findings, UINT32 vendorRow);
const Finding* ExplainConfigurationCall(const std::vector<Finding>& findings);

const char* SeverityName(Severity severity);  // "error" or "warning"
