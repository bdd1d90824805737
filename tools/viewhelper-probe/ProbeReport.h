// What the probe learnt: the devices, and each answer the proxy gave. Both the
// text and the JSON output are written from this one record.
#pragma once
#include <windows.h>
#include <optional>
#include <string>
#include <vector>

#include "tools/viewhelper-probe/AdapterMatch.h"
#include "tools/viewhelper-probe/Diagnosis.h"
#include "tools/viewhelper-probe/DisplayDevices.h"
#include "tools/viewhelper-probe/Findings.h"
#include "tools/viewhelper-probe/ProbeOptions.h"

// One call on the proxy and what the run made of its answer.
struct Call {
    HRESULT hr = S_OK;
    bool crashed = false;  // the call never returned: the process making it crashed or hung
    bool failed = false;
    std::optional<size_t> explainedBy;  // index in ProbeReport::findings of the finding behind the failure
};

// A count-then-list question: first asked with the list pointer null for the
// count, then, if that succeeded with a count above 0, with room for the list.
struct IdQuery {
    Call countCall;
    ULONG count = 0;
    bool listAsked = false;
    Call listCall;
    std::vector<ULONG> ids;
};

struct ConnectedIdsAnswer {
    ULONG flags = 0;
    IdQuery answer;
};

struct DeviceReport {
    DisplayDevice device;
    std::vector<ConnectedIdsAnswer> connectedIds;  // flags 0, then flags 1
    ULONG topologySource = 0;
    bool activeTopologyAsked = false;
    IdQuery activeTopology;
};

struct TopologyChangeReport {
    TopologyChange request;
    std::wstring adapterName;          // the name passed to the proxy
    std::optional<DWORD> deviceIndex;  // when ADAPTER was an index
    AdapterMatch match;                // the device the name reaches, or the likely meant ones
    bool asked = false;                // the run came as far as the change
    IdQuery before;
    Call setCall;
    IdQuery after;
};

struct ProbeReport {
    bool createAsked = false;
    Call create;  // CoCreateInstance of the class
    std::vector<DeviceReport> devices;
    std::optional<TopologyChangeReport> topologyChange;
    std::optional<Call> commit;
    std::optional<Call> proceed;  // GetProceedOnNewConfiguration
    Diagnosis diagnosis;
    // How the run's calls, made in a worker process of their own, ended
    // when the worker did not come back with all of them.
    std::optional<WorkerCrash> crash;
    std::vector<Finding> findings;  // what the diagnosis means
    // The judgement, made once by JudgeProbe from the answers and the findings.
    bool answered = false;    // the class was created, so the proxy was asked
    bool registered = false;  // the creation did not fail with REGDB_E_CLASSNOTREG
    int failedCalls = 0;      // the creation included
    int exitStatus = 0;       // 0, 1, 2 or 4, one of the Exit statuses below
    std::wstring verdict;     // as the text report's Result line gives it after "Result: "
};

// "{5D1C7A20-...}", the class the probe creates.
std::wstring CloneViewHelperClassId();

// The display devices of the report, as the findings and the adapter match
// take them.
std::vector<DisplayDevice> DisplayDevicesOf(const std::vector<DeviceReport>& devices);

// Exit statuses, as --help documents them: the verdict of a run (3, a command
// line the probe cannot follow, is the one given before any run).
constexpr int ExitAllWell = 0;
constexpr int ExitCallFailed = 1;
constexpr int ExitClassNotRegistered = 2;
constexpr int ExitUsage = 3;
constexpr int ExitInstallationFault = 4;  // every call succeeded, but a finding is an error

// Completes the record once the calls are made: the findings, each call's
// failed state and explanation, the failed calls, the exit status and the
// verdict. The renderers only read what this leaves.
void JudgeProbe(ProbeReport& report);

// The finding that explains the call, or null.
const Finding* ExplanationOf(const ProbeReport& report, const Call& call);
