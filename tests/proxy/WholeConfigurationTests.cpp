// Whole-configuration calls: both helpers in row order, the first answer other
// than S_OK ends the walk; and the helpers' lifetime around every call.
#include <windows.h>
#include <gtest/gtest.h>
#include <functional>
#include <vector>

#include "tests/proxy/ProxyHarness.h"

using Microsoft::WRL::ComPtr;

namespace {
// Its severity bit is set, so it reads as a failure, but no case expects it as an answer. Script
// turns it into a creation error, and it never becomes a method result.
constexpr HRESULT Skip = static_cast<HRESULT>(0xDEAD0001);  // helper not creatable

// The two answers are scripted before the call. expected is what the proxy must return, and
// intelCalled tells whether row 1 may appear in the log.
struct OrderCase {
    const char* name;
    HRESULT maker, intel;  // what each helper answers, or Skip
    HRESULT expected;
    bool intelCalled;
};

// MakerOtherSuccessStops separates "is S_OK" from "succeeded": 2 is a success code, yet it ends
// the walk and is returned unchanged. A helper that cannot be created is passed over without
// supplying an answer: in MakerMissing the result is the Intel helper's E_FAIL, and in
// NeitherCreatable nothing answers and the result stays S_OK.
const OrderCase kOrderCases[] = {
    {"BothOk", S_OK, S_OK, S_OK, true},
    {"MakerFalseStops", S_FALSE, S_OK, S_FALSE, false},
    {"MakerFailureStops", E_FAIL, E_ACCESSDENIED, E_FAIL, false},
    {"MakerOtherSuccessStops", static_cast<HRESULT>(2), S_OK, static_cast<HRESULT>(2), false},
    {"IntelFailure", S_OK, E_UNEXPECTED, E_UNEXPECTED, true},
    {"IntelFalse", S_OK, S_FALSE, S_FALSE, true},
    {"MakerMissing", Skip, E_FAIL, E_FAIL, true},
    {"IntelMissing", S_FALSE, Skip, S_FALSE, false},
    {"IntelMissingAfterOk", S_OK, Skip, S_OK, false},
    {"NeitherCreatable", Skip, Skip, S_OK, false},
};

struct MethodCase {
    const char* name;
    SampleMethod method;
    std::function<HRESULT(IViewHelper*)> call;
};

// No object lives at this address. It may only be handed on and compared as a number; calling
// through it would fault.
IStream* const kStream = reinterpret_cast<IStream*>(0x5EED0000);
ULONG kStatus = 0;

const MethodCase kWholeMethods[] = {
    {"Commit", SampleMethod::Commit, [](IViewHelper* p) { return p->Commit(); }},
    {"SetConfiguration", SampleMethod::SetConfiguration,
     [](IViewHelper* p) { return p->SetConfiguration(kStream, &kStatus); }},
    {"GetProceedOnNewConfiguration", SampleMethod::GetProceedOnNewConfiguration,
     [](IViewHelper* p) { return p->GetProceedOnNewConfiguration(); }},
};

// The calls of one method in a helper's log, oldest first.
std::vector<SampleCallRecord> CallsOf(const SampleHelperControl& helper, SampleMethod method) {
    std::vector<SampleCallRecord> calls;
    for (const SampleCallRecord& call : helper.Calls()) {
        // The log holds the method as a plain UINT32, so the enumerator is cast before comparing.
        if (call.method == static_cast<UINT32>(method)) calls.push_back(call);
    }
    return calls;
}

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// MethodCase. Without it a failure message would show the struct's raw bytes.
void PrintTo(const MethodCase& c, std::ostream* os) {
    *os << c.name;
}

void PrintTo(const OrderCase& c, std::ostream* os) {
    *os << c.name;
}

class RowOrderTest : public ProxyTest, public testing::WithParamInterface<std::tuple<MethodCase, OrderCase>> {
protected:
    // Sets up one helper for one case. A skipped helper gets a creation failure and no method
    // result, since no object will exist to return one.
    void Script(SampleHelperControl& helper, SampleMethod method, HRESULT hr) {
        if (hr == Skip) {
            helper.SetCreateResult(E_OUTOFMEMORY);
        } else {
            helper.SetResult(method, hr);
        }
    }
};

// Row 0 is asked first whatever devices exist: only Intel devices here.
TEST_P(RowOrderTest, CallsRowZeroThenRowOneUntilNotOk) {
    const auto& [method, order] = GetParam();
    FakeDisplaySystem::SetDevices({IntelDevice});
    Script(maker, method.method, order.maker);
    Script(intel, method.method, order.intel);
    ComPtr<IViewHelper> proxy = NewProxy();
    ASSERT_TRUE(proxy);
    EXPECT_HRESULT_EQ(method.call(proxy.Get()), order.expected);
    const std::vector<SampleCallRecord> makerCalls = CallsOf(maker, method.method);
    const std::vector<SampleCallRecord> intelCalls = CallsOf(intel, method.method);
    // Row 0 comes first, so the maker helper is called exactly once unless it cannot be created,
    // whatever it answers.
    ASSERT_EQ(makerCalls.size(), order.maker == Skip ? 0u : 1u);
    ASSERT_EQ(intelCalls.size(), order.intelCalled ? 1u : 0u);
    // Order can be compared only when both helpers were called. The nonzero check comes first
    // because a maker order of 0 would pass the less-than check against any nonzero Intel order.
    if (!makerCalls.empty() && !intelCalls.empty()) {
        EXPECT_NE(makerCalls[0].callOrder, 0u) << "the shared call counter is not open";
        EXPECT_LT(makerCalls[0].callOrder, intelCalls[0].callOrder) << "row 1 was asked before row 0";
    }
    EXPECT_EQ(maker.ObjectsAlive() + intel.ObjectsAlive(), 0);
}

// Three methods combined with ten order cases give thirty tests.
INSTANTIATE_TEST_SUITE_P(WholeConfiguration, RowOrderTest,
                         testing::Combine(testing::ValuesIn(kWholeMethods), testing::ValuesIn(kOrderCases)),
                         [](const testing::TestParamInfo<std::tuple<MethodCase, OrderCase>>& info) {
                             // Yields names such as Commit_MakerMissing. GoogleTest requires them
                             // to be unique and made of letters, digits and underscores.
                             return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
                         });

TEST_F(ProxyTest, SetConfigurationPassesTheSamePointersToBoth) {
    ComPtr<IViewHelper> proxy = NewProxy();
    ASSERT_TRUE(proxy);
    struct Case {
        IStream* stream;
        ULONG* status;
    };
    ULONG status = 0x5A5A;
    const Case cases[] = {{kStream, &status}, {nullptr, nullptr}, {kStream, nullptr}};
    for (const Case& c : cases) {
        // Both helpers start afresh for each case, otherwise the check for exactly one call would
        // also count calls from earlier rounds.
        maker.Reset();
        intel.Reset();
        EXPECT_HRESULT_EQ(proxy->SetConfiguration(c.stream, c.status), S_OK);
        for (SampleHelperControl* helper : {&maker, &intel}) {
            std::vector<SampleCallRecord> calls = helper->Calls();
            ASSERT_EQ(calls.size(), 1u);
            // The log keeps pointers as 64-bit integers, so both sides are compared in that form
            // and a null pointer must arrive as 0.
            EXPECT_EQ(calls[0].streamPointer, reinterpret_cast<UINT64>(c.stream));
            EXPECT_EQ(calls[0].statusPointer, reinterpret_cast<UINT64>(c.status));
        }
    }
}

// Each entry must yield S_OK when it behaves as intended, because the lifetime test checks for
// that. The last three are copied from kWholeMethods, which therefore has to be defined earlier in
// this file so that it is initialized first.
const MethodCase kAllMethods[] = {
    {"GetConnectedIDs", SampleMethod::GetConnectedIDs,
     [](IViewHelper* p) {
         // The method takes a writable string, so the call gets a local copy's buffer, which lives
         // until the call returns.
         std::wstring name = Widen(MakerDevice.deviceKey);
         ULONG count = 0;
         return p->GetConnectedIDs(name.data(), &count, nullptr, 0);
     }},
    {"GetActiveTopology", SampleMethod::GetActiveTopology,
     [](IViewHelper* p) {
         std::wstring name = Widen(IntelDevice.deviceKey);
         ULONG count = 0;
         return p->GetActiveTopology(name.data(), 0, &count, nullptr);
     }},
    {"SetActiveTopology", SampleMethod::SetActiveTopology,
     [](IViewHelper* p) {
         std::wstring name = Widen(MakerDevice.deviceKey);
         ULONG ids[] = {0x1100};
         return p->SetActiveTopology(name.data(), 0, 1, ids);
     }},
    {"UnknownAdapter", SampleMethod::GetConnectedIDs,
     [](IViewHelper* p) {
         wchar_t name[] = L"\\Registry\\Nowhere";
         ULONG count = 0;
         // The expected rejection is turned into S_OK, so this entry fits the shared check while
         // any other result still fails it.
         return p->GetConnectedIDs(name, &count, nullptr, 0) == E_INVALIDARG ? S_OK : E_FAIL;
     }},
    kWholeMethods[0],
    kWholeMethods[1],
    kWholeMethods[2],
};

class HelperLifetimeTest : public ProxyTest, public testing::WithParamInterface<MethodCase> {};

// Each call makes both helpers, row 0 first, and releases both before it
// returns, even a per-adapter call that uses one or none of them.
TEST_P(HelperLifetimeTest, BothHelpersMadeAndReleasedOnEveryCall) {
    ComPtr<IViewHelper> proxy = NewProxy();
    ASSERT_TRUE(proxy);
    // Repeating the call shows that helpers are not kept: after call 3 each must have been created
    // three times with none alive. A cached helper would leave the created count at 1 in the
    // second round.
    for (LONG call = 1; call <= 3; ++call) {
        EXPECT_HRESULT_EQ(GetParam().call(proxy.Get()), S_OK);
        EXPECT_EQ(maker.ObjectsCreated(), call);
        EXPECT_EQ(intel.ObjectsCreated(), call);
        EXPECT_EQ(maker.ObjectsAlive(), 0);
        EXPECT_EQ(intel.ObjectsAlive(), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(AllOperations, HelperLifetimeTest, testing::ValuesIn(kAllMethods),
                         [](const testing::TestParamInfo<MethodCase>& info) { return info.param.name; });
}  // namespace
