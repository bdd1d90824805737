// The time from LoadLibrary of the DLL to its first answered call (DllMain,
// DllGetClassObject, CreateInstance and one GetConnectedIDs), against the same
// figure of a minimal C server doing the same work (bench/MinimalServer.c).
// Each is measured in a process of its own, this program run again as a
// child: one in which nothing has loaded OLE Automation, as in a host that
// only creates and calls the class, and one that loaded it first. The two
// servers take turns in alternating rounds, so a slow stretch of the machine
// falls on both, and their ratio is the median of the rounds' ratios.
#include <windows.h>
#include <objbase.h>
#include <wrl/client.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bench/AlternatingRounds.h"
#include "bench/BenchTimer.h"
#include "bench/Benchmarks.h"
#include "tests/support/DisplayAdapters.h"
#include "KelDuvex.h"
#include "tests/support/SampleHelperControl.h"
#include "tests/support/TestPaths.h"

using Microsoft::WRL::ComPtr;

namespace {
// A load takes milliseconds: a few turns a round, at least 21 rounds.
constexpr RoundsPolicy LoadRounds{21, 81, 4, 0.03};
constexpr double LoadTarget = 1.10;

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

bool OleAutomationLoaded() {
    return GetModuleHandleA("oleaut32.dll") != nullptr;
}

// "load 0|1 FILE": the rounds in a process of their own, with OLE Automation
// loaded first (1) or not; the rows go to FILE.
int RunLoadChild(bool preload, const char* rowsFile) {
    FILE* rows = fopen(rowsFile, "wb");
    if (rows == nullptr) return 3;
    if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) return 4;
    const char* host = preload ? "host with oleaut32 loaded" : "host without oleaut32";
    if (OleAutomationLoaded()) {
        fprintf(stderr, "load benchmark: the host has oleaut32 before it loads anything\n");
        return 5;
    }
    // Held for the rest of the process, as a host that uses it would.
    const HMODULE automation = preload ? LoadLibraryA("oleaut32.dll") : nullptr;
    if (preload && automation == nullptr) return 6;
    const std::wstring adapter = FirstAdapterName();
    const std::string dll = BinaryPath("keltmpxx.dll"), minimal = BinaryPath("minimalserver.dll");
    // Once each first: the vendor helpers loaded, COM's class lookups cached.
    if (adapter.empty() || TimeFirstCall(dll, adapter) < 0 || TimeFirstCall(minimal, adapter) < 0) return 7;
    bool failed = false;
    auto timed = [&failed, &adapter](const std::string& path) {
        return [&failed, &adapter, path] {
            const double seconds = TimeFirstCall(path, adapter);
            if (seconds < 0) failed = true;
            return seconds < 0 ? 0.0 : seconds;
        };
    };
    AlternatingRounds rounds(LoadRounds);
    const int atDll = rounds.AddTimed(timed(dll));
    const int atMinimal = rounds.AddTimed(timed(minimal));
    rounds.Watch(atDll, atMinimal, LoadTarget);
    rounds.Run();
    if (failed) return 8;
    const RatioSpread ratio = rounds.Ratio(atDll, atMinimal);
    fprintf(
        rows,
        "| (5) LoadLibrary to the first answered GetConnectedIDs, %s: DLL, minimal C server | %.0f us, %.0f us | | |\n",
        host, rounds.MedianSeconds(atDll) * 1e6, rounds.MedianSeconds(atMinimal) * 1e6);
    fprintf(rows, "| (5) load to first call, DLL / minimal C server, %s | %s | <= %.2f | %s |\n", host,
            ratio.Describe().c_str(), LoadTarget, Verdict(ratio.median <= LoadTarget));
    if (!preload) {
        const bool loaded = OleAutomationLoaded();
        fprintf(rows, "| (5) oleaut32 loaded in the host after %s | %s | no | %s |\n", "the rounds of both servers",
                loaded ? "yes" : "no", Verdict(!loaded));
    }
    fclose(rows);
    return 0;
}

std::string ThisProgram() {
    char path[MAX_PATH];
    DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
    return std::string(path, length);
}
}  // namespace

int RunBenchmarkChild(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[0], "load") == 0) return RunLoadChild(std::strcmp(argv[1], "1") == 0, argv[2]);
    return 2;
}

bool RunLoadBenchmark() {
    if (RegisterSampleHelper(SampleVendor::Maker) != S_OK || RegisterSampleHelper(SampleVendor::Intel) != S_OK) {
        return Fail("cannot register the sample vendor helpers");
    }
    char folder[MAX_PATH];
    const std::string rowsFile = std::string(folder, GetTempPathA(MAX_PATH, folder)) + "kelbench-load-rows.txt";
    for (const char* preload : {"0", "1"}) {
        std::string line = "\"" + ThisProgram() + "\" child load " + preload + " \"" + rowsFile + "\"";
        STARTUPINFOA startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION process{};
        if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
            return Fail("cannot start the host");
        }
        WaitForSingleObject(process.hProcess, INFINITE);
        DWORD status = 1;
        GetExitCodeProcess(process.hProcess, &status);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
        if (status != 0) {
            fprintf(stderr, "load benchmark: the host ended with %lu\n", static_cast<unsigned long>(status));
            return false;
        }
        FILE* rows = fopen(rowsFile.c_str(), "rb");
        if (rows == nullptr) return Fail("no rows from the host");
        char buffer[4096];
        for (size_t n; (n = fread(buffer, 1, sizeof buffer, rows)) > 0;) fwrite(buffer, 1, n, stdout);
        fclose(rows);
        fflush(stdout);
    }
    return true;
}
