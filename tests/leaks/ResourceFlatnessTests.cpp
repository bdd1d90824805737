// Long runs leave what the process holds flat: 100,000 proxy calls (in four
// shards, each a process of its own), and 1,000 register/unregister cycles of
// the DLL, each of which runs the registry script engine; and every registry
// key the DLL opens is closed.
// The DLL runs against the real system: Wine's display device, its gdi32
// thunks, COM and registry.
#include <windows.h>
#include <objbase.h>
#include <wrl/client.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/AllocationCounter.h"
#include "hostplatform/ComInitialization.h"
#include "tests/support/DisplayAdapters.h"
#include "tests/support/HResultAssertions.h"
#include "KelDuvex.h"
#include "tests/support/LoadedLibrary.h"
#include "tests/support/ProcessResources.h"
#include "tests/support/RegistryKeyCounter.h"
#include "tests/support/SampleHelperControl.h"
#include "tests/support/SystemDirectory.h"
#include "tests/support/TestPaths.h"

using Microsoft::WRL::ComPtr;

namespace {
constexpr int ProxyCalls = 100000;
// The 100,000 calls took 50 to 100 s in one process alone and up to 259 s
// beside two other suites, near their 300 s limit; in four shards that ctest
// runs side by side, each a quarter of the calls against a quarter of the
// slack, a leak per call is caught exactly as before.
constexpr int ProxyCallShards = 4;
constexpr int RegistrationCycles = 1000;
constexpr int LoadCycles = 200;
constexpr int ClassObjectCycles = 20;
// What a run may add to what the process holds after its warm-up. A leak of
// one handle per 1,000 calls, or of one small heap block per 50 calls, passes
// neither bound; the slack is for heap and COM caches that settle late. A run
// of 1/share of the work gets 1/share of it.
constexpr LONG HandleSlack = 4;
constexpr size_t PrivateByteSlack = 512 * 1024;

struct Holdings {
    DWORD handles;
    size_t privateBytes;
};

Holdings Measure() {
    return {ProcessOpenHandles(), ProcessPrivateBytes()};
}

void ExpectFlat(const Holdings& before, const Holdings& after, const std::string& what, int share = 1) {
    printf("%s: handles %lu -> %lu, private bytes %zu -> %zu\n", what.c_str(), before.handles, after.handles,
           before.privateBytes, after.privateBytes);
    EXPECT_GT(before.handles, 0u) << "the handle count is not measurable here";
    EXPECT_GT(before.privateBytes, 0u) << "private bytes are not measurable here";
    EXPECT_LE(static_cast<LONG>(after.handles) - static_cast<LONG>(before.handles), HandleSlack / share) << what;
    EXPECT_LE(after.privateBytes, before.privateBytes + PrivateByteSlack / share) << what;
}

// One of the six operations by turn, each ending in a vendor helper.
HRESULT CallByTurn(IViewHelper* proxy, std::wstring& adapter, int turn) {
    ULONG count = 4, ids[4] = {}, status = 0;
    switch (turn % 6) {
    case 0:
        return proxy->GetConnectedIDs(adapter.data(), &count, ids, 0);
    case 1:
        return proxy->GetActiveTopology(adapter.data(), 0, &count, ids);
    case 2:
        return proxy->SetActiveTopology(adapter.data(), 0, 0, ids);
    case 3:
        return proxy->Commit();
    case 4:
        return proxy->SetConfiguration(nullptr, &status);
    default:
        return proxy->GetProceedOnNewConfiguration();
    }
}

// A host frees an unused in-process server (CoFreeUnusedLibraries) and loads
// it again when it next needs it; the DLLs of ours must not leave memory
// behind each time.
TEST(ResourceFlatness, LoadAndFreeOfOurDllsLeaveHoldingsFlat) {
    for (const char* name : {"keltmpxx.dll", SampleLibraryName(SampleVendor::Maker)}) {
        const std::string path = BinaryPath(name);
        auto cycle = [&](int times) {
            for (int i = 0; i < times; ++i) {
                if (!LoadedLibrary(path).IsLoaded()) return false;
            }
            return true;
        };
        ASSERT_TRUE(cycle(5)) << name;
        const Holdings before = Measure();
        ASSERT_TRUE(cycle(LoadCycles)) << name;
        ExpectFlat(before, Measure(), name);
    }
}

// A host that asked for the class object and let it go frees the DLL once
// DllCanUnloadNow says S_OK; the DLL still holds the class factory it cached,
// and must give it back as it is unloaded. Each cycle is counted whole, the
// unload included, so that every block the DLL takes has to come back.
TEST(ResourceFlatness, ClassObjectCyclesGiveTheCachedFactoryBack) {
    const std::string path = BinaryPath("keltmpxx.dll");
    for (int cycle = 0; cycle < ClassObjectCycles; ++cycle) {
        LoadedLibrary dll(path);
        ASSERT_HRESULT_EQ(dll.LoadResult(), S_OK);
        auto getClassObject = dll.Export<HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**)>("DllGetClassObject");
        ASSERT_NE(getClassObject, nullptr);
        const HMODULE module = dll.Get();
        const std::vector<std::string> patched = AllocationCounter::Install(module);
        AllocationCounter::Start();
        IClassFactory* factory = nullptr;
        const HRESULT hr = getClassObject(CLSID_ViewHelper, IID_IClassFactory, reinterpret_cast<void**>(&factory));
        if (factory) factory->Release();
        dll.Free();
        const AllocationCounter::Run run = AllocationCounter::Finish();
        AllocationCounter::ForgetUnloaded(module);

        ASSERT_HRESULT_EQ(hr, S_OK) << "cycle " << cycle;
        ASSERT_NE(std::find(patched.begin(), patched.end(), "msvcrt.dll!free"), patched.end());
        EXPECT_GE(run.allocations, 1) << "cycle " << cycle << ": the factory was not counted";
        EXPECT_TRUE(run.unfreed.empty()) << "cycle " << cycle << ": " << run.unfreed.size() << " of " << run.allocations
                                         << " blocks not given back by the unload";
    }
}

class ProxyCallShard : public testing::TestWithParam<int> {};

TEST_P(ProxyCallShard, LeavesHandlesAndPrivateBytesFlat) {
    constexpr int Calls = ProxyCalls / ProxyCallShards;
    ComInitialization com{COINIT_MULTITHREADED};
    ASSERT_HRESULT_EQ(com.Result(), S_OK);
    ASSERT_HRESULT_EQ(RegisterSampleHelper(SampleVendor::Maker), S_OK);
    ASSERT_HRESULT_EQ(RegisterSampleHelper(SampleVendor::Intel), S_OK);
    SampleHelperControl maker(SampleVendor::Maker);
    ASSERT_TRUE(maker.IsOpen());
    maker.Reset();
    LoadedLibrary dll = LoadedLibrary::BesideTests("keltmpxx.dll");
    ASSERT_HRESULT_EQ(dll.LoadResult(), S_OK);
    auto getClassObject = dll.Export<HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**)>("DllGetClassObject");
    ASSERT_NE(getClassObject, nullptr);
    ComPtr<IClassFactory> factory;
    ASSERT_HRESULT_EQ(getClassObject(CLSID_ViewHelper, IID_IClassFactory,
                                     reinterpret_cast<void**>(factory.GetAddressOf())),
                      S_OK);
    std::wstring adapter = FirstAdapterName();
    ASSERT_FALSE(adapter.empty());

    // A fresh object every 1,000 calls, so creation and destruction run too.
    auto run = [&](int calls) {
        int failures = 0;
        for (int done = 0; done < calls;) {
            ComPtr<IViewHelper> proxy;
            if (factory->CreateInstance(nullptr, IID_IViewHelper, reinterpret_cast<void**>(proxy.GetAddressOf())) !=
                S_OK) {
                return -1;
            }
            for (int i = 0; i < 1000 && done < calls; ++i, ++done) {
                if (FAILED(CallByTurn(proxy.Get(), adapter, done))) ++failures;
            }
        }
        return failures;
    };
    ASSERT_EQ(run(2000), 0);
    const Holdings before = Measure();
    ASSERT_EQ(run(Calls), 0);
    const Holdings after = Measure();
    ExpectFlat(before, after, std::to_string(Calls) + " proxy calls, shard " + std::to_string(GetParam()),
               ProxyCallShards);
    // The calls reached the vendor helper, which lives no longer than a call.
    EXPECT_GE(maker.TotalCalls(), Calls);
    EXPECT_EQ(maker.ObjectsAlive(), 0);
}

INSTANTIATE_TEST_SUITE_P(ProxyCalls, ProxyCallShard, testing::Range(0, ProxyCallShards));

TEST(ResourceFlatness, RegistrationCyclesCloseEveryKeyAndLeaveHoldingsFlat) {
    ComInitialization com{COINIT_MULTITHREADED};
    ASSERT_HRESULT_EQ(com.Result(), S_OK);
    // The DLL registers the vendor libraries it finds in the system directory.
    SystemDirectoryFile makerLibrary(SampleLibraryName(SampleVendor::Maker), SampleLibraryName(SampleVendor::Maker));
    SystemDirectoryFile intelLibrary(SampleLibraryName(SampleVendor::Intel), SampleLibraryName(SampleVendor::Intel));
    LoadedLibrary dll = LoadedLibrary::BesideTests("keltmpxx.dll");
    ASSERT_HRESULT_EQ(dll.LoadResult(), S_OK);
    ASSERT_TRUE(RegistryKeyCounter::Install(dll.Get()));
    auto registerServer = dll.Export<HRESULT(STDAPICALLTYPE*)()>("DllRegisterServer");
    auto unregisterServer = dll.Export<HRESULT(STDAPICALLTYPE*)()>("DllUnregisterServer");
    ASSERT_TRUE(registerServer && unregisterServer);

    auto run = [&](int cycles) {
        for (int i = 0; i < cycles; ++i) {
            if (registerServer() != S_OK || unregisterServer() != S_OK) return false;
        }
        return true;
    };
    ASSERT_TRUE(run(10));
    RegistryKeyCounter::Reset();
    const Holdings before = Measure();
    ASSERT_TRUE(run(RegistrationCycles));
    const Holdings after = Measure();
    ExpectFlat(before, after, "1,000 register/unregister cycles");
    // The script opens and creates keys in both modes; each one is closed.
    printf("keys opened %ld, closed %ld\n", RegistryKeyCounter::KeysOpened(), RegistryKeyCounter::KeysClosed());
    EXPECT_GE(RegistryKeyCounter::KeysOpened(), RegistrationCycles * 4);
    EXPECT_EQ(RegistryKeyCounter::KeysClosed(), RegistryKeyCounter::KeysOpened());
}
}  // namespace
