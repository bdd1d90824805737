// Per-adapter calls: argument checks, the device inventory and the vendor row
// that serves each adapter.
#include <windows.h>
#include <gtest/gtest.h>
#include <functional>

#include "tests/support/HResultAssertions.h"
#include "tests/proxy/ProxyHarness.h"

using Microsoft::WRL::ComPtr;

namespace {
// Devices built here share one display name, and by default one key. Tests that list several
// devices and look them up separately must give each its own key.
FakeDevice DeviceWithId(const char* deviceId, const char* key = "\\Registry\\Machine\\Video\\{AD}\\0000") {
    return {"\\\\.\\DISPLAY1", deviceId, key};
}

// The adapter name a caller must pass to reach this device: its narrow key, widened.
std::wstring KeyOf(const FakeDevice& device) {
    return Widen(device.deviceKey);
}

// The test hands call a valid name, count and list, and the lambda replaces one of them with null
// or sets bad flags. The result then depends on that argument alone, except in the rows that
// combine two faults to fix the order of the checks.
struct ArgumentCase {
    const char* name;
    std::function<HRESULT(IViewHelper*, LPWSTR, ULONG*, ULONG*)> call;
    HRESULT expected;
};

// The two BeforeFlags rows pass a null pointer together with flags 2 and expect E_POINTER, so null
// checks come before the flags check. Flags 0x80000001 has its low bit set like the accepted value
// 1, so a check that masked off the high bits would let it through.
const ArgumentCase kArgumentCases[] = {
    {"ConnectedNullCount",
     [](IViewHelper* p, LPWSTR n, ULONG*, ULONG* ids) { return p->GetConnectedIDs(n, nullptr, ids, 0); }, E_POINTER},
    {"ConnectedNullName",
     [](IViewHelper* p, LPWSTR, ULONG* c, ULONG* ids) { return p->GetConnectedIDs(nullptr, c, ids, 0); }, E_POINTER},
    {"ConnectedNullCountBeforeFlags",
     [](IViewHelper* p, LPWSTR n, ULONG*, ULONG* ids) { return p->GetConnectedIDs(n, nullptr, ids, 2); }, E_POINTER},
    {"ConnectedNullNameBeforeFlags",
     [](IViewHelper* p, LPWSTR, ULONG* c, ULONG* ids) { return p->GetConnectedIDs(nullptr, c, ids, 2); }, E_POINTER},
    {"ConnectedFlagsTwo",
     [](IViewHelper* p, LPWSTR n, ULONG* c, ULONG* ids) { return p->GetConnectedIDs(n, c, ids, 2); }, E_INVALIDARG},
    {"ConnectedFlagsHigh",
     [](IViewHelper* p, LPWSTR n, ULONG* c, ULONG* ids) { return p->GetConnectedIDs(n, c, ids, 0x80000001); },
     E_INVALIDARG},
    {"ActiveNullCount",
     [](IViewHelper* p, LPWSTR n, ULONG*, ULONG* ids) { return p->GetActiveTopology(n, 0, nullptr, ids); }, E_POINTER},
    {"ActiveNullName",
     [](IViewHelper* p, LPWSTR, ULONG* c, ULONG* ids) { return p->GetActiveTopology(nullptr, 0, c, ids); }, E_POINTER},
    {"SetNullTargets", [](IViewHelper* p, LPWSTR n, ULONG*, ULONG*) { return p->SetActiveTopology(n, 0, 1, nullptr); },
     E_POINTER},
    {"SetNullName", [](IViewHelper* p, LPWSTR, ULONG*, ULONG* ids) { return p->SetActiveTopology(nullptr, 0, 1, ids); },
     E_POINTER},
};

void PrintTo(const ArgumentCase& c, std::ostream* os) {
    *os << c.name;
}

class ArgumentTest : public ProxyTest, public testing::WithParamInterface<ArgumentCase> {};

// A failed argument test returns before any helper is made or device listed.
TEST_P(ArgumentTest, FailsBeforeBindingOrEnumerating) {
    ComPtr<IViewHelper> proxy = NewProxy();
    ASSERT_TRUE(proxy);
    // This name belongs to a listed device, so a lookup, had one taken place, would have succeeded
    // and could not be the cause of the error.
    std::wstring name = KeyOf(MakerDevice);
    ULONG count = 4, ids[4] = {};
    EXPECT_HRESULT_EQ(GetParam().call(proxy.Get(), name.data(), &count, ids), GetParam().expected);
    EXPECT_EQ(maker.ObjectsCreated(), 0);
    EXPECT_EQ(intel.ObjectsCreated(), 0);
    // SetUp has just reset the record, and creating the proxy lists no devices, so zero here means
    // the call returned before its first enumeration.
    EXPECT_EQ(FakeDisplaySystem::Record().enumerationCalls, 0);
}

INSTANTIATE_TEST_SUITE_P(PerAdapter, ArgumentTest, testing::ValuesIn(kArgumentCases),
                         [](const testing::TestParamInfo<ArgumentCase>& info) { return info.param.name; });

// servedBy uses the numbers of ServedBy, and the test also casts it to SampleVendor to pick the
// helper's log, so the two numberings must stay equal.
struct RoutingCase {
    const char* name;
    const char* deviceId;
    int servedBy;  // vendor row, for a new object
};

// The comparison is case-sensitive and needs the whole prefix: PCI\VEN_8086 with nothing after it
// is Intel's, while PCI\VEN_808 and the lower-case spelling are not. In a new object a DeviceID
// that matches neither prefix falls to row 0, the same answer as a maker match.
const RoutingCase kRoutingCases[] = {
    {"MakerPrefix", "PCI\\VEN_6A2F&DEV_0A10", 0},        {"IntelPrefix", "PCI\\VEN_8086&DEV_9A49&SUBSYS_1", 1},
    {"IntelPrefixExactly", "PCI\\VEN_8086", 1},          {"IntelLowerCase", "pci\\ven_8086&dev_9a49", 0},
    {"MakerLowerHexDigit", "PCI\\VEN_6A2f&DEV_0A10", 0}, {"IntelShortByOne", "PCI\\VEN_808", 0},
    {"OtherVendor", "PCI\\VEN_10DE&DEV_2484", 0},        {"NotPci", "ROOT\\BasicDisplay", 0},
};

void PrintTo(const RoutingCase& c, std::ostream* os) {
    *os << c.name;
}

class RoutingTest : public ProxyTest, public testing::WithParamInterface<RoutingCase> {};

// The call goes to one helper, with the caller's arguments unchanged, and both
// helpers are made for it and gone after it.
TEST_P(RoutingTest, GetConnectedIDsGoesToTheRowOfTheDeviceIdPrefix) {
    FakeDevice device = DeviceWithId(GetParam().deviceId);
    // Replaces the two devices from SetUp, so the device under test stands alone in slot 0.
    FakeDisplaySystem::SetDevices({device});
    ComPtr<IViewHelper> proxy = NewProxy();
    ASSERT_TRUE(proxy);
    std::wstring name = KeyOf(device);
    // A count of 2 and flags of 1 differ from each other and from zero, so a swapped or dropped
    // argument shows in the record below.
    ULONG count = 2, ids[4] = {};
    EXPECT_HRESULT_EQ(proxy->GetConnectedIDs(name.data(), &count, ids, 1), S_OK);
    // ServedBy gives 2 if both helpers were called, so this also rules out a second call to the
    // other vendor.
    EXPECT_EQ(ServedBy(SampleMethod::GetConnectedIDs), GetParam().servedBy);

    SampleHelperControl& served = Helper(static_cast<SampleVendor>(GetParam().servedBy));
    std::vector<SampleCallRecord> calls = served.Calls();
    // Stops the test here unless there is exactly one record, because the lines below index
    // calls[0].
    ASSERT_EQ(calls.size(), 1u);
    // Comparing addresses, not contents, proves that the helper got the caller's own buffers and
    // no copies of them.
    EXPECT_EQ(calls[0].adapterNamePointer, reinterpret_cast<UINT64>(name.data()));
    EXPECT_EQ(calls[0].countPointer, reinterpret_cast<UINT64>(&count));
    EXPECT_EQ(calls[0].idPointer, reinterpret_cast<UINT64>(ids));
    EXPECT_EQ(calls[0].countIn, 2u);
    EXPECT_EQ(calls[0].flagsOrCount, 1u);
    // Both helpers are created although one is called. The sum of live objects is zero once the
    // call has returned, so neither is kept for the next call.
    EXPECT_EQ(maker.ObjectsCreated(), 1);
    EXPECT_EQ(intel.ObjectsCreated(), 1);
    EXPECT_EQ(maker.ObjectsAlive() + intel.ObjectsAlive(), 0);
}

INSTANTIATE_TEST_SUITE_P(DeviceIds, RoutingTest, testing::ValuesIn(kRoutingCases),
                         [](const testing::TestParamInfo<RoutingCase>& info) { return info.param.name; });

// The fields after call are what the helper's record must hold. flagsOrCount is one slot with two
// uses: the flags of GetConnectedIDs or the target count of SetActiveTopology, and 0 for
// GetActiveTopology. Where passesCount or passesIds is false, the recorded pointer must be 0.
struct ForwardCase {
    const char* name;
    SampleMethod method;
    std::function<HRESULT(IViewHelper*, LPWSTR, ULONG*, ULONG*)> call;
    UINT32 sourceId, flagsOrCount;
    bool passesCount, passesIds;
};

// The odd values are chosen to be out of the ordinary: source 0x7777 or 0xFFFFFFFF, and a count of
// 0x123, which is 291 against a list of four entries. A proxy that checked or clamped them would
// change the record or the result.
const ForwardCase kForwardCases[] = {
    {"ConnectedWithoutList", SampleMethod::GetConnectedIDs,
     [](IViewHelper* p, LPWSTR n, ULONG* c, ULONG*) { return p->GetConnectedIDs(n, c, nullptr, 0); }, 0, 0, true,
     false},
    {"ActiveTopology", SampleMethod::GetActiveTopology,
     [](IViewHelper* p, LPWSTR n, ULONG* c, ULONG* ids) { return p->GetActiveTopology(n, 1, c, ids); }, 1, 0, true,
     true},
    {"ActiveTopologyWithoutList", SampleMethod::GetActiveTopology,
     [](IViewHelper* p, LPWSTR n, ULONG* c, ULONG*) { return p->GetActiveTopology(n, 0x7777, c, nullptr); }, 0x7777, 0,
     true, false},
    {"SetActiveTopology", SampleMethod::SetActiveTopology,
     [](IViewHelper* p, LPWSTR n, ULONG*, ULONG* ids) { return p->SetActiveTopology(n, 0xFFFFFFFF, 0x123, ids); },
     0xFFFFFFFF, 0x123, false, true},
};

void PrintTo(const ForwardCase& c, std::ostream* os) {
    *os << c.name;
}

class ForwardTest : public ProxyTest, public testing::WithParamInterface<ForwardCase> {};

// Source IDs and counts are not examined, optional lists go on as null, and the
// helper's HRESULT comes back as it is, failure or not.
TEST_P(ForwardTest, PassesArgumentsAndResultUnchanged) {
    ComPtr<IViewHelper> proxy = NewProxy();
    ASSERT_TRUE(proxy);
    std::wstring name = KeyOf(IntelDevice);
    // The cast is needed because the value has its top bit set and HRESULT is a signed 32-bit
    // type. That bit also makes it a failure, which must come back unaltered.
    const HRESULT kResult = static_cast<HRESULT>(0x8007139F);
    intel.SetResult(GetParam().method, kResult);
    ULONG count = 3, ids[4] = {};
    EXPECT_HRESULT_EQ(GetParam().call(proxy.Get(), name.data(), &count, ids), kResult);
    std::vector<SampleCallRecord> calls = intel.Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].method, static_cast<UINT32>(GetParam().method));
    EXPECT_EQ(calls[0].adapterNamePointer, reinterpret_cast<UINT64>(name.data()));
    // A null argument must arrive as null; a substitute buffer supplied by the proxy would show
    // here as a nonzero address.
    EXPECT_EQ(calls[0].countPointer, GetParam().passesCount ? reinterpret_cast<UINT64>(&count) : 0);
    EXPECT_EQ(calls[0].idPointer, GetParam().passesIds ? reinterpret_cast<UINT64>(ids) : 0);
    EXPECT_EQ(calls[0].sourceId, GetParam().sourceId);
    EXPECT_EQ(calls[0].flagsOrCount, GetParam().flagsOrCount);
    EXPECT_EQ(maker.TotalCalls(), 0);
    EXPECT_EQ(maker.ObjectsAlive() + intel.ObjectsAlive(), 0);
}

INSTANTIATE_TEST_SUITE_P(PerAdapter, ForwardTest, testing::ValuesIn(kForwardCases),
                         [](const testing::TestParamInfo<ForwardCase>& info) { return info.param.name; });

// A device matching neither prefix keeps the row its slot held: row 0 in a new
// object, row 1 where an Intel device stood at an earlier refresh.
TEST_F(ProxyTest, NeitherPrefixKeepsTheRowOfItsSlot) {
    // Carries the Intel device's key under another vendor's DeviceID, so one adapter name finds
    // either device and just the routing can differ.
    const FakeDevice other = DeviceWithId("PCI\\VEN_10DE&DEV_2484", IntelDevice.deviceKey.c_str());
    std::wstring name = KeyOf(IntelDevice);
    ULONG count = 0;

    FakeDisplaySystem::SetDevices({IntelDevice});
    // The first call on this object lists the Intel device at index 0, which sets that slot to row
    // 1. The object is kept for the second half, where the slot's memory matters.
    ComPtr<IViewHelper> seenIntel = NewProxy();
    ASSERT_TRUE(seenIntel);
    EXPECT_HRESULT_EQ(seenIntel->GetConnectedIDs(name.data(), &count, nullptr, 0), S_OK);
    EXPECT_EQ(ServedBy(SampleMethod::GetConnectedIDs), 1);

    FakeDisplaySystem::SetDevices({other});
    // Clears the log of the first call. Otherwise that old Intel call would be counted again, and
    // the next check could pass without showing where the new call went.
    intel.Reset();
    EXPECT_HRESULT_EQ(seenIntel->GetConnectedIDs(name.data(), &count, nullptr, 0), S_OK);
    EXPECT_EQ(ServedBy(SampleMethod::GetConnectedIDs), 1);

    // Needed for the check at the end: a leftover Intel call next to the maker's new one would
    // make ServedBy return 2 instead of 0.
    intel.Reset();
    // A second object shares nothing with seenIntel's slots, so the same device list now gives row
    // 0.
    ComPtr<IViewHelper> fresh = NewProxy();
    ASSERT_TRUE(fresh);
    EXPECT_HRESULT_EQ(fresh->GetConnectedIDs(name.data(), &count, nullptr, 0), S_OK);
    EXPECT_EQ(ServedBy(SampleMethod::GetConnectedIDs), 0);
}

// The enumeration asks the system's own devices, index by index, and stops at
// the first failure or the first empty DeviceID; only 16 are ever asked for.
TEST_F(ProxyTest, EnumerationStopsAtEmptyDeviceIdAndAfterSixteen) {
    // searched is a count and highestIndexAsked is an index, so a full list of sixteen has 16 and
    // 15.
    struct Case {
        const char* name;
        std::vector<FakeDevice> devices;
        int searched;  // devices whose names are found
        LONG highestIndexAsked;
    };
    std::vector<FakeDevice> seventeen;
    // The loop number goes into each key, so every name identifies one device and a lookup cannot
    // succeed through a neighbour.
    for (int i = 0; i < 17; ++i) {
        seventeen.push_back({"\\\\.\\DISPLAY" + std::to_string(i + 1), "PCI\\VEN_8086&DEV_" + std::to_string(i),
                             "\\Registry\\Machine\\Video\\{" + std::to_string(i) + "}\\0000"});
    }
    // Index 1 is asked for and ends the listing, so index 2 is never reached: one device can be
    // found and the highest index asked is 1. The third device has a valid DeviceID and key, yet
    // its name must be refused.
    std::vector<FakeDevice> gap = {seventeen[0], DeviceWithId("", "\\Gap"), seventeen[2]};
    const Case cases[] = {
        {"SeventeenDevices", seventeen, 16, 15},
        {"EmptyDeviceIdInTheMiddle", gap, 1, 1},
        {"NoDevices", {}, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeDisplaySystem::SetDevices(c.devices);
        ComPtr<IViewHelper> proxy = NewProxy();
        ASSERT_TRUE(proxy);
        for (size_t i = 0; i < c.devices.size(); ++i) {
            // Resetting before each lookup makes the record below cover that one call. The device
            // list is then set again, in the same order as in SetUp.
            FakeDisplaySystem::Reset();
            FakeDisplaySystem::SetDevices(c.devices);
            std::wstring name = KeyOf(c.devices[i]);
            ULONG count = 0;
            // With seventeen devices, i = 15 is still below 16 and succeeds, while i = 16 is the
            // seventeenth and gives E_INVALIDARG.
            HRESULT expected = static_cast<int>(i) < c.searched ? S_OK : E_INVALIDARG;
            EXPECT_HRESULT_EQ(proxy->GetConnectedIDs(name.data(), &count, nullptr, 0), expected) << "device " << i;
            FakeDisplayRecord record = FakeDisplaySystem::Record();
            // The same index is expected for every name, even that of device 0. The listing
            // therefore runs to its end before a match is used, and does not stop at the device
            // being looked for.
            EXPECT_EQ(record.highestIndexAsked, c.highestIndexAsked);
            EXPECT_EQ(record.irregularEnumerationCalls, 0);
        }
        ULONG count = 0;
        // A writable array, because the parameter is LPWSTR and a string literal is const.
        wchar_t absent[] = L"\\Registry\\Machine\\Video\\{absent}\\0000";
        EXPECT_HRESULT_EQ(proxy->GetConnectedIDs(absent, &count, nullptr, 0), E_INVALIDARG);
    }
    // Every helper made for the failed lookups was released.
    EXPECT_EQ(maker.ObjectsAlive() + intel.ObjectsAlive(), 0);
    // Keeps the check above from holding trivially: zero live objects would also be true if no
    // helper had ever been made.
    EXPECT_GT(maker.ObjectsCreated(), 0);
}

// deviceKey is what the fake system reports, in narrow characters, and adaptorName is what the
// caller passes, in wide ones. They are given separately so that they can differ by a single
// character.
struct NameCase {
    const char* name;
    std::string deviceKey;
    std::wstring adaptorName;
    HRESULT expected;
};

// Must stay above kNameCases, whose initialisers read it: within one source file, such objects are
// initialised in the order they are written.
const std::string kKey = "\\Registry\\Machine\\System\\Video\\{ABCDEF}\\0000";

// Matching is exact in case, separators and length. The Prefix row drops the last character, so
// the name ends in \000 instead of \0000 and is refused. The longest key has 127 characters
// because DeviceKey in DISPLAY_DEVICEA holds 128, one of them the terminator.
const NameCase kNameCases[] = {
    {"Exact", kKey, Widen(kKey), S_OK},
    {"LowerCase", kKey, L"\\registry\\machine\\system\\video\\{abcdef}\\0000", E_INVALIDARG},
    {"ForwardSlashes", kKey, L"/Registry/Machine/System/Video/{ABCDEF}/0000", E_INVALIDARG},
    {"TrailingSpace", kKey, Widen(kKey + " "), E_INVALIDARG},
    {"Prefix", kKey, Widen(kKey.substr(0, kKey.size() - 1)), E_INVALIDARG},
    {"EmptyMatchesEmptyKey", "", L"", S_OK},
    {"EmptyMatchesNoKey", kKey, L"", E_INVALIDARG},
    {"LongestKey", std::string(127, 'K'), std::wstring(127, L'K'), S_OK},
};

void PrintTo(const NameCase& c, std::ostream* os) {
    *os << c.name;
}

class AdapterNameTest : public ProxyTest, public testing::WithParamInterface<NameCase> {};

TEST_P(AdapterNameTest, MatchesTheDeviceKeyExactly) {
    FakeDisplaySystem::SetDevices({DeviceWithId("PCI\\VEN_6A2F&DEV_1", GetParam().deviceKey.c_str())});
    ComPtr<IViewHelper> proxy = NewProxy();
    ASSERT_TRUE(proxy);
    std::wstring name = GetParam().adaptorName;
    ULONG count = 0;
    EXPECT_HRESULT_EQ(proxy->GetActiveTopology(name.data(), 0, &count, nullptr), GetParam().expected);
    EXPECT_HRESULT_EQ(maker.CallCount(SampleMethod::GetActiveTopology), GetParam().expected == S_OK ? 1 : 0);
    EXPECT_EQ(maker.ObjectsAlive() + intel.ObjectsAlive(), 0);
}

INSTANTIATE_TEST_SUITE_P(Names, AdapterNameTest, testing::ValuesIn(kNameCases),
                         [](const testing::TestParamInfo<NameCase>& info) { return info.param.name; });

// Bytes above 0x7F are read in the ANSI code page, as a UTF-16 caller spells
// the same characters, not as sign-extended units.
TEST_F(ProxyTest, HighBytesOfTheDeviceKeyAreReadInTheAnsiCodePage) {
    // The last three bytes are above 0x7F, where plain char is negative if it is signed, and there
    // the two ways of widening part.
    const std::string key = "\\Registry\\Machine\\Video\\Caf\xE9\xA0\xFF";
    FakeDisplaySystem::SetDevices({DeviceWithId("PCI\\VEN_8086&DEV_1", key.c_str())});
    wchar_t ansi[64] = {};
    // The expected name is computed with the machine's own code page, not written out, so the test
    // does not depend on which one is active. The length of -1 converts the terminator as well.
    ASSERT_GT(MultiByteToWideChar(CP_ACP, 0, key.c_str(), -1, ansi, 64), 0);
    std::wstring signExtended;
    // Byte 0xE9 becomes -23 as a signed char and then the unit 0xFFE9. Plain ASCII bytes come out
    // unchanged, so this name differs from the correct one in the high bytes.
    for (char c : key) signExtended += static_cast<wchar_t>(static_cast<short>(static_cast<signed char>(c)));
    ComPtr<IViewHelper> proxy = NewProxy();
    ASSERT_TRUE(proxy);
    ULONG count = 0;
    EXPECT_HRESULT_EQ(proxy->GetConnectedIDs(ansi, &count, nullptr, 0), S_OK);
    EXPECT_HRESULT_EQ(proxy->GetConnectedIDs(signExtended.data(), &count, nullptr, 0), E_INVALIDARG);
    // One call in total: the first name reached the helper and the sign-extended one did not.
    EXPECT_EQ(intel.CallCount(SampleMethod::GetConnectedIDs), 1);
}

// The same pair is listed in both orders. With one order alone, a proxy that preferred a fixed
// vendor would pass as well.
TEST_F(ProxyTest, FirstOfTwoEqualDeviceKeysWins) {
    const std::string key = "\\Registry\\Machine\\Video\\{SAME}\\0000";
    const FakeDevice makerFirst = DeviceWithId(MakerDevice.deviceId.c_str(), key.c_str());
    const FakeDevice intelSecond = DeviceWithId(IntelDevice.deviceId.c_str(), key.c_str());
    struct Case {
        std::vector<FakeDevice> devices;
        int servedBy;
    };
    const Case cases[] = {{{makerFirst, intelSecond}, 0}, {{intelSecond, makerFirst}, 1}};
    std::wstring name = Widen(key);
    for (const Case& c : cases) {
        // ServedBy counts since the last reset. Without these two lines the second round would see
        // the maker's call from the first and return 2.
        maker.Reset();
        intel.Reset();
        FakeDisplaySystem::SetDevices(c.devices);
        ComPtr<IViewHelper> proxy = NewProxy();
        ASSERT_TRUE(proxy);
        ULONG ids[1] = {0};
        // The count is 0 but the list pointer is not null, so the argument check passes and the
        // call goes on to the helper.
        EXPECT_HRESULT_EQ(proxy->SetActiveTopology(name.data(), 0, 0, ids), S_OK);
        EXPECT_EQ(ServedBy(SampleMethod::SetActiveTopology), c.servedBy);
    }
}

// The helper's failure is the caller's failure; reporting success for a
// topology change that did not happen would mislead the host.
TEST_F(ProxyTest, SetActiveTopologyReturnsTheHelpersResult) {
    ComPtr<IViewHelper> proxy = NewProxy();
    ASSERT_TRUE(proxy);
    std::wstring name = KeyOf(MakerDevice);
    // S_FALSE is in the list because a proxy that merely tested for success and then returned S_OK
    // would lose it. E_INVALIDARG must come through as well, although the proxy also gives that
    // code for an unknown adapter.
    const HRESULT results[] = {S_OK, S_FALSE, E_ACCESSDENIED, E_INVALIDARG};
    for (HRESULT hr : results) {
        maker.SetResult(SampleMethod::SetActiveTopology, hr);
        ULONG ids[] = {0x1101};
        EXPECT_HRESULT_EQ(proxy->SetActiveTopology(name.data(), 0, 1, ids), hr);
    }
}

// Through the proxy the helper's own state is what a host sees: the change
// made by one call shows in the next.
TEST_F(ProxyTest, SetActiveTopologyShowsInTheNextGetActiveTopology) {
    ComPtr<IViewHelper> proxy = NewProxy();
    ASSERT_TRUE(proxy);
    std::wstring name = KeyOf(MakerDevice);
    ULONG targets[] = {0x1101, 0x1102};
    // Helpers are released at the end of each call, so the topology set here has to outlive the
    // helper object that received it for the next call to see it.
    ASSERT_HRESULT_EQ(proxy->SetActiveTopology(name.data(), 1, 2, targets), S_OK);
    // On entry count is the room in ids, here 4; on return it is the number of targets, here 2.
    ULONG count = 4, ids[4] = {};
    EXPECT_HRESULT_EQ(proxy->GetActiveTopology(name.data(), 1, &count, ids), S_OK);
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(ids[0], 0x1101u);
    EXPECT_EQ(ids[1], 0x1102u);
}

// refusal has a meaning when unregister is false; the two unregistered rows fill it with S_OK, and
// the test does not read it for them.
struct MissingHelperCase {
    const char* name;
    SampleVendor missing;
    bool unregister;  // otherwise the helper's factory refuses
    HRESULT refusal;  // what the factory or QueryInterface refuses with
    bool failsQueryInterface;
    HRESULT expected;
};

// For a refusing factory or QueryInterface, expected repeats refusal, so the proxy must pass on
// that very code. An unregistered class gives the error COM itself reports.
const MissingHelperCase kMissingHelperCases[] = {
    {"IntelNotRegistered", SampleVendor::Intel, true, S_OK, false, REGDB_E_CLASSNOTREG},
    {"MakerNotRegistered", SampleVendor::Maker, true, S_OK, false, REGDB_E_CLASSNOTREG},
    {"IntelFactoryOutOfMemory", SampleVendor::Intel, false, E_OUTOFMEMORY, false, E_OUTOFMEMORY},
    {"MakerFactoryAccessDenied", SampleVendor::Maker, false, E_ACCESSDENIED, false, E_ACCESSDENIED},
    {"IntelQueryInterfaceRefused", SampleVendor::Intel, false, E_NOINTERFACE, true, E_NOINTERFACE},
};

void PrintTo(const MissingHelperCase& c, std::ostream* os) {
    *os << c.name;
}

class MissingHelperTest : public ProxyTest, public testing::WithParamInterface<MissingHelperCase> {};

// The adapter's own helper is missing: the call fails with the reason it could
// not be made, nothing is called, and the other helper is released.
TEST_P(MissingHelperTest, PerAdapterCallFailsWithTheCreationResult) {
    const MissingHelperCase& c = GetParam();
    SampleHelperControl& missing = Helper(c.missing);
    SampleHelperControl& present = Helper(c.missing == SampleVendor::Maker ? SampleVendor::Intel : SampleVendor::Maker);
    // The three ways to fail exclude each other, and unregister is tested first. SetUp registers
    // both helpers again, so the change does not carry over into the next test.
    if (c.unregister) {
        ASSERT_HRESULT_EQ(UnregisterSampleHelper(c.missing), S_OK);
    } else if (c.failsQueryInterface) {
        missing.SetQueryInterfaceResult(c.refusal);
    } else {
        missing.SetCreateResult(c.refusal);
    }
    ComPtr<IViewHelper> proxy = NewProxy();
    ASSERT_TRUE(proxy);
    // The name belongs to the vendor whose helper cannot be made, so routing picks the missing
    // row.
    std::wstring name = KeyOf(c.missing == SampleVendor::Maker ? MakerDevice : IntelDevice);
    ULONG count = 1, ids[1] = {0};
    EXPECT_HRESULT_EQ(proxy->GetConnectedIDs(name.data(), &count, ids, 0), c.expected);
    EXPECT_HRESULT_EQ(proxy->GetActiveTopology(name.data(), 0, &count, ids), c.expected);
    EXPECT_HRESULT_EQ(proxy->SetActiveTopology(name.data(), 0, 1, ids), c.expected);
    EXPECT_EQ(missing.TotalCalls(), 0);
    EXPECT_EQ(present.TotalCalls(), 0);
    // One for each of the three calls above: the available helper is made every time, even though
    // its row is not the one chosen.
    EXPECT_EQ(present.ObjectsCreated(), 3);
    // A refused QueryInterface comes after the object exists, so three were made and had to be
    // released again. A missing registration or a refusing factory yields no object at all.
    EXPECT_EQ(missing.ObjectsCreated(), c.failsQueryInterface ? 3 : 0);
    EXPECT_EQ(missing.ObjectsAlive() + present.ObjectsAlive(), 0);

    // The other vendor's adapters are still served.
    std::wstring other = KeyOf(c.missing == SampleVendor::Maker ? IntelDevice : MakerDevice);
    // The missing helper still cannot be made here, yet the call succeeds. A creation failure
    // therefore counts against the adapters of its own row and not against the whole call.
    EXPECT_HRESULT_EQ(proxy->GetConnectedIDs(other.data(), &count, nullptr, 0), S_OK);
    // Exactly one, which also shows that the three failed calls were not redirected to this
    // helper.
    EXPECT_EQ(present.CallCount(SampleMethod::GetConnectedIDs), 1);
}

INSTANTIATE_TEST_SUITE_P(Helpers, MissingHelperTest, testing::ValuesIn(kMissingHelperCases),
                         [](const testing::TestParamInfo<MissingHelperCase>& info) { return info.param.name; });

// With Wine's own display device and driver: one adapter, neither vendor's,
// so row 0 serves it; the driver cannot be asked, so no state change shows.
TEST_F(ProxyTest, RealDisplaySystemIsServedByRowZero) {
    // Comes before the proxy is created, so the object is built and used with the real display
    // functions throughout.
    FakeDisplaySystem::UseRealSystem(true);
    DISPLAY_DEVICEA device = {};
    // EnumDisplayDevicesA requires cb to hold the structure's size before the call.
    device.cb = sizeof device;
    ASSERT_TRUE(EnumDisplayDevicesA(nullptr, 0, &device, 0));
    wchar_t name[128] = {};
    // The name is taken from the system at run time, converted through the ANSI code page as the
    // proxy does. The buffer has as many units as DeviceKey has bytes, so the terminator fits too.
    ASSERT_GT(MultiByteToWideChar(CP_ACP, 0, device.DeviceKey, -1, name, 128), 0);
    ComPtr<IViewHelper> proxy = NewProxy();
    ASSERT_TRUE(proxy);
    ULONG count = 0;
    EXPECT_HRESULT_EQ(proxy->GetConnectedIDs(name, &count, nullptr, 0), S_OK);
    // The list is null, so the helper reports just the number of targets.
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(ServedBy(SampleMethod::GetConnectedIDs), 0);
    EXPECT_HRESULT_EQ(proxy->GetProceedOnNewConfiguration(), S_OK);
    EXPECT_EQ(FakeDisplaySystem::Record().entryPointLookups, 3);
}
}  // namespace
