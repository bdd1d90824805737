// The six benchmarks. Each prints its figures as rows of one Markdown
// table: what was measured, the figure, the target, and whether it is met.
#pragma once
#include <string>

// Prints a row; target and verdict may be empty (a figure for the record).
void PrintRow(const char* figure, const char* value, const char* target, const char* verdict);
const char* Verdict(bool met);
// A figure printed with a printf format for one double ("%.3f").
std::string Format(const char* format, double value);

// Returns false when the benchmark could not run at all.
bool RunProxyBenchmarks();
bool RunRegistrationBenchmarks();
bool RunPeerBenchmarks();
// The child processes of RunLoadBenchmark: benchmarks.exe child load ...
int RunBenchmarkChild(int argc, char** argv);
bool RunThroughputBenchmark();
bool RunLoadBenchmark();
