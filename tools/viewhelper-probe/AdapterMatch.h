// Which display device an adapter name reaches, and, for a name that reaches
// none, the DeviceKeys its user most likely meant.
#pragma once
#include <windows.h>
#include <optional>
#include <string>
#include <vector>

#include "tools/viewhelper-probe/DisplayDevices.h"

enum class CandidateReason {
    OtherLetterCase,  // the name is this DeviceKey in other letter case
    GdiDeviceName,    // the name is this device's GDI name, not its DeviceKey
    NearDeviceKey,    // the name is this DeviceKey with one or two characters changed, added or dropped
};

struct AdapterCandidate {
    DWORD deviceIndex = 0;
    std::wstring deviceKey;
    CandidateReason reason = CandidateReason::OtherLetterCase;
    unsigned edits = 0;  // for NearDeviceKey: how many characters differ (1 or 2)
};

struct AdapterMatch {
    // The device the proxy finds: the first whose adapter name equals the name
    // exactly, letter case included.
    std::optional<DWORD> deviceIndex;
    // Only when no device matched: other letter case first, then the GDI name,
    // then the near DeviceKeys, the closest first.
    std::vector<AdapterCandidate> candidates;
};

AdapterMatch MatchAdapterName(const std::wstring& name, const std::vector<DisplayDevice>& devices);
