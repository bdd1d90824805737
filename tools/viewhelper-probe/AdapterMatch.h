// Which display device an adapter name reaches, and, for a name that reaches
// none, the DeviceKeys its user most likely meant.
#pragma once
#include <windows.h>
#include <optional>
#include <string>
#include <vector>

#include "DisplayDevices.h"

enum class CandidateReason {
    OtherLetterCase,  // the name is this DeviceKey in other letter case
    GdiDeviceName,    // the name is this device's GDI name, not its DeviceKey
};

struct AdapterCandidate {
    DWORD deviceIndex = 0;
    std::wstring deviceKey;
    CandidateReason reason = CandidateReason::OtherLetterCase;
};

struct AdapterMatch {
    // The device the proxy finds: the first whose adapter name equals the name
    // exactly, letter case included.
    std::optional<DWORD> deviceIndex;
    std::vector<AdapterCandidate> candidates;  // only when no device matched
};

AdapterMatch MatchAdapterName(const std::wstring& name, const std::vector<DisplayDevice>& devices);
