// The sample vendor helpers as a host meets them: registration, creation
// through COM, their own topology, and the control block that scripts them.
#include <windows.h>
#include <objbase.h>
#include <wrl/client.h>
#include <gtest/gtest.h>
#include <ostream>
#include <string>

#include "tests/support/HResultAssertions.h"
#include "KelDuvex.h"
#include "tests/support/Processes.h"
#include "tests/support/SampleHelperControl.h"
#include "tests/support/TestPaths.h"
#include "platform/UniqueRegKey.h"
#include "routing/VendorClasses.h"

using Microsoft::WRL::ComPtr;

namespace {
// Runs the same tests against two sample helper libraries, one VendorCase each, through the COM
// calls a host would make. The fixture resets the vendor's control block, enters COM and registers
// the library, in that order; the tests then create helpers by class ID, call them and compare the
// answers with what the control block counted or logged. The block also works the other way, since
// results and values set in it change what the helper answers. The last test uses both vendors
// side by side to show that their blocks are independent.
struct VendorCase {
    SampleVendor vendor;
    const CLSID* clsid;
    const char* classKey;
};
void PrintTo(const VendorCase& c, std::ostream* os) {
    *os << (c.vendor == SampleVendor::Maker ? "Maker" : "Intel");
}

// classKey spells out the same CLSID as clsid; if the two drift apart, the registry checks look at
// another class than CoCreateInstance does.
const VendorCase kVendors[] = {
    {SampleVendor::Maker, &CLSID_MakerViewHelper, "Software\\Classes\\CLSID\\{A7F3D180-2C4B-4E96-B5D8-19E6C0F2A473}"},
    {SampleVendor::Intel, &CLSID_IntelViewHelper, "Software\\Classes\\CLSID\\{6C4BE3D5-831A-42ED-AA62-2AEB34C8CBA4}"},
};

// A null value name reads the key's default value. Any error gives "<missing>", which covers an
// absent key, a value of another type and text that does not fit in MAX_PATH bytes.
std::string ReadMachineString(const std::string& key, const char* value) {
    char data[MAX_PATH] = {};
    DWORD size = sizeof data;
    if (RegGetValueA(HKEY_LOCAL_MACHINE, key.c_str(), value, RRF_RT_REG_SZ, nullptr, data, &size)) return "<missing>";
    return data;
}

bool MachineKeyExists(const std::string& key) {
    return UniqueRegKey().Open(HKEY_LOCAL_MACHINE, key.c_str(), KEY_READ) == ERROR_SUCCESS;
}

class SampleHelper : public testing::TestWithParam<VendorCase> {
protected:
    // Reset comes before registration so that the tests start from exactly one register call. S_OK
    // from CoInitializeEx also means that the thread was not in COM yet; S_FALSE would fail here.
    void SetUp() override {
        ASSERT_TRUE(control.IsOpen());
        control.Reset();
        ASSERT_HRESULT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        ASSERT_HRESULT_EQ(RegisterSampleHelper(GetParam().vendor), S_OK);
    }
    // Helpers held in a test's local pointers are released before this runs, while COM is still
    // initialized.
    void TearDown() override { CoUninitialize(); }

    // A failed creation is recorded but does not stop the test; the pointer returned is then null.
    ComPtr<IViewHelper> Create() {
        ComPtr<IViewHelper> helper;
        EXPECT_HRESULT_EQ(CoCreateInstance(*GetParam().clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IViewHelper,
                                           reinterpret_cast<void**>(helper.GetAddressOf())),
                          S_OK);
        return helper;
    }
    // The vendor's number is the index into the table. Expected targets are written relative to
    // the result, as b, b + 1 and so on, so the same test fits both libraries.
    ULONG Base() const { return SampleTargetBase[static_cast<UINT32>(GetParam().vendor)]; }

    // GetParam() is already valid in this initializer, because GoogleTest sets the parameter
    // before it constructs the fixture.
    SampleHelperControl control{GetParam().vendor};
};

TEST_P(SampleHelper, RegistersItsOwnPathBothThreadedAndUnregisters) {
    const std::string server = std::string(GetParam().classKey) + "\\InprocServer32";
    EXPECT_EQ(control.RegisterCalls(), 1);
    EXPECT_EQ(lstrcmpiA(ReadMachineString(server, nullptr).c_str(),
                        BinaryPath(SampleLibraryName(GetParam().vendor)).c_str()),
              0);
    EXPECT_EQ(ReadMachineString(server, "ThreadingModel"), "Both");

    EXPECT_HRESULT_EQ(UnregisterSampleHelper(GetParam().vendor), S_OK);
    EXPECT_EQ(control.UnregisterCalls(), 1);
    EXPECT_FALSE(MachineKeyExists(GetParam().classKey));
    ComPtr<IViewHelper> helper;
    EXPECT_HRESULT_EQ(CoCreateInstance(*GetParam().clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IViewHelper,
                                       reinterpret_cast<void**>(helper.GetAddressOf())),
                      REGDB_E_CLASSNOTREG);
    // Unregistering twice is not an error.
    EXPECT_HRESULT_EQ(UnregisterSampleHelper(GetParam().vendor), S_OK);
}

// Another process's calls arrive in the same block: regsvr32 is such a host.
TEST_P(SampleHelper, CountsRegistrationOfAnotherProcess) {
    std::string path = BinaryPath(SampleLibraryName(GetParam().vendor));
    // Unregistering first and registering second leaves the class in place at the end, and makes
    // two register calls together with the one from SetUp.
    EXPECT_EQ(RunAndWait("regsvr32 /u /s \"" + path + "\""), 0u);
    EXPECT_EQ(RunAndWait("regsvr32 /s \"" + path + "\""), 0u);
    EXPECT_EQ(control.UnregisterCalls(), 1);
    EXPECT_EQ(control.RegisterCalls(), 2);
    EXPECT_TRUE(MachineKeyExists(GetParam().classKey));
}

// Two creations must give two objects rather than one shared instance, and the count of living
// ones must return to zero with the last release.
TEST_P(SampleHelper, CreatedThroughComCountsObjects) {
    ComPtr<IViewHelper> first = Create();
    ComPtr<IViewHelper> second = Create();
    ASSERT_TRUE(first && second);
    EXPECT_NE(first.Get(), second.Get());
    EXPECT_EQ(control.ObjectsCreated(), 2);
    EXPECT_EQ(control.ObjectsAlive(), 2);
    ComPtr<IUnknown> unknown;
    EXPECT_HRESULT_EQ(first.As(&unknown), S_OK);
    EXPECT_EQ(unknown.Get(), static_cast<IUnknown*>(first.Get()));
    // unknown holds a reference to the first object, so it has to go as well before the count can
    // reach zero.
    unknown.Reset();
    first.Reset();
    second.Reset();
    EXPECT_EQ(control.ObjectsAlive(), 0);
}

TEST_P(SampleHelper, AnswersFromItsOwnTopology) {
    ComPtr<IViewHelper> helper = Create();
    ASSERT_TRUE(helper);
    wchar_t name[] = L"\\Registry\\Machine\\Adapter\\Own";
    const ULONG b = Base();

    ULONG count = 0;
    // A null array asks for the number of connected targets alone.
    EXPECT_HRESULT_EQ(helper->GetConnectedIDs(name, &count, nullptr, 0), S_OK);
    EXPECT_EQ(count, 3u);
    ULONG ids[4] = {};
    // The count passed in is the room in the array. With room for two of the three targets, two
    // are written and ids[2] keeps its zero.
    count = 2;
    EXPECT_HRESULT_EQ(helper->GetConnectedIDs(name, &count, ids, 0), S_OK);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(ids[0], b);
    EXPECT_EQ(ids[1], b + 1);
    EXPECT_EQ(ids[2], 0u);

    // A new adapter shows target base on source 0 and base + 1 on source 1.
    count = 4;
    EXPECT_HRESULT_EQ(helper->GetActiveTopology(name, 1, &count, ids), S_OK);
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(ids[0], b + 1);

    // Source 0 now shows b and b + 2 while source 1 keeps b + 1, which makes the three active
    // targets counted below.
    ULONG targets[] = {b, b + 2};
    EXPECT_HRESULT_EQ(helper->SetActiveTopology(name, 0, 2, targets), S_OK);
    count = 4;
    EXPECT_HRESULT_EQ(helper->GetActiveTopology(name, 0, &count, ids), S_OK);
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(ids[0], b);
    EXPECT_EQ(ids[1], b + 2);

    // The change outlives the object and reaches flags 1 (active targets).
    helper = Create();
    count = 4;
    EXPECT_HRESULT_EQ(helper->GetConnectedIDs(name, &count, ids, 1), S_OK);
    EXPECT_EQ(count, 3u);
    // Source 0 gives up b and b + 2 for b + 1, which source 1 was showing. The active list must
    // then hold b + 1 once, not once for each source.
    ULONG onlySecond[] = {b + 1};
    EXPECT_HRESULT_EQ(helper->SetActiveTopology(name, 0, 1, onlySecond), S_OK);
    count = 4;
    EXPECT_HRESULT_EQ(helper->GetConnectedIDs(name, &count, ids, 1), S_OK);
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(ids[0], b + 1);

    ULONG unknownTarget[] = {b + 7};
    EXPECT_HRESULT_EQ(helper->SetActiveTopology(name, 0, 1, unknownTarget), E_INVALIDARG);
    EXPECT_HRESULT_EQ(helper->SetActiveTopology(name, 2, 1, onlySecond), E_INVALIDARG);
    EXPECT_HRESULT_EQ(helper->GetActiveTopology(name, 2, &count, ids), E_INVALIDARG);
    EXPECT_HRESULT_EQ(helper->SetConfiguration(nullptr, nullptr), S_OK);
    EXPECT_HRESULT_EQ(helper->Commit(), S_OK);
    EXPECT_HRESULT_EQ(helper->GetProceedOnNewConfiguration(), S_OK);
}

TEST_P(SampleHelper, LogsEveryCallWithItsArguments) {
    ComPtr<IViewHelper> helper = Create();
    ASSERT_TRUE(helper);
    wchar_t name[] = L"Logged";
    ULONG count = 7, ids[8] = {}, status = 0;
    // No stream stands behind this address; the test relies on the helper logging the pointer
    // value without using it.
    auto* stream = reinterpret_cast<IStream*>(0x1234);
    helper->GetConnectedIDs(name, &count, ids, 1);
    // The first call may have overwritten count, so it is set again. The log must show the values
    // as they were on entry, 7 and then 8.
    count = 8;
    helper->GetActiveTopology(name, 1, &count, nullptr);
    helper->SetActiveTopology(name, 1, 0, ids);
    helper->Commit();
    helper->SetConfiguration(stream, &status);
    helper->GetProceedOnNewConfiguration();

    std::vector<SampleCallRecord> calls = control.Calls();
    ASSERT_EQ(calls.size(), 6u);
    const auto object = reinterpret_cast<UINT64>(helper.Get());
    const auto namePointer = reinterpret_cast<UINT64>(name);
    const auto idPointer = reinterpret_cast<UINT64>(ids);
    const auto countPointer = reinterpret_cast<UINT64>(&count);
    struct Expected {
        SampleMethod method;
        UINT64 name, countPointer, idPointer;
        // flagsOrCount holds the flags of GetConnectedIDs and the count of SetActiveTopology; for
        // methods that have neither, zero is expected.
        UINT32 countIn, sourceId, flagsOrCount;
        UINT64 stream, status;
    };
    const Expected expected[] = {
        {SampleMethod::GetConnectedIDs, namePointer, countPointer, idPointer, 7, 0, 1, 0, 0},
        {SampleMethod::GetActiveTopology, namePointer, countPointer, 0, 8, 1, 0, 0, 0},
        {SampleMethod::SetActiveTopology, namePointer, 0, idPointer, 0, 1, 0, 0, 0},
        {SampleMethod::Commit, 0, 0, 0, 0, 0, 0, 0, 0},
        {SampleMethod::SetConfiguration, 0, 0, 0, 0, 0, 0, 0x1234, reinterpret_cast<UINT64>(&status)},
        {SampleMethod::GetProceedOnNewConfiguration, 0, 0, 0, 0, 0, 0, 0, 0},
    };
    for (size_t i = 0; i < calls.size(); ++i) {
        SCOPED_TRACE(i);
        const SampleCallRecord& call = calls[i];
        EXPECT_EQ(call.method, static_cast<UINT32>(expected[i].method));
        EXPECT_EQ(call.object, object);
        EXPECT_EQ(call.threadId, GetCurrentThreadId());
        EXPECT_EQ(call.adapterNamePointer, expected[i].name);
        EXPECT_EQ(call.countPointer, expected[i].countPointer);
        EXPECT_EQ(call.idPointer, expected[i].idPointer);
        EXPECT_EQ(call.countIn, expected[i].countIn);
        EXPECT_EQ(call.sourceId, expected[i].sourceId);
        EXPECT_EQ(call.flagsOrCount, expected[i].flagsOrCount);
        EXPECT_EQ(call.streamPointer, expected[i].stream);
        EXPECT_EQ(call.statusPointer, expected[i].status);
        EXPECT_STREQ(call.adapterName, expected[i].name ? L"Logged" : L"");
        EXPECT_EQ(control.CallCount(expected[i].method), 1);
    }
}

TEST_P(SampleHelper, LogKeepsTheLatestCallsWhenItWraps) {
    ComPtr<IViewHelper> helper = Create();
    ASSERT_TRUE(helper);
    // Capacity + 5 commits and one more call make capacity + 6 calls. The log keeps the newest
    // capacity of them, the last with sequence number capacity + 6, while the per-method counter
    // still knows all capacity + 5 commits.
    for (UINT32 i = 0; i < SampleLogCapacity + 5; ++i) helper->Commit();
    helper->GetProceedOnNewConfiguration();
    std::vector<SampleCallRecord> calls = control.Calls();
    ASSERT_EQ(calls.size(), SampleLogCapacity);
    EXPECT_EQ(calls.back().method, static_cast<UINT32>(SampleMethod::GetProceedOnNewConfiguration));
    EXPECT_EQ(calls.back().sequence, static_cast<LONG64>(SampleLogCapacity + 6));
    EXPECT_EQ(control.CallCount(SampleMethod::Commit), static_cast<LONG>(SampleLogCapacity + 5));
}

TEST_P(SampleHelper, FollowsItsScript) {
    ComPtr<IViewHelper> helper = Create();
    ASSERT_TRUE(helper);
    wchar_t name[] = L"Scripted";
    control.SetResult(SampleMethod::Commit, S_FALSE);
    control.SetResult(SampleMethod::GetProceedOnNewConfiguration, E_FAIL);
    control.SetResult(SampleMethod::SetActiveTopology, E_ACCESSDENIED);
    control.SetResult(SampleMethod::GetActiveTopology, E_UNEXPECTED);
    control.SetValues(SampleMethod::GetActiveTopology, {9});
    control.SetValues(SampleMethod::GetConnectedIDs, {5, 6, 7, 8});
    control.SetValues(SampleMethod::SetConfiguration, {0x77});
    EXPECT_HRESULT_EQ(helper->Commit(), S_FALSE);
    EXPECT_HRESULT_EQ(helper->GetProceedOnNewConfiguration(), E_FAIL);
    ULONG ids[8] = {};
    EXPECT_HRESULT_EQ(helper->SetActiveTopology(name, 0, 1, ids), E_ACCESSDENIED);
    ULONG count = 3;
    EXPECT_HRESULT_EQ(helper->GetConnectedIDs(name, &count, ids, 0), S_OK);
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(ids[2], 7u);
    count = 8;
    EXPECT_HRESULT_EQ(helper->GetActiveTopology(name, 0, &count, ids), E_UNEXPECTED);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(ids[0], 9u);
    ULONG status = 0;
    EXPECT_HRESULT_EQ(helper->SetConfiguration(nullptr, &status), S_OK);
    EXPECT_EQ(status, 0x77u);

    control.SetQueryInterfaceResult(E_NOINTERFACE);
    ComPtr<IViewHelper> again;
    EXPECT_HRESULT_EQ(helper.As(&again), E_NOINTERFACE);
    ComPtr<IUnknown> unknown;
    EXPECT_HRESULT_EQ(helper.As(&unknown), S_OK);

    control.SetCreateResult(E_OUTOFMEMORY);
    ComPtr<IViewHelper> refused;
    EXPECT_HRESULT_EQ(CoCreateInstance(*GetParam().clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IViewHelper,
                                       reinterpret_cast<void**>(refused.GetAddressOf())),
                      E_OUTOFMEMORY);
    EXPECT_EQ(control.ObjectsCreated(), 1);
}

INSTANTIATE_TEST_SUITE_P(BothVendors, SampleHelper, testing::ValuesIn(kVendors),
                         [](const testing::TestParamInfo<VendorCase>& info) {
                             return info.param.vendor == SampleVendor::Maker ? "Maker" : "Intel";
                         });

// The two libraries keep separate blocks: scripting one leaves the other alone.
TEST(SampleHelpers, VendorsHaveSeparateBlocks) {
    SampleHelperControl maker(SampleVendor::Maker), intel(SampleVendor::Intel);
    maker.Reset();
    intel.Reset();
    ASSERT_HRESULT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    ASSERT_HRESULT_EQ(RegisterSampleHelper(SampleVendor::Maker), S_OK);
    ASSERT_HRESULT_EQ(RegisterSampleHelper(SampleVendor::Intel), S_OK);
    maker.SetResult(SampleMethod::Commit, E_FAIL);
    {
        ComPtr<IViewHelper> makerHelper, intelHelper;
        ASSERT_HRESULT_EQ(CoCreateInstance(CLSID_MakerViewHelper, nullptr, CLSCTX_INPROC_SERVER, IID_IViewHelper,
                                           reinterpret_cast<void**>(makerHelper.GetAddressOf())),
                          S_OK);
        ASSERT_HRESULT_EQ(CoCreateInstance(CLSID_IntelViewHelper, nullptr, CLSCTX_INPROC_SERVER, IID_IViewHelper,
                                           reinterpret_cast<void**>(intelHelper.GetAddressOf())),
                          S_OK);
        EXPECT_HRESULT_EQ(makerHelper->Commit(), E_FAIL);
        EXPECT_HRESULT_EQ(intelHelper->Commit(), S_OK);
    }
    EXPECT_EQ(maker.TotalCalls(), 1);
    EXPECT_EQ(intel.TotalCalls(), 1);
    EXPECT_EQ(maker.RegisterCalls(), 1);
    EXPECT_EQ(intel.RegisterCalls(), 1);
    CoUninitialize();
}
}  // namespace
