// Calls back into the proxy from inside a vendor helper's method: a nested
// call on the same object and thread is refused at once and changes nothing,
// the outer call completes, and other threads and other objects are served.
#include <windows.h>
#include <gtest/gtest.h>
#include <atomic>
#include <cstdio>
#include <functional>
#include <thread>
#include <vector>

#include "tests/support/BoundedWait.h"
#include "tests/support/HResultAssertions.h"
#include "tests/proxy/ProxyHarness.h"

using Microsoft::WRL::ComPtr;

namespace {
constexpr HRESULT PossibleDeadlock = HRESULT_FROM_WIN32(ERROR_POSSIBLE_DEADLOCK);
constexpr ULONG MakerBase = SampleTargetBase[static_cast<UINT32>(SampleVendor::Maker)];

const std::wstring& MakerAdapter() {
    static const std::wstring name = Widen(MakerDevice.deviceKey);
    return name;
}

// The outer call, made by the test on the maker's adapter, and what it gives
// when nothing interferes. Its topology change keeps the helper's default.
struct OuterCase {
    const char* name;
    SampleMethod method;
    std::function<HRESULT(IViewHelper*, ULONG* count)> call;
    ULONG count;  // *pulCount afterwards, where the call reports one
    bool wholeConfiguration;
};

ULONG kOuterStatus = 0;

const OuterCase kOuterCases[] = {
    {"GetConnectedIDs", SampleMethod::GetConnectedIDs,
     [](IViewHelper* p, ULONG* count) {
         ULONG ids[4] = {};
         *count = 4;
         return p->GetConnectedIDs(const_cast<LPWSTR>(MakerAdapter().c_str()), count, ids, 0);
     },
     3, false},
    {"GetActiveTopology", SampleMethod::GetActiveTopology,
     [](IViewHelper* p, ULONG* count) {
         ULONG ids[4] = {};
         *count = 4;
         return p->GetActiveTopology(const_cast<LPWSTR>(MakerAdapter().c_str()), 0, count, ids);
     },
     1, false},
    {"SetActiveTopology", SampleMethod::SetActiveTopology,
     [](IViewHelper* p, ULONG*) {
         ULONG ids[1] = {MakerBase};
         return p->SetActiveTopology(const_cast<LPWSTR>(MakerAdapter().c_str()), 0, 1, ids);
     },
     0, false},
    {"Commit", SampleMethod::Commit, [](IViewHelper* p, ULONG*) { return p->Commit(); }, 0, true},
    {"SetConfiguration", SampleMethod::SetConfiguration,
     [](IViewHelper* p, ULONG*) { return p->SetConfiguration(nullptr, &kOuterStatus); }, 0, true},
    {"GetProceedOnNewConfiguration", SampleMethod::GetProceedOnNewConfiguration,
     [](IViewHelper* p, ULONG*) { return p->GetProceedOnNewConfiguration(); }, 0, true},
};

// The nested call the maker's helper makes, and what the proxy answers it.
// The argument tests come before the turn is asked for.
struct NestedCase {
    const char* name;
    SampleMethod method;
    SampleCallBackArguments arguments;
    HRESULT expected;
};

const NestedCase kNestedCases[] = {
    {"GetConnectedIDs", SampleMethod::GetConnectedIDs, SampleCallBackArguments::Valid, PossibleDeadlock},
    {"GetActiveTopology", SampleMethod::GetActiveTopology, SampleCallBackArguments::Valid, PossibleDeadlock},
    {"SetActiveTopology", SampleMethod::SetActiveTopology, SampleCallBackArguments::Valid, PossibleDeadlock},
    {"Commit", SampleMethod::Commit, SampleCallBackArguments::Valid, PossibleDeadlock},
    {"SetConfiguration", SampleMethod::SetConfiguration, SampleCallBackArguments::Valid, PossibleDeadlock},
    {"GetProceedOnNewConfiguration", SampleMethod::GetProceedOnNewConfiguration, SampleCallBackArguments::Valid,
     PossibleDeadlock},
    {"GetConnectedIDsNullPointers", SampleMethod::GetConnectedIDs, SampleCallBackArguments::NullPointers, E_POINTER},
    {"GetConnectedIDsBadFlags", SampleMethod::GetConnectedIDs, SampleCallBackArguments::BadFlags, E_INVALIDARG},
    {"GetActiveTopologyNullPointers", SampleMethod::GetActiveTopology, SampleCallBackArguments::NullPointers,
     E_POINTER},
    {"SetActiveTopologyNullPointers", SampleMethod::SetActiveTopology, SampleCallBackArguments::NullPointers,
     E_POINTER},
};

void PrintTo(const OuterCase& c, std::ostream* os) {
    *os << c.name;
}

void PrintTo(const NestedCase& c, std::ostream* os) {
    *os << c.name;
}

class NestedCallTest : public ProxyTest, public testing::WithParamInterface<std::tuple<OuterCase, NestedCase>> {};

// Whole-configuration calls reach the Intel helper after the maker's helper
// called back, so a nested call that let go of the bound helpers would show
// there.
TEST_P(NestedCallTest, IsRefusedAndTheOuterCallCompletes) {
    const auto& [outer, nested] = GetParam();
    ComPtr<IViewHelper> proxy = NewProxy();
    ASSERT_TRUE(proxy);
    maker.SetCallBack(outer.method, proxy.Get(), nested.method, nested.arguments, MakerAdapter().c_str());

    ULONG count = 0;
    EXPECT_HRESULT_EQ(outer.call(proxy.Get(), &count), S_OK);
    if (outer.count) {
        EXPECT_EQ(count, outer.count);
    }

    const SampleCallBackScript& callBack = maker.CallBack();
    EXPECT_EQ(callBack.calls, 1);
    EXPECT_HRESULT_EQ(callBack.result, nested.expected);
    EXPECT_EQ(callBack.countAfter, SampleCallBackUntouched);
    EXPECT_EQ(callBack.firstIdAfter,
              nested.method == SampleMethod::SetActiveTopology ? MakerBase : SampleCallBackUntouched);
    EXPECT_EQ(maker.TotalCalls(), 1);
    EXPECT_EQ(intel.TotalCalls(), outer.wholeConfiguration ? 1 : 0);
    EXPECT_EQ(maker.ObjectsCreated() + intel.ObjectsCreated(), 2);

    // The refusal left the object's turn free for the next call.
    maker.Reset();
    EXPECT_HRESULT_EQ(outer.call(proxy.Get(), &count), S_OK);
    EXPECT_EQ(maker.TotalCalls(), 1);
    EXPECT_EQ(maker.ObjectsAlive() + intel.ObjectsAlive(), 0);
}

INSTANTIATE_TEST_SUITE_P(Reentrancy, NestedCallTest,
                         testing::Combine(testing::ValuesIn(kOuterCases), testing::ValuesIn(kNestedCases)),
                         [](const testing::TestParamInfo<std::tuple<OuterCase, NestedCase>>& info) {
                             return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
                         });

// A refused nested call must not have forgotten the state it compares with:
// the outer call's answer of S_FALSE is given once, and not again afterwards.
TEST_F(ProxyTest, NestedProceedQueryLeavesTheDriverStateForTheOuterCall) {
    FakeDriverScript driver;
    driver.state = 2;
    FakeDisplaySystem::SetDriver(driver);
    ComPtr<IViewHelper> proxy = NewProxy();
    ASSERT_TRUE(proxy);
    maker.SetCallBack(SampleMethod::GetProceedOnNewConfiguration, proxy.Get(),
                      SampleMethod::GetProceedOnNewConfiguration, SampleCallBackArguments::Valid,
                      MakerAdapter().c_str());
    EXPECT_HRESULT_EQ(proxy->GetProceedOnNewConfiguration(), S_FALSE);
    EXPECT_HRESULT_EQ(maker.CallBack().result, PossibleDeadlock);
    maker.Reset();
    EXPECT_HRESULT_EQ(proxy->GetProceedOnNewConfiguration(), S_OK);
}

// The turn belongs to one object: a helper calling into another proxy object
// on the same thread is served as any caller is.
TEST_F(ProxyTest, CallBackIntoAnotherObjectIsServed) {
    ComPtr<IViewHelper> outer = NewProxy();
    ComPtr<IViewHelper> other = NewProxy();
    ASSERT_TRUE(outer && other);
    maker.SetCallBack(SampleMethod::Commit, other.Get(), SampleMethod::GetConnectedIDs, SampleCallBackArguments::Valid,
                      MakerAdapter().c_str());
    EXPECT_HRESULT_EQ(outer->Commit(), S_OK);
    const SampleCallBackScript& callBack = maker.CallBack();
    EXPECT_EQ(callBack.calls, 1);
    EXPECT_HRESULT_EQ(callBack.result, S_OK);
    EXPECT_EQ(callBack.countAfter, 3u);
    EXPECT_EQ(callBack.firstIdAfter, MakerBase);
    EXPECT_EQ(maker.CallCount(SampleMethod::GetConnectedIDs), 1);
    EXPECT_EQ(intel.CallCount(SampleMethod::Commit), 1);
}

// A second thread's call waits until the first thread's call is over, and is
// then served: only the holder's own thread is turned away.
TEST_F(ProxyTest, AnotherThreadWaitsItsTurn) {
    constexpr DWORD HoldMilliseconds = 400;
    ComPtr<IViewHelper> proxy = NewProxy();
    ASSERT_TRUE(proxy);
    maker.SetHold(SampleMethod::GetConnectedIDs, HoldMilliseconds);

    HRESULT firstResult = E_FAIL;
    std::thread first([&] {
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        ULONG count = 0;
        firstResult = proxy->GetConnectedIDs(const_cast<LPWSTR>(MakerAdapter().c_str()), &count, nullptr, 0);
        CoUninitialize();
    });
    // Wait until the first call is inside the helper, holding the turn.
    for (int waited = 0; maker.CallCount(SampleMethod::GetConnectedIDs) == 0 && waited < 10000; waited += 5) Sleep(5);
    ASSERT_EQ(maker.CallCount(SampleMethod::GetConnectedIDs), 1);

    HRESULT second = proxy->Commit();
    LONG holdsEndedBeforeSecond = maker.CallBack().holdsEnded;
    first.join();
    EXPECT_HRESULT_EQ(second, S_OK);
    EXPECT_EQ(holdsEndedBeforeSecond, 1);
    EXPECT_HRESULT_EQ(firstResult, S_OK);
    EXPECT_EQ(maker.CallCount(SampleMethod::Commit), 1);
    EXPECT_EQ(intel.CallCount(SampleMethod::Commit), 1);
}
}  // namespace

namespace {
// Threads that share one object whose maker helper calls back into it on
// every call: each nested call is refused on whichever thread holds the
// turn, however often the turn passes between threads. A turn that named its
// holder for a moment after letting go would make the next holder wait for
// itself, so the wait here is bounded and a hang ends the program.
TEST_F(ProxyTest, NestedCallsFromManyThreadsAreEachRefused) {
    constexpr int Threads = 4, CallsPerThread = 500;
    constexpr DWORD WaitMilliseconds = 60000;
    ComPtr<IViewHelper> proxy = NewProxy();
    ASSERT_TRUE(proxy);
    maker.SetCallBack(SampleMethod::Commit, proxy.Get(), SampleMethod::Commit, SampleCallBackArguments::Valid,
                      MakerAdapter().c_str());
    std::atomic<int> wrong{0}, finished{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < Threads; ++t) {
        threads.emplace_back([&] {
            CoInitializeEx(nullptr, COINIT_MULTITHREADED);
            for (int i = 0; i < CallsPerThread; ++i) {
                if (proxy->Commit() != S_OK) wrong.fetch_add(1);
            }
            CoUninitialize();
            finished.fetch_add(1);
        });
    }
    const ULONGLONG start = GetTickCount64();
    BoundedWait wait;
    wait.finished = [&] { return finished.load() == Threads; };
    wait.overdue = [&] { return GetTickCount64() - start > WaitMilliseconds; };
    wait.report = [&] {
        std::fprintf(stderr,
                     "NestedCallsFromManyThreadsAreEachRefused: %d of %d threads still waiting after %lu ms: "
                     "a nested call waited for its own thread's turn\n",
                     Threads - finished.load(), Threads, static_cast<unsigned long>(WaitMilliseconds));
    };
    wait.exitStatus = 1;
    WaitOrEndProcess(wait);
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
    const SampleCallBackScript& callBack = maker.CallBack();
    EXPECT_EQ(callBack.calls, Threads * CallsPerThread);
    EXPECT_HRESULT_EQ(callBack.result, PossibleDeadlock);
}
}  // namespace
