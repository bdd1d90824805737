#include "AdapterMatch.h"

namespace {
bool EqualIgnoringCase(const std::wstring& a, const std::wstring& b) {
    return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()),
                                TRUE) == CSTR_EQUAL;
}

std::vector<AdapterCandidate> NearestCandidates(const std::wstring& name, const std::vector<DisplayDevice>& devices) {
    std::vector<AdapterCandidate> candidates;
    for (const DisplayDevice& device : devices) {
        if (EqualIgnoringCase(name, device.adapterName)) {
            candidates.push_back({device.index, device.deviceKey, CandidateReason::OtherLetterCase});
        }
    }
    // GDI names are not case-sensitive, so \\.\display1 names \\.\DISPLAY1.
    for (const DisplayDevice& device : devices) {
        if (!device.deviceName.empty() && EqualIgnoringCase(name, device.deviceName)) {
            candidates.push_back({device.index, device.deviceKey, CandidateReason::GdiDeviceName});
        }
    }
    return candidates;
}
}  // namespace

AdapterMatch MatchAdapterName(const std::wstring& name, const std::vector<DisplayDevice>& devices) {
    AdapterMatch match;
    for (const DisplayDevice& device : devices) {
        if (device.adapterName == name) {
            match.deviceIndex = device.index;
            return match;
        }
    }
    match.candidates = NearestCandidates(name, devices);
    return match;
}
