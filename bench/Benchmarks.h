// The five benchmarks. Each prints its figures as rows of one Markdown
// table: what was measured, the figure, the target, and whether it is met.
#pragma once

// Prints a row; target and verdict may be empty (a figure for the record).
void PrintRow(const char* figure, const char* value, const char* target, const char* verdict);
const char* Verdict(bool met);

// Returns false when the benchmark could not run at all.
bool RunProxyBenchmarks();
bool RunRegistrationBenchmarks();
bool RunThroughputBenchmark();
bool RunLoadBenchmark();
