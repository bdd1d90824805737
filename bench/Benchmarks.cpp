// benchmarks.exe [proxy] [registration] [peer] [throughput] [load]: runs the
// named benchmarks (all of them by default) and prints one Markdown table.
// benchmarks.exe child load ...: the process the load benchmark measures in.
#include <windows.h>
#include <objbase.h>

#include <cstdio>
#include <cstring>

#include "bench/Benchmarks.h"
#include "tests/support/CrashVerdict.h"

// Runs the benchmarks named on the command line and turns their results into the exit status. main
// branches off to the child mode first, then sets up COM and prints the table's head, under which
// the benchmarks print their rows.
void PrintRow(const char* figure, const char* value, const char* target, const char* verdict) {
    printf("| %s | %s | %s | %s |\n", figure, value, target, verdict);
    // Flushed row by row, so finished figures are out even if a later benchmark ends the process.
    fflush(stdout);
}

const char* Verdict(bool met) {
    return met ? "met" : "**not met**";
}

std::string Format(const char* format, double value) {
    char text[64];
    snprintf(text, sizeof text, format, value);
    return text;
}

int main(int argc, char** argv) {
    // Taken before COM is initialised here, because the child does that itself. It gets the
    // arguments after "child".
    if (argc >= 2 && std::strcmp(argv[1], "child") == 0) return RunBenchmarkChild(argc - 2, argv + 2);
    InstallCrashVerdict();
    if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) return FinishedWithStatus("benchmarks", 2);
    SYSTEM_INFO system;
    GetSystemInfo(&system);
    printf("Processors seen by the process: %lu\n\n", system.dwNumberOfProcessors);
    printf("| figure | measured | target | |\n|---|---|---|---|\n");
    auto wanted = [&](const char* name) {
        if (argc < 2) return true;
        for (int i = 1; i < argc; ++i) {
            if (std::strcmp(argv[i], name) == 0) return true;
        }
        return false;
    };
    bool ok = true;
    // The call stands left of &&, so a failed benchmark does not keep the later ones from running.
    if (wanted("proxy")) ok = RunProxyBenchmarks() && ok;
    if (wanted("registration")) ok = RunRegistrationBenchmarks() && ok;
    if (wanted("peer")) ok = RunPeerBenchmarks() && ok;
    if (wanted("throughput")) ok = RunThroughputBenchmark() && ok;
    if (wanted("load")) ok = RunLoadBenchmark() && ok;
    CoUninitialize();
    return FinishedWithStatus("benchmarks", ok ? 0 : 1);
}
