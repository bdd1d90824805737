// The driver display state: the private escape as the driver receives it, and
// the two answers the state changes.
#include <windows.h>
#include <gtest/gtest.h>
#include <cstring>

#include "tests/proxy/ProxyHarness.h"

using Microsoft::WRL::ComPtr;

namespace {
// The block the driver expects: every byte not listed is zero.
TEST_F(ProxyTest, EscapeBlockAndHeaderAreExactlyAsTheDriverExpects) {
    FakeDriverScript driver;
    driver.adapterHandle = 0x00C0FFEE;
    driver.writesAnswer = false;
    FakeDisplaySystem::SetDriver(driver);
    ComPtr<IViewHelper> proxy = NewProxy();
    ASSERT_TRUE(proxy);
    ASSERT_HRESULT_EQ(proxy->GetProceedOnNewConfiguration(), S_OK);

    FakeDisplayRecord record = FakeDisplaySystem::Record();
    ASSERT_EQ(record.escapes, 1);
    BYTE expected[236] = {};
    const struct {
        size_t offset;
        UINT32 value;
    } fields[] = {{0, 2},           {4, 0x00010002}, {72, 236},   {76, 0x80},        {80, 0x00010000},
                  {84, 0x02000000}, {88, 1},         {208, 0x10}, {212, 0x00110041}, {224, 0x0C}};
    for (const auto& field : fields) std::memcpy(expected + field.offset, &field.value, 4);
    for (size_t i = 0; i < sizeof expected; ++i) {
        EXPECT_EQ(record.escapeBlock[i], expected[i]) << "byte " << i;
    }

    EXPECT_EQ(record.escape.hAdapter, 0x00C0FFEEu);
    EXPECT_EQ(record.escape.hDevice, 0u);
    EXPECT_EQ(record.escape.Type, 0u);
    EXPECT_EQ(record.escape.Flags, 1u);
    EXPECT_NE(record.escape.pPrivateDriverData, nullptr);
    EXPECT_EQ(record.escape.PrivateDriverDataSize, 236u);
    EXPECT_EQ(record.escape.hContext, 0u);
    EXPECT_STREQ(record.openedName, L"\\\\.\\DISPLAY1");
    EXPECT_EQ(record.closes, 1);
    EXPECT_EQ(record.closedAdapter, 0x00C0FFEEu);
    // Looked up by name, in gdi32, at this query.
    EXPECT_EQ(record.entryPointLookups, 3);
    EXPECT_EQ(record.foreignModuleLookups, 0);
}

struct DriverFailureCase {
    const char* name;
    FakeDriverScript driver;
    bool hasDevice;
    LONG opens, escapes, closes;
};

FakeDriverScript Driver(NTSTATUS_VALUE open, NTSTATUS_VALUE escape, bool writes, const char* missing = nullptr) {
    FakeDriverScript script;
    script.openStatus = open;
    script.escapeStatus = escape;
    script.writesAnswer = writes;
    script.state = 3;
    script.missingEntryPoint = missing;
    return script;
}

const DriverFailureCase kDriverFailures[] = {
    {"OpenFails", Driver(static_cast<NTSTATUS_VALUE>(0xC0000225), 0, true), true, 1, 0, 0},
    {"EscapeRejectedWithoutAnswer", Driver(0, static_cast<NTSTATUS_VALUE>(0xC0000017), false), true, 1, 1, 1},
    {"OpenMissing", Driver(0, 0, true, "D3DKMTOpenAdapterFromGdiDisplayName"), true, 0, 0, 0},
    {"EscapeMissing", Driver(0, 0, true, "D3DKMTEscape"), true, 0, 0, 0},
    {"CloseMissing", Driver(0, 0, true, "D3DKMTCloseAdapter"), true, 0, 0, 0},
    // A new object whose enumeration found nothing has an empty name in record 0.
    {"NoDeviceEmptyName", Driver(0, 0, true), false, 1, 0, 0},
};

void PrintTo(const DriverFailureCase& c, std::ostream* os) {
    *os << c.name;
}

class DriverFailureTest : public ProxyTest, public testing::WithParamInterface<DriverFailureCase> {};

// A driver that cannot be asked reads as state 0, so a new object sees no change.
TEST_P(DriverFailureTest, ReadsAsStateZero) {
    FakeDisplaySystem::SetDevices(GetParam().hasDevice ? std::vector<FakeDevice>{MakerDevice}
                                                       : std::vector<FakeDevice>{});
    FakeDisplaySystem::SetDriver(GetParam().driver);
    ComPtr<IViewHelper> proxy = NewProxy();
    ASSERT_TRUE(proxy);
    EXPECT_HRESULT_EQ(proxy->GetProceedOnNewConfiguration(), S_OK);
    FakeDisplayRecord record = FakeDisplaySystem::Record();
    EXPECT_EQ(record.opens, GetParam().opens);
    EXPECT_EQ(record.escapes, GetParam().escapes);
    EXPECT_EQ(record.closes, GetParam().closes);
}

INSTANTIATE_TEST_SUITE_P(Driver, DriverFailureTest, testing::ValuesIn(kDriverFailures),
                         [](const testing::TestParamInfo<DriverFailureCase>& info) { return info.param.name; });

struct CountCase {
    const char* name;
    const FakeDevice* adapter;
    UINT32 state;
    HRESULT helperResult;
    ULONG expectedCount;
    LONG escapes;
};

const CountCase kCountCases[] = {
    {"IntelStateTwo", &IntelDevice, 2, S_OK, 0, 1},   {"IntelStateTwoHelperFailed", &IntelDevice, 2, E_FAIL, 0, 1},
    {"IntelStateThree", &IntelDevice, 3, S_OK, 2, 1}, {"IntelStateZero", &IntelDevice, 0, S_OK, 2, 1},
    {"MakerStateTwo", &MakerDevice, 2, S_OK, 2, 0},   {"MakerStateTwoHelperFailed", &MakerDevice, 2, E_FAIL, 2, 0},
};

void PrintTo(const CountCase& c, std::ostream* os) {
    *os << c.name;
}

class ActiveCountTest : public ProxyTest, public testing::WithParamInterface<CountCase> {};

// State 2 empties the count of an Intel adapter after the helper answered,
// keeping the helper's HRESULT and its list; a row-0 adapter never asks the driver.
TEST_P(ActiveCountTest, StateTwoZeroesOnlyIntelCounts) {
    const CountCase& c = GetParam();
    FakeDriverScript driver;
    driver.state = c.state;
    FakeDisplaySystem::SetDriver(driver);
    for (SampleHelperControl* helper : {&maker, &intel}) {
        helper->SetResult(SampleMethod::GetActiveTopology, c.helperResult);
        helper->SetValues(SampleMethod::GetActiveTopology, {0x77, 0x78});
    }
    ComPtr<IViewHelper> proxy = NewProxy();
    ASSERT_TRUE(proxy);
    std::wstring name = Widen(c.adapter->deviceKey);
    ULONG count = 4, ids[4] = {};
    EXPECT_HRESULT_EQ(proxy->GetActiveTopology(name.data(), 0, &count, ids), c.helperResult);
    EXPECT_EQ(count, c.expectedCount);
    EXPECT_EQ(ids[0], 0x77u);
    EXPECT_EQ(ids[1], 0x78u);
    FakeDisplayRecord record = FakeDisplaySystem::Record();
    EXPECT_EQ(record.escapes, c.escapes);
    // The driver is always that of the first display device, whichever adapter is named.
    if (c.escapes) {
        EXPECT_STREQ(record.openedName, L"\\\\.\\DISPLAY1");
    }
}

INSTANTIATE_TEST_SUITE_P(Driver, ActiveCountTest, testing::ValuesIn(kCountCases),
                         [](const testing::TestParamInfo<CountCase>& info) { return info.param.name; });

// The query goes to record 0 even when the named adapter is the first one's
// neighbour and record 0 is a maker device.
TEST_F(ProxyTest, DriverQueryAlwaysUsesTheFirstDevice) {
    FakeDevice first = MakerDevice;
    first.deviceName = "\\\\.\\DISPLAY7";
    FakeDisplaySystem::SetDevices({first, IntelDevice});
    ComPtr<IViewHelper> proxy = NewProxy();
    ASSERT_TRUE(proxy);
    std::wstring name = Widen(IntelDevice.deviceKey);
    ULONG count = 0;
    EXPECT_HRESULT_EQ(proxy->GetActiveTopology(name.data(), 0, &count, nullptr), S_OK);
    EXPECT_STREQ(FakeDisplaySystem::Record().openedName, L"\\\\.\\DISPLAY7");
}

// Record 0 is not cleared when the enumeration later fails at index 0: the
// query keeps using the name an earlier refresh left there.
TEST_F(ProxyTest, FailedRefreshLeavesTheFirstNameForTheDriver) {
    ComPtr<IViewHelper> proxy = NewProxy();
    ASSERT_TRUE(proxy);
    EXPECT_HRESULT_EQ(proxy->GetProceedOnNewConfiguration(), S_OK);
    FakeDisplaySystem::Reset();
    FakeDriverScript driver;
    driver.state = 5;
    FakeDisplaySystem::SetDriver(driver);
    EXPECT_HRESULT_EQ(proxy->GetProceedOnNewConfiguration(), S_FALSE);
    FakeDisplayRecord record = FakeDisplaySystem::Record();
    EXPECT_EQ(record.opens, 1);
    EXPECT_STREQ(record.openedName, L"\\\\.\\DISPLAY1");
}

// The GDI name's high bytes reach the driver in the ANSI code page too.
TEST_F(ProxyTest, HighBytesOfTheGdiNameAreReadInTheAnsiCodePage) {
    FakeDevice device = MakerDevice;
    device.deviceName = "\\\\.\\DISPLAY\xE9";
    FakeDisplaySystem::SetDevices({device});
    ComPtr<IViewHelper> proxy = NewProxy();
    ASSERT_TRUE(proxy);
    EXPECT_HRESULT_EQ(proxy->GetProceedOnNewConfiguration(), S_OK);
    wchar_t expected[32] = {};
    ASSERT_GT(MultiByteToWideChar(CP_ACP, 0, device.deviceName.c_str(), -1, expected, 32), 0);
    EXPECT_STREQ(FakeDisplaySystem::Record().openedName, expected);
    EXPECT_NE(expected[11], static_cast<wchar_t>(0xFFE9));
}

struct ProceedStep {
    UINT32 state;
    bool writesAnswer;
    HRESULT helpers;  // what both helpers answer
    HRESULT expected;
};

struct ProceedCase {
    const char* name;
    std::vector<ProceedStep> steps;
};

const ProceedCase kProceedCases[] = {
    {"StateZeroNeverChanges", {{0, true, S_OK, S_OK}, {0, true, S_OK, S_OK}}},
    {"StateThreeOnceThenHelpers", {{3, true, S_OK, S_FALSE}, {3, true, S_OK, S_OK}}},
    {"ChangeOverridesHelperFailure", {{3, true, E_FAIL, S_FALSE}, {3, true, E_FAIL, E_FAIL}}},
    {"HelperFalseWithoutChange", {{0, true, S_FALSE, S_FALSE}}},
    {"TwoTwiceThenRejectedEscape",
     {{2, true, S_OK, S_FALSE}, {2, true, S_OK, S_OK}, {2, false, S_OK, S_FALSE}, {2, false, S_OK, S_OK}}},
    {"EveryChangeCounts",
     {{1, true, S_OK, S_FALSE}, {2, true, S_OK, S_FALSE}, {1, true, S_OK, S_FALSE}, {1, true, S_OK, S_OK}}},
};

void PrintTo(const ProceedCase& c, std::ostream* os) {
    *os << c.name;
}

class ProceedTest : public ProxyTest, public testing::WithParamInterface<ProceedCase> {};

// S_FALSE once per change of state since this object last asked; a new object
// compares with 0, and each object sees a change for itself.
TEST_P(ProceedTest, AnswersFalseOncePerChange) {
    ComPtr<IViewHelper> proxy = NewProxy();
    ASSERT_TRUE(proxy);
    for (size_t i = 0; i < GetParam().steps.size(); ++i) {
        const ProceedStep& step = GetParam().steps[i];
        FakeDriverScript driver;
        driver.state = step.state;
        driver.writesAnswer = step.writesAnswer;
        FakeDisplaySystem::SetDriver(driver);
        maker.SetResult(SampleMethod::GetProceedOnNewConfiguration, step.helpers);
        intel.SetResult(SampleMethod::GetProceedOnNewConfiguration, step.helpers);
        EXPECT_HRESULT_EQ(proxy->GetProceedOnNewConfiguration(), step.expected) << "step " << i;
    }
    const ProceedStep& first = GetParam().steps.front();
    ComPtr<IViewHelper> second = NewProxy();
    ASSERT_TRUE(second);
    FakeDriverScript driver;
    driver.state = first.state;
    FakeDisplaySystem::SetDriver(driver);
    maker.SetResult(SampleMethod::GetProceedOnNewConfiguration, first.helpers);
    intel.SetResult(SampleMethod::GetProceedOnNewConfiguration, first.helpers);
    EXPECT_HRESULT_EQ(second->GetProceedOnNewConfiguration(), first.expected) << "second object";
}

INSTANTIATE_TEST_SUITE_P(Driver, ProceedTest, testing::ValuesIn(kProceedCases),
                         [](const testing::TestParamInfo<ProceedCase>& info) { return info.param.name; });

// Only a change makes the answer S_FALSE: GetActiveTopology reads the state
// but does not count as having seen it.
TEST_F(ProxyTest, ActiveTopologyDoesNotConsumeAStateChange) {
    FakeDriverScript driver;
    driver.state = 2;
    FakeDisplaySystem::SetDriver(driver);
    ComPtr<IViewHelper> proxy = NewProxy();
    ASSERT_TRUE(proxy);
    std::wstring name = Widen(IntelDevice.deviceKey);
    ULONG count = 0;
    EXPECT_HRESULT_EQ(proxy->GetActiveTopology(name.data(), 0, &count, nullptr), S_OK);
    EXPECT_HRESULT_EQ(proxy->GetProceedOnNewConfiguration(), S_FALSE);
}
}  // namespace
