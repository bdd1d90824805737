// Matching an adapter name with the devices' DeviceKeys, and the near misses.
#include "tools/viewhelper-probe/AdapterMatch.h"

#include <algorithm>

namespace {
bool EqualIgnoringCase(const std::wstring& a, const std::wstring& b) {
    return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()), TRUE) ==
           CSTR_EQUAL;
}

// A DeviceKey is suggested when the name is this many edits from it, or fewer.
constexpr unsigned MaxEdits = 2;

// The edit (Levenshtein) distance of a and b, counted only up to MaxEdits + 1:
// a name far from every key costs one pass over each key, no more.
unsigned EditDistance(const std::wstring& a, const std::wstring& b) {
    size_t lengthGap = a.size() > b.size() ? a.size() - b.size() : b.size() - a.size();
    if (lengthGap > MaxEdits) return MaxEdits + 1;
    std::vector<unsigned> previous(b.size() + 1);
    std::vector<unsigned> current(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) previous[j] = static_cast<unsigned>(j);
    for (size_t i = 1; i <= a.size(); ++i) {
        current[0] = static_cast<unsigned>(i);
        unsigned rowBest = current[0];
        for (size_t j = 1; j <= b.size(); ++j) {
            unsigned substitute = previous[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1);
            current[j] = std::min({previous[j] + 1, current[j - 1] + 1, substitute});
            rowBest = std::min(rowBest, current[j]);
        }
        if (rowBest > MaxEdits) return MaxEdits + 1;
        std::swap(previous, current);
    }
    return std::min(previous[b.size()], MaxEdits + 1);
}

bool Suggested(const std::vector<AdapterCandidate>& candidates, DWORD index) {
    for (const AdapterCandidate& candidate : candidates) {
        if (candidate.deviceIndex == index) return true;
    }
    return false;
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
    std::vector<AdapterCandidate> nearKeys;
    for (const DisplayDevice& device : devices) {
        if (Suggested(candidates, device.index)) continue;
        unsigned edits = EditDistance(name, device.adapterName);
        if (edits >= 1 && edits <= MaxEdits) {
            nearKeys.push_back({device.index, device.deviceKey, CandidateReason::NearDeviceKey, edits});
        }
    }
    std::stable_sort(nearKeys.begin(), nearKeys.end(),
                     [](const AdapterCandidate& a, const AdapterCandidate& b) { return a.edits < b.edits; });
    candidates.insert(candidates.end(), nearKeys.begin(), nearKeys.end());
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
