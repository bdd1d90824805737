// Proxy overhead and allocations per call, against Wine's real display device
// (one adapter, served by the helper of row 0) and the sample vendor helpers.
#include <windows.h>
#include <objbase.h>
#include <wrl/client.h>

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>

#include "tests/support/AllocationCounter.h"
#include "bench/AlternatingRounds.h"
#include "bench/BenchTimer.h"
#include "routing/DisplayDeviceInventory.h"
#include "bench/Benchmarks.h"
#include "KelDuvex.h"
#include "tests/support/LoadedLibrary.h"
#include "tests/support/SampleHelperControl.h"
#include "routing/VendorClasses.h"
#include "routing/VendorTable.h"

using Microsoft::WRL::ComPtr;

namespace {
// A step is a few calls, so that the proxy's and the direct calls take turns
// every few milliseconds; a round of 25 steps each takes some 0.4 s on a
// quiet machine. A call on a created helper is far quicker: more of them
// make one step.
constexpr int CallsPerStep = 10;
// Differs from CallsPerStep, so figures per call must each be divided by their own number.
constexpr int CreatedHelperCallsPerStep = 500;
// At least 9 and at most 61 rounds of 25 turns, with a tolerance of 3 % around the median.
constexpr RoundsPolicy OverheadRounds{9, 61, 25, 0.03};
constexpr double OverheadTarget = 1.10;

// The work one GetConnectedIDs requires, written out in the caller: both
// helpers made (CoCreateInstance, the second QueryInterface, the first
// pointer released), the devices enumerated and the adapter found by its
// device key, one call on the helper of its row, both helpers released.
HRESULT DirectGetConnectedIDs(const wchar_t* adapter, ULONG* count, ULONG* ids) {
    // The smart pointers release both helpers on every return path, the error returns included.
    ComPtr<IViewHelper> helpers[2];
    for (int row = 0; row < 2; ++row) {
        ComPtr<IViewHelper> created;
        if (CoCreateInstance(VendorTable[row].helperClsid, nullptr, CLSCTX_INPROC_SERVER, IID_IViewHelper,
                             reinterpret_cast<void**>(created.GetAddressOf())) == S_OK) {
            // Takes a reference of its own, which outlives `created` at the end of this pass. If
            // creation failed, the entry stays null.
            created->QueryInterface(IID_IViewHelper, reinterpret_cast<void**>(helpers[row].GetAddressOf()));
        }
    }
    int adapterRow = -1;
    DISPLAY_DEVICEA device;
    WCHAR key[sizeof device.DeviceKey];
    for (DWORD i = 0; i < MaxDisplayDevices; ++i) {
        device.cb = sizeof device;
        if (!EnumDisplayDevicesA(nullptr, i, &device, 0) || device.DeviceID[0] == '\0') break;
        MultiByteToWideChar(CP_ACP, 0, device.DeviceKey, -1, key, static_cast<int>(std::size(key)));
        // Only the prefix of row 1 is compared; a device without it counts as row 0.
        int row = std::strncmp(device.DeviceID, VendorTable[1].hardwareIdPrefix, HardwareIdPrefixLength) == 0 ? 1 : 0;
        // The first match is kept, and the enumeration runs on to its end as part of the work
        // measured.
        if (adapterRow < 0 && std::wcscmp(key, adapter) == 0) adapterRow = row;
    }
    // Checked before the array is indexed, as -1 means that no device key equalled the adapter.
    if (adapterRow < 0) return E_INVALIDARG;
    if (!helpers[adapterRow]) return REGDB_E_CLASSNOTREG;
    return helpers[adapterRow]->GetConnectedIDs(const_cast<wchar_t*>(adapter), count, ids, 0);
}

// Gives the device key of display device 0 as wide text, the form that DirectGetConnectedIDs
// compares adapters with. It is empty when there is no such device, which RunProxyBenchmarks
// reports as a failure.
std::wstring FirstAdapterName() {
    DISPLAY_DEVICEA device{};
    device.cb = sizeof device;
    if (!EnumDisplayDevicesA(nullptr, 0, &device, 0)) return {};
    WCHAR name[sizeof device.DeviceKey];
    MultiByteToWideChar(CP_ACP, 0, device.DeviceKey, -1, name, static_cast<int>(std::size(name)));
    return name;
}

bool Fail(const char* what) {
    fprintf(stderr, "proxy benchmark: %s\n", what);
    return false;
}

// The factory goes before the DLL that made it.
struct ProxySetup {
    // Members are destroyed in reverse order of declaration, so this one has to stay above the
    // factory.
    LoadedLibrary dll = LoadedLibrary::BesideTests("keltmpxx.dll");
    ComPtr<IClassFactory> factory;
};

bool SetUp(ProxySetup& setup) {
    // The helpers are registered before anything asks COM to create them by class.
    if (RegisterSampleHelper(SampleVendor::Maker) != S_OK || RegisterSampleHelper(SampleVendor::Intel) != S_OK) {
        return Fail("cannot register the sample vendor helpers");
    }
    if (!setup.dll.IsLoaded()) return Fail("cannot load keltmpxx.dll");
    auto getClassObject = setup.dll.Export<HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**)>("DllGetClassObject");
    if (!getClassObject || getClassObject(CLSID_ViewHelper, IID_IClassFactory,
                                          reinterpret_cast<void**>(setup.factory.GetAddressOf())) != S_OK) {
        return Fail("no class factory");
    }
    return true;
}

// Times three things in the same rounds: calls through the proxy, the same work done directly, and
// bare calls on one helper kept alive. The result says only whether the measurement could be made;
// a missed target shows in the row's verdict.
bool MeasureOverhead(IViewHelper* proxy, const std::wstring& adapter) {
    ComPtr<IViewHelper> helper;
    if (CoCreateInstance(CLSID_MakerViewHelper, nullptr, CLSCTX_INPROC_SERVER, IID_IViewHelper,
                         reinterpret_cast<void**>(helper.GetAddressOf())) != S_OK) {
        return Fail("cannot create the maker's helper");
    }
    ULONG count = 4, ids[4] = {};
    // Both ways are tried and checked once here, because the timed loops ignore the results and
    // would time failing calls just as well.
    HRESULT proxyResult = proxy->GetConnectedIDs(const_cast<wchar_t*>(adapter.c_str()), &count, ids, 0);
    count = 4;
    HRESULT directResult = DirectGetConnectedIDs(adapter.c_str(), &count, ids);
    if (proxyResult != S_OK || directResult != S_OK) return Fail("a GetConnectedIDs failed");

    wchar_t* name = const_cast<wchar_t*>(adapter.c_str());
    auto throughProxy = [&] {
        for (int i = 0; i < CallsPerStep; ++i) {
            // The count is passed by pointer and a call may change it, so the room for four IDs is
            // stated anew each time.
            count = 4;
            proxy->GetConnectedIDs(name, &count, ids, 0);
        }
    };
    auto direct = [&] {
        for (int i = 0; i < CallsPerStep; ++i) {
            count = 4;
            DirectGetConnectedIDs(name, &count, ids);
        }
    };
    auto onCreatedHelper = [&] {
        for (int i = 0; i < CreatedHelperCallsPerStep; ++i) {
            count = 4;
            helper->GetConnectedIDs(name, &count, ids, 0);
        }
    };
    throughProxy();  // warm: libraries loaded, COM's class lookups cached
    direct();
    AlternatingRounds rounds(OverheadRounds);
    // The lambdas refer to locals of this function, so the rounds must run before it returns.
    const int viaProxy = rounds.Add(throughProxy);
    const int viaDirect = rounds.Add(direct);
    const int onHelper = rounds.Add(onCreatedHelper);
    // Only this pair decides when the rounds stop; the calls on the created helper are timed along
    // with it.
    rounds.Watch(viaProxy, viaDirect, OverheadTarget);
    rounds.Run();
    const RatioSpread overhead = rounds.Ratio(viaProxy, viaDirect);

    // MedianSeconds is the time of a step, not of a call: 0.004 s for 10 calls becomes 400 us.
    PrintRow("GetConnectedIDs through CloneViewHelper, one call",
             Format("%.1f us", rounds.MedianSeconds(viaProxy) / CallsPerStep * 1e6).c_str(), "", "");
    PrintRow("the same work done directly (2 CoCreateInstance + QueryInterface + Release, enumeration, 1 call)",
             Format("%.1f us", rounds.MedianSeconds(viaDirect) / CallsPerStep * 1e6).c_str(), "", "");
    // The verdict rests on the median alone; the description beside it adds "not settled" when the
    // interval is neither narrow enough nor on one side of the target.
    PrintRow("(1) proxy overhead: proxy / direct, median of rounds", overhead.Describe().c_str(), "<= 1.10",
             Verdict(overhead.median <= OverheadTarget));
    PrintRow("one direct call on an already created helper",
             Format("%.2f us", rounds.MedianSeconds(onHelper) / CreatedHelperCallsPerStep * 1e6).c_str(), "", "");
    // The ratio compares a step of 10 calls with one of 500, so it is multiplied by 500 / 10 = 50:
    // a step ratio of 8 means 400 per call.
    PrintRow("(1) proxy / direct call on a created helper, for the record",
             Format("%.0f", rounds.Ratio(viaProxy, onHelper).median * CreatedHelperCallsPerStep / CallsPerStep).c_str(),
             "", "");
    return true;
}

bool MeasureAllocations(HMODULE dll, IClassFactory* factory, const std::wstring& adapter) {
    // Installed before the first count, and an empty list ends the benchmark: with nothing
    // patched, a count of zero would prove nothing.
    const std::vector<std::string> patched = AllocationCounter::Install(dll);
    if (patched.empty()) return Fail("the DLL imports no allocation function to count");
    // The counter sees the DLL's own allocations: making an object is one.
    AllocationCounter::Start();
    ComPtr<IViewHelper> proxy;
    factory->CreateInstance(nullptr, IID_IViewHelper, reinterpret_cast<void**>(proxy.GetAddressOf()));
    // Stopped before the pointer is tested, so counting ends on the failure path too.
    const LONG creation = AllocationCounter::Stop();
    if (!proxy) return Fail("no proxy object");

    constexpr int Calls = 1000;
    wchar_t* name = const_cast<wchar_t*>(adapter.c_str());
    ULONG count = 4, ids[4] = {}, status = 0;
    AllocationCounter::Start();
    for (int i = 0; i < Calls; ++i) {
        // Set again before each of the two calls that take the count by pointer.
        count = 4;
        proxy->GetConnectedIDs(name, &count, ids, 0);
        count = 4;
        proxy->GetActiveTopology(name, 0, &count, ids);
        proxy->SetActiveTopology(name, 0, 0, ids);
        proxy->Commit();
        // The results are ignored here, the null stream's included: what counts is whether a call
        // allocates, not whether it succeeds.
        proxy->SetConfiguration(nullptr, &status);
        proxy->GetProceedOnNewConfiguration();
    }
    const LONG allocations = AllocationCounter::Stop();
    const double perCall = static_cast<double>(allocations) / (Calls * 6);
    PrintRow("allocation functions of the DLL counted (import-table patch)",
             Format("%.0f", static_cast<double>(patched.size())).c_str(), "", "");
    PrintRow("allocations counted while making one proxy object (the counter works)", Format("%.0f", creation).c_str(),
             "", "");
    // The verdict uses the whole count, not the rounded quotient: 2 allocations in 6,000 calls
    // print as 0.000 and still miss the target.
    PrintRow("(2) allocations per proxy call, 6,000 calls of all six operations", Format("%.3f", perCall).c_str(), "0",
             Verdict(allocations == 0));
    return true;
}
}  // namespace

bool RunProxyBenchmarks() {
    // Declared before the proxy object, so that the proxy is released while the DLL holding its
    // code is still loaded.
    ProxySetup setup;
    if (!SetUp(setup)) return false;
    const std::wstring adapter = FirstAdapterName();
    if (adapter.empty()) return Fail("no display device");
    ComPtr<IViewHelper> proxy;
    if (setup.factory->CreateInstance(nullptr, IID_IViewHelper, reinterpret_cast<void**>(proxy.GetAddressOf())) !=
        S_OK) {
        return Fail("no proxy object");
    }
    // The overhead comes first, because the allocation count patches the DLL's imports and the
    // timed calls would otherwise go through the counter. If it fails, the allocations are not
    // measured.
    return MeasureOverhead(proxy.Get(), adapter) && MeasureAllocations(setup.dll.Get(), setup.factory.Get(), adapter);
}
