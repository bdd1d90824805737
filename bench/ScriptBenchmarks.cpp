// Registration and unregistration through the built DLL's exports, on
// copies whose REGISTRY resource holds the benchmark's scripts (flat, and
// nested eight deep, at 1,000 and 10,000 keys) and on one that keeps the real
// script, against the limit: a plain loop of the fewest registry calls that
// leave the same keys and values as the whole registration (the script's
// keys, the type library's and, for the real script, the class's). The same
// copies as whole processes, regsvr32 against regedit /s of the script's keys;
// expansion and tokenising throughput of the engine library.
#include <windows.h>
#include <objbase.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/AlternatingRounds.h"
#include "bench/BenchTimer.h"
#include "bench/Benchmarks.h"
#include "platform/ProcAddress.h"
#include "scriptengine/ScriptEngine.h"
#include "scriptengine/ScriptParser.h"
#include "bench/ServerCopies.h"
#include "platform/UniqueCoTaskMemText.h"

namespace {
constexpr double RatioTarget = 1.10;
constexpr double ScalingTarget = 12.0;
constexpr RoundsPolicy RegistrationRounds{9, 11, 1, 0.03};
// A process takes a second or more: fewer rounds.
constexpr RoundsPolicy ProcessRounds{7, 9, 1, 0.03};
constexpr size_t ThroughputScriptBytes = 10u * 1024 * 1024;
constexpr int NestingDepth = 8;

std::string KeyName(const char* stem, int i) {
    char name[32];
    snprintf(name, sizeof name, "%s%05d", stem, i);
    return name;
}

// One key statement: a default value, one named number, and the block's
// further statements.
std::string KeyStatement(const std::string& name, int i, const std::string& indent, const std::string& inner) {
    return indent + name + " = s 'value " + std::to_string(i) + "'\n" + indent + "{\n" + indent + "\tval Index = d '" +
           std::to_string(i) + "'\n" + inner + indent + "}\n";
}

// N keys under HKCU\Software\KelBench: side by side (`depth` 1), or in
// chains of `depth` keys each nested in the one before, the shape of the
// real script's statements that name subkeys.
std::string RegistrationScript(int keys, int depth) {
    std::string script = "HKCU\n{\n\tNoRemove Software\n\t{\n\t\tNoRemove KelBench\n\t\t{\n";
    for (int chain = 0; chain < keys / depth; ++chain) {
        std::string inner;
        for (int level = depth - 1; level >= 1; --level) {
            inner = KeyStatement("Level" + std::to_string(level), chain * depth + level,
                                 "\t\t\t" + std::string(static_cast<size_t>(level), '\t'), inner);
        }
        script += KeyStatement(KeyName(depth == 1 ? "Key" : "Chain", chain), chain * depth, "\t\t\t", inner);
    }
    return script + "\t\t}\n\t}\n}\n";
}

std::string TempFile(const std::string& name) {
    char folder[MAX_PATH];
    DWORD length = GetTempPathA(MAX_PATH, folder);
    return std::string(folder, length) + name;
}

using ServerEntry = HRESULT(STDAPICALLTYPE*)();

// One script shape: a copy of the DLL that carries it, loaded, and the trees
// its registration leaves.
struct Shape {
    std::string name;
    int keys = 0;  // 0 for the real script
    std::string copy;
    HMODULE module = nullptr;
    ServerEntry registerServer = nullptr, unregisterServer = nullptr;
    std::vector<CapturedTrees> trees;  // the script's keys under KelBench first
    int dll = -1, plain = -1;
};

// Where a registration of the DLL writes: the benchmark's own key, and the
// class root's top level and its class, type library, interface and AppID keys.
struct WatchedParent {
    HKEY root;
    const char* parent;
};
const WatchedParent WatchedParents[] = {
    {HKEY_CURRENT_USER, "Software\\KelBench"},
    {HKEY_CLASSES_ROOT, ""},
    {HKEY_CLASSES_ROOT, "CLSID"},
    {HKEY_CLASSES_ROOT, "TypeLib"},
    {HKEY_CLASSES_ROOT, "Interface"},
    {HKEY_CLASSES_ROOT, "AppID"},
};

bool Fail(const char* what, const std::string& shape) {
    fprintf(stderr, "registration benchmark: %s: %s\n", shape.c_str(), what);
    return false;
}

// Makes the copy, loads it, and captures what one registration writes; the
// unregistration after it leaves the registry as it was.
bool PrepareShape(Shape& shape, const std::string& script, const std::string& tag) {
    shape.copy = TempFile("kelbench-" + tag + "\\keltmpxx.dll");
    if (!MakeServerCopy(shape.copy, script)) return Fail("cannot make the copy", shape.name);
    shape.module = LoadLibraryA(shape.copy.c_str());
    if (shape.module == nullptr) return Fail("cannot load the copy", shape.name);
    shape.registerServer = ProcAddress<ServerEntry>(shape.module, "DllRegisterServer");
    shape.unregisterServer = ProcAddress<ServerEntry>(shape.module, "DllUnregisterServer");
    if (!shape.registerServer || !shape.unregisterServer) return Fail("no registration exports", shape.name);
    std::vector<std::vector<std::string>> before;
    for (const WatchedParent& watched : WatchedParents) before.push_back(SubkeyNames(watched.root, watched.parent));
    if (shape.registerServer() != S_OK) return Fail("DllRegisterServer failed", shape.name);
    for (size_t i = 0; i < std::size(WatchedParents); ++i) {
        CapturedTrees trees = CaptureNewSubtrees(WatchedParents[i].root, WatchedParents[i].parent, before[i]);
        if (!trees.keys.empty() || i == 0) shape.trees.push_back(std::move(trees));
    }
    if (shape.unregisterServer() != S_OK) return Fail("DllUnregisterServer failed", shape.name);
    return true;
}

size_t CapturedKeyCount(const Shape& shape) {
    size_t keys = 0;
    for (const CapturedTrees& trees : shape.trees) keys += trees.keys.size();
    return keys;
}

// The two parts of each step: a registration, then the unregistration that
// leaves the registry as it was for the next step.
enum Part {
    Register = 0,
    Unregister = 1,
    PartCount = 2
};

const char* PartName(Part part) {
    return part == Register ? "register" : "unregister";
}

std::string Seconds(double seconds) {
    return Format("%.3f s", seconds);
}

void AddShape(AlternatingRounds& rounds, Shape& shape, int repeats, bool& failed) {
    shape.dll = rounds.AddTimedParts(
        [&shape, &failed](double* seconds) {
            seconds[Register] = TimeOnce([&] { failed |= shape.registerServer() != S_OK; });
            seconds[Unregister] = TimeOnce([&] { failed |= shape.unregisterServer() != S_OK; });
        },
        PartCount, repeats);
    shape.plain = rounds.AddTimedParts(
        [&shape](double* seconds) {
            seconds[Register] = TimeOnce([&] {
                for (const CapturedTrees& trees : shape.trees) CreatePlainly(trees);
            });
            seconds[Unregister] = TimeOnce([&] {
                for (const CapturedTrees& trees : shape.trees) DeletePlainly(trees);
            });
        },
        PartCount, repeats);
    rounds.Watch(shape.dll + Register, shape.plain + Register, RatioTarget);
    rounds.Watch(shape.dll + Unregister, shape.plain + Unregister, RatioTarget);
}

void PrintShape(const AlternatingRounds& rounds, const Shape& shape) {
    for (Part part : {Register, Unregister}) {
        const std::string what = std::string(PartName(part)) + ", " + shape.name;
        PrintRow((what + " (" + std::to_string(CapturedKeyCount(shape)) + " keys written): DLL, plain loop").c_str(),
                 (Seconds(rounds.MedianSeconds(shape.dll + part)) + ", " +
                  Seconds(rounds.MedianSeconds(shape.plain + part)))
                     .c_str(),
                 "", "");
        const RatioSpread limit = rounds.Ratio(shape.dll + part, shape.plain + part);
        PrintRow(("(3) DLL / plain loop, " + what).c_str(), limit.Describe().c_str(),
                 Format("<= %.2f", RatioTarget).c_str(), Verdict(limit.median <= RatioTarget));
    }
}

struct ShapeSpec {
    const char* name;
    const char* tag;
    int keys;
    int depth;  // 0: the real script
};
const ShapeSpec Shapes[] = {
    {"flat, 1000 keys", "flat-1000", 1000, 1},
    {"flat, 10000 keys", "flat-10000", 10000, 1},
    {"depth 8, 1000 keys", "depth8-1000", 1000, NestingDepth},
    {"depth 8, 10000 keys", "depth8-10000", 10000, NestingDepth},
    {"the real script", "real", 0, 0},
};

bool PrepareShapes(std::vector<Shape>& shapes, bool withRealScript) {
    shapes.resize(std::size(Shapes) - (withRealScript ? 0 : 1));
    for (size_t i = 0; i < shapes.size(); ++i) {
        shapes[i].name = Shapes[i].name;
        shapes[i].keys = Shapes[i].keys;
        const std::string script = Shapes[i].depth ? RegistrationScript(Shapes[i].keys, Shapes[i].depth) : "";
        const double start = NowSeconds();
        if (!PrepareShape(shapes[i], script, Shapes[i].tag)) return false;
        fprintf(stderr, "registration benchmark: %s prepared in %.1f s\n", Shapes[i].name, NowSeconds() - start);
    }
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

bool WriteWholeFile(const std::string& path, const std::string& text) {
    FILE* file = fopen(path.c_str(), "wb");
    if (file == nullptr) return false;
    bool written = fwrite(text.data(), 1, text.size(), file) == text.size();
    return fclose(file) == 0 && written;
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

// Every shape in every round, so that the scaling too is a ratio taken
// within rounds; the small ones twice to the large ones' once.
bool RunRegistrationBenchmarks() {
    std::vector<Shape> shapes;
    if (!PrepareShapes(shapes, true)) return false;
    AlternatingRounds rounds(RegistrationRounds);
    bool failed = false;
    for (Shape& shape : shapes) AddShape(rounds, shape, shape.keys == 10000 ? 1 : 2, failed);
    rounds.Watch(shapes[1].dll + Register, shapes[0].dll + Register, ScalingTarget);
    rounds.Run();
    if (failed) {
        fprintf(stderr, "registration benchmark: a registration export failed\n");
        return false;
    }
    for (const Shape& shape : shapes) PrintShape(rounds, shape);
    for (const Shape& shape : shapes) FreeLibrary(shape.module);
    for (size_t small = 0; small + 1 < 4; small += 2) {
        for (Part part : {Register, Unregister}) {
            const RatioSpread scaling = rounds.Ratio(shapes[small + 1].dll + part, shapes[small].dll + part);
            PrintRow(("(3) time(10,000) / time(1,000) through the DLL, " + std::string(PartName(part)) + ", " +
                      (small == 0 ? "flat" : "depth 8"))
                         .c_str(),
                     scaling.Describe("%.2f").c_str(), "<= 12", Verdict(scaling.median <= ScalingTarget));
        }
    }
    return true;
}

// regsvr32 of each copy against regedit /s of the script's keys as a .reg
// file (its [-key] lines remove each chain as a tree), as whole processes.
// regsvr32 also registers the type library and loads the vendors, which
// regedit does not.
bool RunPeerBenchmarks() {
    std::vector<Shape> shapes;
    if (!PrepareShapes(shapes, false)) return false;
    AlternatingRounds rounds(ProcessRounds);
    bool failed = false;
    std::vector<int> regsvr32(shapes.size()), regedit(shapes.size());
    auto twoProcesses = [&failed](const std::string& registering, const std::string& unregistering) {
        return [&failed, registering, unregistering](double* seconds) {
            seconds[Register] = TimeProcess(registering);
            seconds[Unregister] = TimeProcess(unregistering);
            failed |= seconds[Register] < 0 || seconds[Unregister] < 0;
        };
    };
    for (size_t i = 0; i < shapes.size(); ++i) {
        Shape& shape = shapes[i];
        FreeLibrary(shape.module);
        const std::string folder = shape.copy.substr(0, shape.copy.find_last_of('\\'));
        const std::string addFile = folder + "\\add.reg", removeFile = folder + "\\remove.reg";
        if (!WriteWholeFile(addFile, RegFileAdding(shape.trees[0], "HKEY_CURRENT_USER")) ||
            !WriteWholeFile(removeFile, RegFileRemoving(shape.trees[0], "HKEY_CURRENT_USER"))) {
            fprintf(stderr, "peer benchmark: cannot write the .reg files\n");
            return false;
        }
        const std::string server = "C:\\windows\\system32\\regsvr32.exe /s ";
        regsvr32[i] =
            rounds.AddTimedParts(twoProcesses(server + "\"" + shape.copy + "\"", server + "/u \"" + shape.copy + "\""),
                                 PartCount);
        regedit[i] = rounds.AddTimedParts(twoProcesses("C:\\windows\\regedit.exe /s \"" + addFile + "\"",
                                                       "C:\\windows\\regedit.exe /s \"" + removeFile + "\""),
                                          PartCount);
        rounds.Watch(regsvr32[i] + Register, regedit[i] + Register);
        rounds.Watch(regsvr32[i] + Unregister, regedit[i] + Unregister);
    }
    rounds.Run();
    if (failed) {
        fprintf(stderr, "peer benchmark: a process failed\n");
        return false;
    }
    for (size_t i = 0; i < shapes.size(); ++i) {
        for (Part part : {Register, Unregister}) {
            const std::string what = std::string(PartName(part)) + ", " + shapes[i].name;
            PrintRow(("as processes, " + what + ": regsvr32 of the copy, regedit /s").c_str(),
                     (Seconds(rounds.MedianSeconds(regsvr32[i] + part)) + ", " +
                      Seconds(rounds.MedianSeconds(regedit[i] + part)))
                         .c_str(),
                     "", "");
            PrintRow(("(6) regsvr32 / regedit /s, " + what).c_str(),
                     rounds.Ratio(regsvr32[i] + part, regedit[i] + part).Describe().c_str(), "", "");
        }
    }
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
