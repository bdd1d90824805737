// The proxy object's life: creation, identity, reference counting, the module
// lock count and gdi32; no allocation per call; many threads at once.
#include <windows.h>
#include <gtest/gtest.h>
#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "tests/support/HResultAssertions.h"
#include "KelDuvex.h"
#include "tests/proxy/ProxyHarness.h"

using Microsoft::WRL::ComPtr;

namespace {
ComPtr<IClassFactory> Factory() {
    ComPtr<IClassFactory> factory;
    EXPECT_HRESULT_EQ(Proxy().getClassObject(CLSID_ViewHelper, IID_IClassFactory,
                                             reinterpret_cast<void**>(factory.GetAddressOf())),
                      S_OK);
    return factory;
}

struct CreationCase {
    const char* name;
    const IID* iid;
    HRESULT expected;
};

const CreationCase kCreationCases[] = {
    {"IViewHelper", &IID_IViewHelper, S_OK},      {"IUnknown", &IID_IUnknown, S_OK},
    {"IDispatch", &IID_IDispatch, E_NOINTERFACE}, {"IClassFactory", &IID_IClassFactory, E_NOINTERFACE},
    {"IStream", &IID_IStream, E_NOINTERFACE},
};

void PrintTo(const CreationCase& c, std::ostream* os) {
    *os << c.name;
}

class CreationTest : public ProxyTest, public testing::WithParamInterface<CreationCase> {};

// An object refused at creation is gone at once: lock count as before, gdi32
// loaded and freed again (before the lock count drops), *ppv null.
TEST_P(CreationTest, CreatesOnlyForItsInterfaces) {
    ComPtr<IClassFactory> factory = Factory();
    ASSERT_TRUE(factory);
    ASSERT_HRESULT_EQ(Proxy().canUnloadNow(), S_OK);
    void* object = reinterpret_cast<void*>(1);
    EXPECT_HRESULT_EQ(factory->CreateInstance(nullptr, *GetParam().iid, &object), GetParam().expected);
    FakeDisplayRecord record = FakeDisplaySystem::Record();
    EXPECT_EQ(record.gdi32Loads, 1);
    EXPECT_EQ(record.gdi32LoadFlags, static_cast<DWORD>(LOAD_LIBRARY_SEARCH_SYSTEM32));
    if (GetParam().expected != S_OK) {
        EXPECT_EQ(object, nullptr);
        EXPECT_HRESULT_EQ(Proxy().canUnloadNow(), S_OK);
        EXPECT_EQ(record.gdi32Frees, 1);
        EXPECT_HRESULT_EQ(record.canUnloadNowAtGdi32Free, S_FALSE);
        return;
    }
    ASSERT_NE(object, nullptr);
    EXPECT_HRESULT_EQ(Proxy().canUnloadNow(), S_FALSE);
    EXPECT_EQ(record.gdi32Frees, 0);
    static_cast<IUnknown*>(object)->Release();
    EXPECT_HRESULT_EQ(Proxy().canUnloadNow(), S_OK);
    EXPECT_EQ(FakeDisplaySystem::Record().gdi32Frees, 1);
}

INSTANTIATE_TEST_SUITE_P(Interfaces, CreationTest, testing::ValuesIn(kCreationCases),
                         [](const testing::TestParamInfo<CreationCase>& info) { return info.param.name; });

TEST_F(ProxyTest, NullOutPointersAreRefused) {
    ComPtr<IClassFactory> factory = Factory();
    ASSERT_TRUE(factory);
    EXPECT_HRESULT_EQ(factory->CreateInstance(nullptr, IID_IViewHelper, nullptr), E_POINTER);
    ComPtr<IViewHelper> proxy = NewProxy();
    ASSERT_TRUE(proxy);
    EXPECT_HRESULT_EQ(proxy->QueryInterface(IID_IViewHelper, nullptr), E_POINTER);
    EXPECT_EQ(FakeDisplaySystem::Record().gdi32Loads, 1);
}

// One identity for IUnknown and IViewHelper; Release reports what remains and
// only the last one frees gdi32 and then, with the teardown done, lowers the
// lock count: asked from inside that free, DllCanUnloadNow still says S_FALSE.
TEST_F(ProxyTest, ReferenceCountingAndTheLockCount) {
    ComPtr<IViewHelper> proxy = NewProxy();
    ASSERT_TRUE(proxy);
    IViewHelper* raw = proxy.Detach();
    void* unknown = nullptr;
    void* helper = nullptr;
    ASSERT_HRESULT_EQ(raw->QueryInterface(IID_IUnknown, &unknown), S_OK);
    ASSERT_HRESULT_EQ(raw->QueryInterface(IID_IViewHelper, &helper), S_OK);
    EXPECT_EQ(unknown, static_cast<IUnknown*>(raw));
    EXPECT_EQ(helper, raw);
    void* none = reinterpret_cast<void*>(1);
    EXPECT_HRESULT_EQ(raw->QueryInterface(IID_IDispatch, &none), E_NOINTERFACE);
    EXPECT_EQ(none, nullptr);

    EXPECT_EQ(raw->AddRef(), 4u);
    EXPECT_EQ(raw->Release(), 3u);
    EXPECT_EQ(raw->Release(), 2u);
    EXPECT_EQ(raw->Release(), 1u);
    EXPECT_HRESULT_EQ(Proxy().canUnloadNow(), S_FALSE);
    EXPECT_EQ(FakeDisplaySystem::Record().gdi32Frees, 0);
    EXPECT_EQ(raw->Release(), 0u);
    EXPECT_HRESULT_EQ(Proxy().canUnloadNow(), S_OK);
    EXPECT_EQ(FakeDisplaySystem::Record().gdi32Frees, 1);
    EXPECT_HRESULT_EQ(FakeDisplaySystem::Record().canUnloadNowAtGdi32Free, S_FALSE);
}

// Every live object counts one; the class factory does not.
TEST_F(ProxyTest, EachLiveObjectHoldsTheDllLoaded) {
    ComPtr<IClassFactory> factory = Factory();
    std::vector<ComPtr<IViewHelper>> objects(3);
    for (auto& object : objects) object = NewProxy();
    EXPECT_EQ(FakeDisplaySystem::Record().gdi32Loads, 3);
    for (auto& object : objects) {
        EXPECT_HRESULT_EQ(Proxy().canUnloadNow(), S_FALSE);
        object.Reset();
    }
    EXPECT_HRESULT_EQ(Proxy().canUnloadNow(), S_OK);
    EXPECT_EQ(FakeDisplaySystem::Record().gdi32Frees, 3);
}

// Each operation, on every path it has, allocates nothing of the DLL's own:
// the records, the escape block and the helper slots live in the object or on
// the stack.
TEST_F(ProxyTest, CallsMakeNoHeapAllocation) {
    const std::vector<std::string>& patched = Proxy().allocationImports;
    ASSERT_NE(std::find(patched.begin(), patched.end(), "msvcrt.dll!malloc"), patched.end());

    // The counter sees the DLL's allocations: making the object is one.
    AllocationCounter::Start();
    ComPtr<IViewHelper> proxy = NewProxy();
    ASSERT_GE(AllocationCounter::Stop(), 1);
    ASSERT_TRUE(proxy);

    FakeDriverScript driver;
    driver.state = 2;
    FakeDisplaySystem::SetDriver(driver);
    std::wstring makerName = Widen(MakerDevice.deviceKey);
    std::wstring intelName = Widen(IntelDevice.deviceKey);
    wchar_t unknownName[] = L"\\Registry\\Nowhere";
    ULONG count = 4, ids[4] = {0x2100}, status = 0;
    intel.SetResult(SampleMethod::Commit, S_FALSE);

    AllocationCounter::Start();
    proxy->GetConnectedIDs(makerName.data(), &count, ids, 0);
    proxy->GetConnectedIDs(unknownName, &count, ids, 1);
    proxy->GetConnectedIDs(makerName.data(), &count, ids, 2);
    proxy->GetActiveTopology(intelName.data(), 0, &count, ids);
    proxy->GetActiveTopology(makerName.data(), 1, &count, nullptr);
    proxy->SetActiveTopology(intelName.data(), 0, 1, ids);
    proxy->Commit();
    proxy->SetConfiguration(nullptr, &status);
    proxy->GetProceedOnNewConfiguration();
    proxy->GetProceedOnNewConfiguration();
    EXPECT_EQ(AllocationCounter::Stop(), 0);
    // A count of none stands only with the counter still in its slots.
    EXPECT_TRUE(AllocationCounter::ExpectInPlace(Proxy().library.Get()));
    EXPECT_EQ(FakeDisplaySystem::Record().escapes, 3);
    EXPECT_GT(maker.TotalCalls() + intel.TotalCalls(), 0);
}

// Eight threads make, use and drop their own objects while four share one;
// the shared object's operations never overlap, and at the end nothing is
// left alive.
TEST_F(ProxyTest, StressManyObjectsAndOneSharedObject) {
    constexpr int OwnThreads = 8, SharedThreads = 4;
    constexpr int OwnRounds = 250, CallsPerRound = 4;  // a thousand calls per thread
    constexpr int SharedCalls = 2000;
    FakeDriverScript driver;
    driver.state = 2;
    FakeDisplaySystem::SetDriver(driver);
    const std::wstring makerName = Widen(MakerDevice.deviceKey);
    const std::wstring intelName = Widen(IntelDevice.deviceKey);
    std::atomic<int> failures{0};
    std::atomic<int> calls{0};

    auto useObject = [&](IViewHelper* proxy, int i) {
        std::wstring name = (i & 1) ? intelName : makerName;
        ULONG count = 4, ids[4] = {};
        HRESULT hr = S_OK;
        switch (i % 4) {
        case 0:
            hr = proxy->GetConnectedIDs(name.data(), &count, ids, 0);
            break;
        case 1:
            hr = proxy->GetActiveTopology(name.data(), 0, &count, ids);
            break;
        case 2:
            hr = proxy->Commit();
            break;
        case 3:
            hr = proxy->GetProceedOnNewConfiguration();
            break;
        }
        bool expected = (i % 4 == 3) ? (hr == S_OK || hr == S_FALSE) : hr == S_OK;
        if (i % 4 == 1 && count != 0) expected = false;  // Intel adapter, state 2
        if (!expected) failures.fetch_add(1);
        calls.fetch_add(1);
    };

    ComPtr<IViewHelper> shared = NewProxy();
    ASSERT_TRUE(shared);
    ComPtr<IClassFactory> factory = Factory();
    ASSERT_TRUE(factory);
    std::vector<std::thread> threads;
    for (int t = 0; t < OwnThreads; ++t) {
        threads.emplace_back([&, t] {
            CoInitializeEx(nullptr, COINIT_MULTITHREADED);
            for (int round = 0; round < OwnRounds; ++round) {
                ComPtr<IViewHelper> own;
                if (factory->CreateInstance(nullptr, IID_IViewHelper, reinterpret_cast<void**>(own.GetAddressOf())) !=
                    S_OK) {
                    failures.fetch_add(1);
                    continue;
                }
                for (int i = 0; i < CallsPerRound; ++i) useObject(own.Get(), t + round + i);
            }
            CoUninitialize();
        });
    }
    for (int t = 0; t < SharedThreads; ++t) {
        threads.emplace_back([&, t] {
            CoInitializeEx(nullptr, COINIT_MULTITHREADED);
            for (int i = 0; i < SharedCalls; ++i) {
                // NOLINTNEXTLINE(performance-unnecessary-copy-initialization): the copy is the point.
                ComPtr<IViewHelper> reference = shared;  // AddRef/Release race the calls
                useObject(reference.Get(), t + i);
            }
            CoUninitialize();
        });
    }
    for (std::thread& thread : threads) thread.join();

    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(calls.load(), OwnThreads * OwnRounds * CallsPerRound + SharedThreads * SharedCalls);
    EXPECT_EQ(FakeDisplaySystem::Record().overlappingEnumerationCalls, 0);
    EXPECT_HRESULT_EQ(Proxy().canUnloadNow(), S_FALSE);
    shared.Reset();
    EXPECT_HRESULT_EQ(Proxy().canUnloadNow(), S_OK);
    EXPECT_EQ(maker.ObjectsAlive(), 0);
    EXPECT_EQ(intel.ObjectsAlive(), 0);
    FakeDisplayRecord record = FakeDisplaySystem::Record();
    EXPECT_EQ(record.gdi32Loads, OwnThreads * OwnRounds + 1);
    EXPECT_EQ(record.gdi32Frees, record.gdi32Loads);
}
}  // namespace
