// What the probe learnt: the devices, and each answer the proxy gave. Both the
// text and the JSON output are written from this one record.
#pragma once
#include <windows.h>
#include <optional>
#include <string>
#include <vector>

#include "AdapterMatch.h"
#include "Diagnosis.h"
#include "DisplayDevices.h"
#include "Findings.h"
#include "ProbeOptions.h"

// A count-then-list question: first asked with the list pointer null for the
// count, then, if that succeeded with a count above 0, with room for the list.
struct IdQuery {
    HRESULT countHr = S_OK;
    ULONG count = 0;
    bool listAsked = false;
    HRESULT listHr = S_OK;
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
    IdQuery activeTopology;
};

struct TopologyChangeReport {
    TopologyChange request;
    std::wstring adapterName;          // the name passed to the proxy
    std::optional<DWORD> deviceIndex;  // when ADAPTER was an index
    AdapterMatch match;                // the device the name reaches, or the likely meant ones
    IdQuery before;
    HRESULT setHr = S_OK;
    IdQuery after;
};

struct ProbeReport {
    HRESULT createHr = S_OK;  // CoCreateInstance of the class
    std::vector<DeviceReport> devices;
    std::optional<TopologyChangeReport> topologyChange;
    std::optional<HRESULT> commitHr;
    std::optional<HRESULT> proceedHr;  // GetProceedOnNewConfiguration
    Diagnosis diagnosis;
    std::vector<Finding> findings;  // what the diagnosis means
};

// "{5D1C7A20-...}", the class the probe creates.
std::wstring CloneViewHelperClassId();

// Calls that returned a failure HRESULT, the creation included.
int CountFailedCalls(const ProbeReport& report);

// Exit statuses, as --help documents them: the verdict of a run (3, a command
// line the probe cannot follow, is the one given before any run).
constexpr int ExitAllWell = 0;
constexpr int ExitCallFailed = 1;
constexpr int ExitClassNotRegistered = 2;
constexpr int ExitUsage = 3;
constexpr int ExitInstallationFault = 4;  // every call succeeded, but a finding is an error

// 0, 1, 2 or 4, the run's verdict.
int ExitStatusOf(const ProbeReport& report);

// The finding that explains a failed call, or null when the call succeeded or
// nothing found explains it.
const Finding* CreationExplanation(const ProbeReport& report);
const Finding* DeviceCallExplanation(const ProbeReport& report, const DisplayDevice& device, HRESULT hr);
const Finding* TopologyChangeExplanation(const ProbeReport& report, HRESULT hr);
const Finding* ConfigurationCallExplanation(const ProbeReport& report, HRESULT hr);

// The verdict in words, as the text report's Result line gives it after
// "Result: ".
std::wstring VerdictText(const ProbeReport& report);
