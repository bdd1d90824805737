// Registration scaling (the engine against a direct loop of the registry calls
// it makes) and expansion and tokenising throughput.
#include <windows.h>
#include <objbase.h>

#include <cstdio>
#include <string>

#include "AlternatingRounds.h"
#include "BenchTimer.h"
#include "Benchmarks.h"
#include "ScriptEngine.h"
#include "ScriptParser.h"
#include "UniqueCoTaskMemText.h"
#include "UniqueRegKey.h"

namespace {
constexpr double RegistrationRatioTarget = 1.25;
constexpr double ScalingTarget = 12.0;
constexpr RoundsPolicy RegistrationRounds{9, 25, 1, 0.03};
constexpr size_t ThroughputScriptBytes = 10u * 1024 * 1024;

std::string KeyName(int i) {
    char name[16];
    snprintf(name, sizeof name, "Key%05d", i);
    return name;
}

// N keys under HKCU\Software\KelBench, each with a default value and one
// named value.
std::string RegistrationScript(int keys) {
    std::string script = "HKCU\n{\n\tNoRemove Software\n\t{\n\t\tNoRemove KelBench\n\t\t{\n";
    for (int i = 0; i < keys; ++i) {
        script += "\t\t\t" + KeyName(i) + " = s 'value " + std::to_string(i) + "'\n\t\t\t{\n";
        script += "\t\t\t\tval Index = d '" + std::to_string(i) + "'\n\t\t\t}\n";
    }
    return script + "\t\t}\n\t}\n}\n";
}

HRESULT RunThroughEngine(const std::string& script, BOOL doRegister) {
    ScriptEngine engine;
    HRESULT hr = engine.MakeScriptEngine();
    return SUCCEEDED(hr) ? engine.RunScriptText(script.c_str(), doRegister) : hr;
}

// The registry calls the engine makes for the script above, in its order,
// with nothing else: no text to read, no numbers to convert. Their results
// are dropped, as the timing is all that is measured.
void RegisterDirectly(int keys) {
    UniqueRegKey software, bench;
    static_cast<void>(software.Open(HKEY_CURRENT_USER, "Software", KEY_READ | KEY_WRITE));
    static_cast<void>(bench.Open(software.Get(), "KelBench", KEY_READ | KEY_WRITE));
    for (int i = 0; i < keys; ++i) {
        const std::string name = KeyName(i);
        const std::string value = "value " + std::to_string(i);
        UniqueRegKey key;
        if (key.Open(bench.Get(), name.c_str(), KEY_READ | KEY_WRITE) != ERROR_SUCCESS &&
            key.Open(bench.Get(), name.c_str(), KEY_READ) != ERROR_SUCCESS) {
            static_cast<void>(key.Create(bench.Get(), name.c_str(), KEY_READ | KEY_WRITE));
        }
        RegSetValueExA(key.Get(), nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                       static_cast<DWORD>(value.size() + 1));
        DWORD index = static_cast<DWORD>(i);
        RegSetValueExA(key.Get(), "Index", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&index), sizeof index);
    }
}

DWORD SubkeyCount(HKEY key) {
    DWORD subkeys = 0;
    RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                     nullptr);
    return subkeys;
}

void UnregisterDirectly(int keys) {
    UniqueRegKey software, bench;
    static_cast<void>(software.Open(HKEY_CURRENT_USER, "Software", KEY_READ));
    static_cast<void>(bench.Open(software.Get(), "KelBench", KEY_READ));
    for (int i = 0; i < keys; ++i) {
        const std::string name = KeyName(i);
        UniqueRegKey key;
        if (key.Open(bench.Get(), name.c_str(), KEY_READ) != ERROR_SUCCESS) continue;
        UniqueRegKey writable;
        if (writable.Open(key.Get(), static_cast<const char*>(nullptr), KEY_WRITE) == ERROR_SUCCESS) {
            RegDeleteValueA(writable.Get(), "Index");
        }
        SubkeyCount(key.Get());
        static_cast<void>(key.Close());
        RegDeleteKeyExA(bench.Get(), name.c_str(), 0, 0);
    }
    SubkeyCount(bench.Get());
    static_cast<void>(bench.Close());
    SubkeyCount(software.Get());
}

// One registration size: the engine's register + unregister of a script of
// that many keys, and the same registry calls in a direct loop.
struct RegistrationSize {
    int keys;
    std::string script;
    int engine = -1, direct = -1;  // their indexes in the rounds
};

void AddRegistrationSize(AlternatingRounds& rounds, RegistrationSize& size, int repeats, bool& failed) {
    size.script = RegistrationScript(size.keys);
    size.engine = rounds.Add(
        [&size, &failed] {
            failed |= RunThroughEngine(size.script, TRUE) != S_OK;
            failed |= RunThroughEngine(size.script, FALSE) != S_OK;
        },
        repeats);
    size.direct = rounds.Add(
        [&size] {
            RegisterDirectly(size.keys);
            UnregisterDirectly(size.keys);
        },
        repeats);
    rounds.Watch(size.engine, size.direct, RegistrationRatioTarget);
}

void PrintRegistrationSize(const AlternatingRounds& rounds, const RegistrationSize& size) {
    const std::string n = std::to_string(size.keys);
    PrintRow(("register + unregister of " + n + " keys through the engine").c_str(),
             Format("%.3f s", rounds.MedianSeconds(size.engine)).c_str(), "", "");
    PrintRow(("the same registry calls in a direct loop, " + n + " keys").c_str(),
             Format("%.3f s", rounds.MedianSeconds(size.direct)).c_str(), "", "");
    const RatioSpread ratio = rounds.Ratio(size.engine, size.direct);
    PrintRow(("(3) engine / direct, " + n + " keys").c_str(), ratio.Describe().c_str(), "<= 1.25",
             Verdict(ratio.median <= RegistrationRatioTarget));
}

// A script of realistic statements, repeated to the size asked for; every
// repetition holds two references and an escaped percent sign.
std::string ThroughputScript(size_t bytes) {
    const std::string block =
        "\tForceRemove {0B7D2C1E-5A36-4F8B-9C01-7E2D4A6B8F13} = s 'Sample Class 100%%'\n"
        "\t{\n\t\tProgID = s 'KelProxyDuvex.Sample.1'\n"
        "\t\tInprocServer32 = s '%MODULE%'\n\t\t{\n\t\t\tval ThreadingModel = s 'Both'\n\t\t}\n"
        "\t\tval AppID = s '%APPID%'\n\t}\n";
    std::string script = "HKCR\n{\n";
    while (script.size() < bytes) script += block;
    return script + "}\n";
}
}  // namespace

// Both sizes run in every round, so that the scaling too is a ratio taken
// within rounds; the small one four times to the large one's once. A
// round takes some 12 s on a quiet machine.
bool RunRegistrationBenchmarks() {
    AlternatingRounds rounds(RegistrationRounds);
    RegistrationSize small{1000, {}}, large{10000, {}};
    bool failed = false;
    AddRegistrationSize(rounds, small, 4, failed);
    AddRegistrationSize(rounds, large, 1, failed);
    rounds.Watch(large.engine, small.engine, ScalingTarget);
    // Makes KelBench, which NoRemove keeps.
    failed |= RunThroughEngine(small.script, TRUE) != S_OK || RunThroughEngine(small.script, FALSE) != S_OK;
    rounds.Run();
    if (failed) {
        fprintf(stderr, "registration benchmark: the engine failed on its script\n");
        return false;
    }
    PrintRegistrationSize(rounds, small);
    PrintRegistrationSize(rounds, large);
    const RatioSpread engineScaling = rounds.Ratio(large.engine, small.engine);
    PrintRow("(3) time(10,000) / time(1,000) through the engine", engineScaling.Describe("%.2f").c_str(), "<= 12",
             Verdict(engineScaling.median <= ScalingTarget));
    PrintRow("time(10,000) / time(1,000) of the direct loop, for the record",
             rounds.Ratio(large.direct, small.direct).Describe("%.2f").c_str(), "", "");
    return true;
}

bool RunThroughputBenchmark() {
    const std::string script = ThroughputScript(ThroughputScriptBytes);
    ScriptEngine engine;
    if (engine.MakeScriptEngine() != S_OK ||
        engine.AddScriptReplacement(L"MODULE", L"C:\\Program Files\\Kel\\keltmpxx.dll") != S_OK ||
        engine.AddScriptReplacement(L"APPID", L"{6A3B1E52-0D47-4C1B-8E55-2F9B7C0A1D3E}") != S_OK) {
        fprintf(stderr, "throughput benchmark: no engine\n");
        return false;
    }
    std::vector<double> expandTimes, tokenTimes;
    size_t expandedBytes = 0, tokens = 0;
    static char token[TokenBufferSize];
    for (int run = 0; run < 3; ++run) {
        ScriptParser parser(engine, script.c_str());
        UniqueCoTaskMemText<char> expanded;
        double start = NowSeconds();
        HRESULT hr = parser.ExpandScriptText(expanded.Put()).ToHResult();
        expandTimes.push_back(NowSeconds() - start);
        if (hr != S_OK) {
            fprintf(stderr, "throughput benchmark: expansion failed 0x%08lX\n", static_cast<unsigned long>(hr));
            return false;
        }
        expandedBytes = strlen(expanded.Get());
        tokens = 0;
        ScriptParser reader(engine, expanded.Get());
        start = NowSeconds();
        while (SUCCEEDED(reader.ReadToken(token))) ++tokens;
        tokenTimes.push_back(NowSeconds() - start);
    }
    const double megabytes = static_cast<double>(script.size()) / (1024.0 * 1024.0);
    const double expandedMegabytes = static_cast<double>(expandedBytes) / (1024.0 * 1024.0);
    PrintRow("(4) expansion of a 10 MB script, median of 3",
             Format("%.0f MB/s", megabytes / Median(expandTimes)).c_str(), "", "");
    PrintRow(("(4) tokenising the expanded text (" + Format("%.1f", expandedMegabytes) + " MB, " +
              std::to_string(tokens) + " tokens), median of 3")
                 .c_str(),
             Format("%.0f MB/s", expandedMegabytes / Median(tokenTimes)).c_str(), "", "");
    return true;
}
