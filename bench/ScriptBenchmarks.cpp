// Registration and unregistration through the engine against the limit, a
// plain loop of the fewest registry calls that leave the same keys, and
// against the mirror of the engine's own calls; the same as whole processes
// beside regedit /s, the peer; expansion and tokenising throughput.
#include <windows.h>
#include <objbase.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "AlternatingRounds.h"
#include "BenchTimer.h"
#include "Benchmarks.h"
#include "ProcAddress.h"
#include "ScriptEngine.h"
#include "ScriptParser.h"
#include "UniqueCoTaskMemText.h"
#include "UniqueRegKey.h"

namespace {
constexpr double RegisterRatioTarget = 1.10;
constexpr double UnregisterRatioTarget = 1.25;
constexpr double ScalingTarget = 12.0;
constexpr RoundsPolicy RegistrationRounds{9, 15, 1, 0.03};
// A process takes a second or more: fewer rounds.
constexpr RoundsPolicy ProcessRounds{7, 9, 1, 0.03};
constexpr size_t ThroughputScriptBytes = 10u * 1024 * 1024;
constexpr REGSAM ReadWrite = KEY_READ | KEY_WRITE;
const char BenchKeyPath[] = "Software\\KelBench";

std::string KeyName(int i) {
    char name[16];
    snprintf(name, sizeof name, "Key%05d", i);
    return name;
}

std::string ValueText(int i) {
    return "value " + std::to_string(i);
}

// N keys under HKCU\Software\KelBench, each with a default value and one
// named value.
std::string RegistrationScript(int keys) {
    std::string script = "HKCU\n{\n\tNoRemove Software\n\t{\n\t\tNoRemove KelBench\n\t\t{\n";
    for (int i = 0; i < keys; ++i) {
        script += "\t\t\t" + KeyName(i) + " = s '" + ValueText(i) + "'\n\t\t\t{\n";
        script += "\t\t\t\tval Index = d '" + std::to_string(i) + "'\n\t\t\t}\n";
    }
    return script + "\t\t}\n\t}\n}\n";
}

// The same keys and values as a .reg file for regedit, and their removal.
std::string RegistrationFile(int keys, bool add) {
    std::string file = "REGEDIT4\r\n\r\n";
    char index[16];
    for (int i = 0; i < keys; ++i) {
        file += std::string(add ? "[" : "[-") + "HKEY_CURRENT_USER\\" + BenchKeyPath + "\\" + KeyName(i) + "]\r\n";
        if (add) {
            snprintf(index, sizeof index, "%08x", static_cast<unsigned>(i));
            file += "@=\"" + ValueText(i) + "\"\r\n\"Index\"=dword:" + index + "\r\n";
        }
        file += "\r\n";
    }
    return file;
}

HRESULT RunThroughEngine(const std::string& script, BOOL doRegister) {
    ScriptEngine engine;
    HRESULT hr = engine.MakeScriptEngine();
    return SUCCEEDED(hr) ? engine.RunScriptText(script.c_str(), doRegister) : hr;
}

void SetKeyValues(HKEY key, int i) {
    const std::string value = ValueText(i);
    RegSetValueExA(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                   static_cast<DWORD>(value.size() + 1));
    DWORD index = static_cast<DWORD>(i);
    RegSetValueExA(key, "Index", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&index), sizeof index);
}

// The limit: the fewest registry calls that leave the same keys and values,
// one create, two sets and one close a key; the removal, one deletion a key,
// which takes the values along. Results are dropped: the time is all that is
// measured, and the engine's runs are checked.
void RegisterPlainly(int keys) {
    UniqueRegKey bench;
    static_cast<void>(bench.Create(HKEY_CURRENT_USER, BenchKeyPath, ReadWrite));
    for (int i = 0; i < keys; ++i) {
        UniqueRegKey key;
        static_cast<void>(key.Create(bench.Get(), KeyName(i).c_str(), ReadWrite));
        SetKeyValues(key.Get(), i);
    }
}

void UnregisterPlainly(int keys) {
    UniqueRegKey bench;
    static_cast<void>(bench.Open(HKEY_CURRENT_USER, BenchKeyPath, ReadWrite));
    for (int i = 0; i < keys; ++i) RegDeleteKeyExA(bench.Get(), KeyName(i).c_str(), 0, 0);
}

// The registry calls the engine makes for the script above, in its order,
// with nothing else: no text to read, no numbers to convert.
void RegisterAsTheEngineCalls(int keys) {
    UniqueRegKey software, bench;
    static_cast<void>(software.Create(HKEY_CURRENT_USER, "Software", ReadWrite));
    static_cast<void>(bench.Create(software.Get(), "KelBench", ReadWrite));
    for (int i = 0; i < keys; ++i) {
        UniqueRegKey key;
        static_cast<void>(key.Create(bench.Get(), KeyName(i).c_str(), ReadWrite));
        SetKeyValues(key.Get(), i);
    }
}

DWORD SubkeyCount(HKEY key) {
    DWORD subkeys = 0;
    RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                     nullptr);
    return subkeys;
}

// The engine deletes a key whose statement names no subkey through its own
// handle, opened with the right to delete it.
using DeleteOpenKeyFunction = LONG(NTAPI*)(HANDLE);

void UnregisterAsTheEngineCalls(int keys) {
    static const auto deleteOpenKey = ProcAddress<DeleteOpenKeyFunction>(GetModuleHandleA("ntdll.dll"), "NtDeleteKey");
    UniqueRegKey software, bench;
    static_cast<void>(software.Open(HKEY_CURRENT_USER, "Software", ReadWrite));
    static_cast<void>(bench.Open(software.Get(), "KelBench", ReadWrite));
    for (int i = 0; i < keys; ++i) {
        UniqueRegKey key;
        if (key.Open(bench.Get(), KeyName(i).c_str(), ReadWrite | DELETE) != ERROR_SUCCESS) continue;
        deleteOpenKey(key.Get());
    }
    SubkeyCount(bench.Get());
    static_cast<void>(bench.Close());
    SubkeyCount(software.Get());
}

// The two parts of each step: a registration, then the unregistration that
// leaves the registry as it was for the next step.
enum Part {
    Register = 0,
    Unregister = 1,
    PartCount = 2
};

// One registration size: the engine, the mirror of its registry calls and the
// plain loop (their first parts' indexes in the rounds).
struct RegistrationSize {
    int keys;
    std::string script;
    int engine = -1, mirror = -1, plain = -1;
};

void AddRegistrationSize(AlternatingRounds& rounds, RegistrationSize& size, int repeats, bool& failed) {
    size.script = RegistrationScript(size.keys);
    size.engine = rounds.AddTimedParts(
        [&size, &failed](double* seconds) {
            seconds[Register] = TimeOnce([&] { failed |= RunThroughEngine(size.script, TRUE) != S_OK; });
            seconds[Unregister] = TimeOnce([&] { failed |= RunThroughEngine(size.script, FALSE) != S_OK; });
        },
        PartCount, repeats);
    size.mirror = rounds.AddTimedParts(
        [&size](double* seconds) {
            seconds[Register] = TimeOnce([&] { RegisterAsTheEngineCalls(size.keys); });
            seconds[Unregister] = TimeOnce([&] { UnregisterAsTheEngineCalls(size.keys); });
        },
        PartCount, repeats);
    size.plain = rounds.AddTimedParts(
        [&size](double* seconds) {
            seconds[Register] = TimeOnce([&] { RegisterPlainly(size.keys); });
            seconds[Unregister] = TimeOnce([&] { UnregisterPlainly(size.keys); });
        },
        PartCount, repeats);
    rounds.Watch(size.engine + Register, size.plain + Register, RegisterRatioTarget);
    rounds.Watch(size.engine + Unregister, size.plain + Unregister, UnregisterRatioTarget);
}

const char* PartName(Part part) {
    return part == Register ? "register" : "unregister";
}

std::string Seconds(double seconds) {
    return Format("%.3f s", seconds);
}

void PrintRegistrationSize(const AlternatingRounds& rounds, const RegistrationSize& size) {
    const std::string n = std::to_string(size.keys);
    for (Part part : {Register, Unregister}) {
        const std::string what = std::string(PartName(part)) + ", " + n + " keys";
        PrintRow((what + ": engine, mirror of its calls, plain loop").c_str(),
                 (Seconds(rounds.MedianSeconds(size.engine + part)) + ", " +
                  Seconds(rounds.MedianSeconds(size.mirror + part)) + ", " +
                  Seconds(rounds.MedianSeconds(size.plain + part)))
                     .c_str(),
                 "", "");
        const double target = part == Register ? RegisterRatioTarget : UnregisterRatioTarget;
        const RatioSpread limit = rounds.Ratio(size.engine + part, size.plain + part);
        PrintRow(("(3) engine / plain loop, " + what).c_str(), limit.Describe().c_str(),
                 Format("<= %.2f", target).c_str(), Verdict(limit.median <= target));
        PrintRow(("engine / mirror of its calls, " + what + ", for the record").c_str(),
                 rounds.Ratio(size.engine + part, size.mirror + part).Describe().c_str(), "", "");
    }
}

// The whole-process side: this program run again as a child, which runs the
// engine on a script file or the plain loop, beside regedit /s of the same
// keys as a .reg file, the peer. Each process is timed from its creation to
// its end; a process that fails makes the benchmark fail.
std::string ThisProgram() {
    char path[MAX_PATH];
    DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
    return std::string(path, length);
}

std::string TempFile(const std::string& name) {
    char folder[MAX_PATH];
    DWORD length = GetTempPathA(MAX_PATH, folder);
    return std::string(folder, length) + name;
}

bool WriteWholeFile(const std::string& path, const std::string& text) {
    FILE* file = fopen(path.c_str(), "wb");
    if (file == nullptr) return false;
    bool written = fwrite(text.data(), 1, text.size(), file) == text.size();
    return fclose(file) == 0 && written;
}

bool ReadWholeFile(const std::string& path, std::string& text) {
    FILE* file = fopen(path.c_str(), "rb");
    if (file == nullptr) return false;
    char buffer[65536];
    text.clear();
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, file)) > 0;) text.append(buffer, n);
    fclose(file);
    return true;
}

// Seconds from creating the process to its end; negative when it could not
// be started or did not exit with 0.
double TimeProcess(const std::string& commandLine) {
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    std::string line = commandLine;
    const double start = NowSeconds();
    if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
        return -1;
    }
    WaitForSingleObject(process.hProcess, INFINITE);
    const double elapsed = NowSeconds() - start;
    DWORD status = 1;
    GetExitCodeProcess(process.hProcess, &status);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return status == 0 ? elapsed : -1;
}

struct ProcessSize {
    int keys;
    std::string script, addFile, removeFile;
    int engine = -1, plain = -1, regedit = -1;
};

void AddProcessSize(AlternatingRounds& rounds, ProcessSize& size, bool& failed) {
    const std::string self = "\"" + ThisProgram() + "\" child ";
    const std::string n = std::to_string(size.keys);
    auto twoProcesses = [&failed](const std::string& registering, const std::string& unregistering) {
        return [&failed, registering, unregistering](double* seconds) {
            seconds[Register] = TimeProcess(registering);
            seconds[Unregister] = TimeProcess(unregistering);
            failed |= seconds[Register] < 0 || seconds[Unregister] < 0;
        };
    };
    size.engine = rounds.AddTimedParts(twoProcesses(self + "engine register \"" + size.script + "\"",
                                                    self + "engine unregister \"" + size.script + "\""),
                                       PartCount);
    size.plain = rounds.AddTimedParts(twoProcesses(self + "plain register " + n, self + "plain unregister " + n),
                                      PartCount);
    size.regedit = rounds.AddTimedParts(twoProcesses("C:\\windows\\regedit.exe /s \"" + size.addFile + "\"",
                                                     "C:\\windows\\regedit.exe /s \"" + size.removeFile + "\""),
                                        PartCount);
    rounds.Watch(size.engine + Register, size.regedit + Register);
    rounds.Watch(size.engine + Unregister, size.regedit + Unregister);
}

void PrintProcessSize(const AlternatingRounds& rounds, const ProcessSize& size) {
    const std::string n = std::to_string(size.keys);
    for (Part part : {Register, Unregister}) {
        const std::string what = std::string(PartName(part)) + ", " + n + " keys";
        PrintRow(("as processes, " + what + ": engine, plain loop, regedit /s").c_str(),
                 (Seconds(rounds.MedianSeconds(size.engine + part)) + ", " +
                  Seconds(rounds.MedianSeconds(size.plain + part)) + ", " +
                  Seconds(rounds.MedianSeconds(size.regedit + part)))
                     .c_str(),
                 "", "");
        PrintRow(("(6) engine process / plain-loop process, " + what).c_str(),
                 rounds.Ratio(size.engine + part, size.plain + part).Describe().c_str(), "", "");
        PrintRow(("(6) regedit /s / plain-loop process, " + what).c_str(),
                 rounds.Ratio(size.regedit + part, size.plain + part).Describe().c_str(), "", "");
        PrintRow(("(6) engine process / regedit /s, " + what).c_str(),
                 rounds.Ratio(size.engine + part, size.regedit + part).Describe().c_str(), "", "");
    }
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
// within rounds; the small one four times to the large one's once.
bool RunRegistrationBenchmarks() {
    AlternatingRounds rounds(RegistrationRounds);
    RegistrationSize small{1000, {}}, large{10000, {}};
    bool failed = false;
    AddRegistrationSize(rounds, small, 4, failed);
    AddRegistrationSize(rounds, large, 1, failed);
    rounds.Watch(large.engine + Register, small.engine + Register, ScalingTarget);
    // Makes KelBench, which NoRemove keeps.
    failed |= RunThroughEngine(small.script, TRUE) != S_OK || RunThroughEngine(small.script, FALSE) != S_OK;
    rounds.Run();
    if (failed) {
        fprintf(stderr, "registration benchmark: the engine failed on its script\n");
        return false;
    }
    PrintRegistrationSize(rounds, small);
    PrintRegistrationSize(rounds, large);
    for (Part part : {Register, Unregister}) {
        const RatioSpread scaling = rounds.Ratio(large.engine + part, small.engine + part);
        PrintRow(("(3) time(10,000) / time(1,000) through the engine, " + std::string(PartName(part))).c_str(),
                 scaling.Describe("%.2f").c_str(), "<= 12", Verdict(scaling.median <= ScalingTarget));
    }
    return true;
}

// The engine, the plain loop and regedit /s as whole processes, both sizes in
// every round.
bool RunPeerBenchmarks() {
    ProcessSize sizes[] = {{1000, {}, {}, {}}, {10000, {}, {}, {}}};
    AlternatingRounds rounds(ProcessRounds);
    bool failed = false;
    for (ProcessSize& size : sizes) {
        const std::string n = std::to_string(size.keys);
        size.script = TempFile("kelbench-" + n + ".regscript");
        size.addFile = TempFile("kelbench-" + n + "-add.reg");
        size.removeFile = TempFile("kelbench-" + n + "-remove.reg");
        if (!WriteWholeFile(size.script, RegistrationScript(size.keys)) ||
            !WriteWholeFile(size.addFile, RegistrationFile(size.keys, true)) ||
            !WriteWholeFile(size.removeFile, RegistrationFile(size.keys, false))) {
            fprintf(stderr, "peer benchmark: cannot write the scripts\n");
            return false;
        }
        AddProcessSize(rounds, size, failed);
    }
    rounds.Run();
    if (failed) {
        fprintf(stderr, "peer benchmark: a process failed\n");
        return false;
    }
    for (const ProcessSize& size : sizes) PrintProcessSize(rounds, size);
    return true;
}

// "engine register|unregister FILE" or "plain register|unregister N": the
// child processes of the peer benchmark. Exit status 0 on success.
int RunRegistrationChild(int argc, char** argv) {
    if (argc != 3) return 2;
    const bool doRegister = std::strcmp(argv[1], "register") == 0;
    if (std::strcmp(argv[0], "engine") == 0) {
        std::string script;
        if (!ReadWholeFile(argv[2], script)) return 3;
        return RunThroughEngine(script, doRegister) == S_OK ? 0 : 1;
    }
    if (std::strcmp(argv[0], "plain") == 0) {
        const int keys = std::atoi(argv[2]);
        doRegister ? RegisterPlainly(keys) : UnregisterPlainly(keys);
        return 0;
    }
    return 2;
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
