// Which device an adapter name reaches, and the DeviceKeys suggested for a
// name that reaches none, over small device lists made for each case.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/viewhelper-probe/AdapterMatch.h"

namespace {
// The key doubles as the adapter name, so these lists cannot tell a match on one from a match on
// the other.
DisplayDevice Device(DWORD index, const wchar_t* gdiName, const wchar_t* key) {
    DisplayDevice device;
    device.index = index;
    device.deviceName = gdiName;
    device.deviceKey = key;
    device.adapterName = key;
    return device;
}

// Each index must equal the entry's position, because the test looks up expected devices with
// kDevices[deviceIndex]. The keys are chosen to collide: 0 and 2 differ only in letter case, 1 and
// 3 are identical.
const std::vector<DisplayDevice> kDevices = {
    Device(0, L"\\\\.\\DISPLAY1", L"\\Registry\\Machine\\Video\\{ab}\\0000"),
    Device(1, L"\\\\.\\DISPLAY2", L"\\Registry\\Machine\\Video\\{CD}\\0000"),
    Device(2, L"\\\\.\\DISPLAY3", L"\\registry\\machine\\video\\{ab}\\0000"),
    Device(3, L"\\\\.\\DISPLAY4", L"\\Registry\\Machine\\Video\\{CD}\\0000"),  // same key as device 1
};

// The edits are compared for every candidate, so a reason that counts no edits must come back with
// 0.
struct Expected {
    DWORD deviceIndex;
    CandidateReason reason;
    unsigned edits = 0;
};

// A case expects either a matched index with no candidates or no match with the candidates in
// their exact order.
struct MatchCase {
    const char* label;
    std::wstring name;
    std::optional<DWORD> matched;
    std::vector<Expected> candidates;
};

// The near-key limit runs between two and three edits. {Cc} is one letter from {CD} and two from
// {ab}, but five from device 2, whose r, m and v are small as well, so device 2 is missing from
// that list. {xy}\000 has two wrong letters and a lost digit, three edits in all, and gets no
// suggestion. Candidates with equal edits stay in index order.
const MatchCase kMatchCases[] = {
    {"ExactKey", L"\\Registry\\Machine\\Video\\{ab}\\0000", 0u, {}},
    {"ExactKeyOfOnlyTheOtherCase", L"\\registry\\machine\\video\\{ab}\\0000", 2u, {}},
    {"SameKeyTwiceLowerIndexWins", L"\\Registry\\Machine\\Video\\{CD}\\0000", 1u, {}},
    {"KeyInOtherCase",
     L"\\REGISTRY\\MACHINE\\VIDEO\\{AB}\\0000",
     std::nullopt,
     {{0, CandidateReason::OtherLetterCase}, {2, CandidateReason::OtherLetterCase}}},
    // Device 2's key is two letters from it as typed.
    {"KeyInOtherCaseOfADuplicate",
     L"\\registry\\machine\\video\\{cd}\\0000",
     std::nullopt,
     {{1, CandidateReason::OtherLetterCase},
      {3, CandidateReason::OtherLetterCase},
      {2, CandidateReason::NearDeviceKey, 2}}},
    {"GdiName", L"\\\\.\\DISPLAY2", std::nullopt, {{1, CandidateReason::GdiDeviceName}}},
    {"GdiNameInOtherCase", L"\\\\.\\display4", std::nullopt, {{3, CandidateReason::GdiDeviceName}}},
    {"KeyWithTrailingBlank",
     L"\\Registry\\Machine\\Video\\{ab}\\0000 ",
     std::nullopt,
     {{0, CandidateReason::NearDeviceKey, 1}}},
    {"KeyWithLeadingBlank",
     L" \\Registry\\Machine\\Video\\{ab}\\0000",
     std::nullopt,
     {{0, CandidateReason::NearDeviceKey, 1}}},
    {"KeyWithOneSlip",
     L"\\Registry\\Machine\\Video\\{ab}\\0001",
     std::nullopt,
     {{0, CandidateReason::NearDeviceKey, 1}}},
    // Devices 1 and 3 are one slip away, device 0 two: the closest come first.
    {"NearKeysClosestFirst",
     L"\\Registry\\Machine\\Video\\{Cc}\\0000",
     std::nullopt,
     {{1, CandidateReason::NearDeviceKey, 1},
      {3, CandidateReason::NearDeviceKey, 1},
      {0, CandidateReason::NearDeviceKey, 2}}},
    {"ThreeSlipsIsTooFar", L"\\Registry\\Machine\\Video\\{xy}\\000", std::nullopt, {}},
    // Other letter case is named as such, not as a near key as well; devices 1
    // and 3 are two letters away.
    {"OtherCaseNotAlsoNear",
     L"\\Registry\\Machine\\Video\\{AB}\\0000",
     std::nullopt,
     {{0, CandidateReason::OtherLetterCase},
      {2, CandidateReason::OtherLetterCase},
      {1, CandidateReason::NearDeviceKey, 2},
      {3, CandidateReason::NearDeviceKey, 2}}},
    {"Unrelated",
     L"\x00C4"
     L"d\x00E4pter_\x00F1_\x65E5\x672C",
     std::nullopt,
     {}},
    {"KeyCutShort", L"\\Registry\\Machine\\Video\\{ab}", std::nullopt, {}},
    {"Empty", L"", std::nullopt, {}},
};

// GoogleTest finds this overload through the argument's namespace and shows the label instead of
// the bytes of the struct.
void PrintTo(const MatchCase& c, std::ostream* os) {
    *os << c.label;
}

class AdapterNameMatch : public testing::TestWithParam<MatchCase> {};

TEST_P(AdapterNameMatch, FindsTheDeviceOrTheLikelyMeantOnes) {
    const MatchCase& c = GetParam();
    AdapterMatch match = MatchAdapterName(c.name, kDevices);
    EXPECT_EQ(match.deviceIndex, c.matched);
    // The sizes must agree before the loop, which indexes both lists by the same i; a shorter
    // result would otherwise be read past its end.
    ASSERT_EQ(match.candidates.size(), c.candidates.size());
    for (size_t i = 0; i < c.candidates.size(); ++i) {
        SCOPED_TRACE(i);
        const DisplayDevice& device = kDevices[c.candidates[i].deviceIndex];
        EXPECT_EQ(match.candidates[i].deviceIndex, c.candidates[i].deviceIndex);
        // The key must be the device's own spelling, not the one typed: for {AB} the candidate for
        // device 2 carries its small-letter key.
        EXPECT_TRUE(match.candidates[i].deviceKey == device.deviceKey);
        EXPECT_EQ(match.candidates[i].reason, c.candidates[i].reason);
        EXPECT_EQ(match.candidates[i].edits, c.candidates[i].edits);
    }
}

// The label becomes part of the test's name, so it must be unique in the table and free of blanks
// and punctuation.
INSTANTIATE_TEST_SUITE_P(Cases, AdapterNameMatch, testing::ValuesIn(kMatchCases),
                         [](const testing::TestParamInfo<MatchCase>& info) { return info.param.label; });

// The Empty case above finds nothing because no key there is empty. Here device 1 has an empty
// key, so the empty name matches it exactly, and device 0's key, one edit away, must not win.
TEST(AdapterNameMatchEmptyKey, AnEmptyNameReachesADeviceWithAnEmptyKey) {
    std::vector<DisplayDevice> devices = {Device(0, L"\\\\.\\DISPLAY1", L"x"), Device(1, L"\\\\.\\DISPLAY2", L"")};
    EXPECT_EQ(MatchAdapterName(L"", devices).deviceIndex, std::optional<DWORD>(1));
}
}  // namespace
