// The time from LoadLibrary of the DLL to its first answered call, beside the
// same figure of another build of the DLL (an earlier one, to compare with):
// the load with DllMain, DllGetClassObject, CreateInstance and one
// GetConnectedIDs. The two builds take turns in alternating rounds, so a slow
// stretch of the machine falls on both, and their ratio is the median of the
// rounds' ratios with its spread.
#include <windows.h>
#include <objbase.h>
#include <wrl/client.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "AlternatingRounds.h"
#include "BenchTimer.h"
#include "Benchmarks.h"
#include "DisplayAdapters.h"
#include "KelDuvex.h"
#include "SampleHelperControl.h"
#include "TestPaths.h"

using Microsoft::WRL::ComPtr;

namespace {
// A load takes milliseconds: a few turns a round, at least 21 rounds.
constexpr RoundsPolicy LoadRounds{21, 81, 4, 0.03};

bool Fail(const char* what) {
    fprintf(stderr, "load benchmark: %s\n", what);
    return false;
}

// Seconds from the load to the answer; negative when a step failed. The
// unload after it is not timed.
double TimeFirstCall(const std::string& path, const std::wstring& adapter) {
    using GetClassObject = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
    const double start = NowSeconds();
    HMODULE dll = LoadLibraryA(path.c_str());
    if (dll == nullptr) return -1;
    HRESULT answer = E_FAIL;
    {
        ComPtr<IClassFactory> factory;
        ComPtr<IViewHelper> proxy;
        auto getClassObject =
            reinterpret_cast<GetClassObject>(reinterpret_cast<void*>(GetProcAddress(dll, "DllGetClassObject")));
        if (getClassObject != nullptr &&
            getClassObject(CLSID_ViewHelper, IID_IClassFactory, reinterpret_cast<void**>(factory.GetAddressOf())) ==
                S_OK &&
            factory->CreateInstance(nullptr, IID_IViewHelper, reinterpret_cast<void**>(proxy.GetAddressOf())) == S_OK) {
            ULONG count = 4, ids[4] = {};
            answer = proxy->GetConnectedIDs(const_cast<wchar_t*>(adapter.c_str()), &count, ids, 0);
        }
    }
    const double elapsed = NowSeconds() - start;
    FreeLibrary(dll);
    return answer == S_OK ? elapsed : -1;
}
}  // namespace

bool RunLoadBenchmark() {
    if (RegisterSampleHelper(SampleVendor::Maker) != S_OK || RegisterSampleHelper(SampleVendor::Intel) != S_OK) {
        return Fail("cannot register the sample vendor helpers");
    }
    const std::wstring adapter = FirstAdapterName();
    if (adapter.empty()) return Fail("no display device");
    const std::string current = BinaryPath("keltmpxx.dll");
    // The build to compare with, when scripts/bench is given one.
    const char* baselineSetting = std::getenv("KELTMPXX_BASELINE_DLL");
    const std::string baseline = baselineSetting != nullptr ? baselineSetting : "";

    // Once each first: the vendor helpers loaded, COM's class lookups cached.
    if (TimeFirstCall(current, adapter) < 0) return Fail("the DLL gave no first answer");
    if (!baseline.empty() && TimeFirstCall(baseline, adapter) < 0) return Fail("the baseline gave no first answer");

    // A step that fails stops counting: its time is not taken as a figure.
    bool failed = false;
    auto timed = [&failed, &adapter](const std::string& path) {
        return [&failed, &adapter, path] {
            const double seconds = TimeFirstCall(path, adapter);
            if (seconds < 0) failed = true;
            return seconds < 0 ? 0.0 : seconds;
        };
    };
    AlternatingRounds rounds(LoadRounds);
    const int atCurrent = rounds.AddTimed(timed(current));
    const int atBaseline = baseline.empty() ? -1 : rounds.AddTimed(timed(baseline));
    // With no baseline there is nothing to settle: the minimum of rounds runs.
    if (atBaseline >= 0) rounds.Watch(atCurrent, atBaseline);
    rounds.Run();
    if (failed) return Fail("a first call failed");
    PrintRow("(5) LoadLibrary to the first answered GetConnectedIDs, this build, median of rounds",
             Format("%.0f us", rounds.MedianSeconds(atCurrent) * 1e6).c_str(), "", "");
    if (atBaseline < 0) return true;
    PrintRow("(5) the same, the baseline build (KELTMPXX_BASELINE_DLL)",
             Format("%.0f us", rounds.MedianSeconds(atBaseline) * 1e6).c_str(), "", "");
    PrintRow("(5) this build / baseline, median of rounds", rounds.Ratio(atCurrent, atBaseline).Describe().c_str(), "",
             "");
    return true;
}
