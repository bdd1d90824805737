// Every test program ends with a failing status when it crashes. Under Wine an
// unhandled exception in a process where a thread has run and been joined
// exits with status 0, so the exit status alone would report a crash as a
// pass; these handlers end the process themselves, with CrashExitStatus.
#pragma once
#include <windows.h>

constexpr UINT CrashExitStatus = 3;

// The unhandled-exception filter and, for a stack overflow (whose filter would
// run on the exhausted stack, or not at all), a first vectored handler.
void InstallCrashVerdict();

// A program's own last words on a crash (the fuzzer names the case it was
// running), called by the handlers before they end the process.
using CrashReporter = void (*)(DWORD exceptionCode);
void ReportCrashesThrough(CrashReporter reporter);

// The line a program that is not a GoogleTest program prints as it ends, which
// tests/support/wine-run requires ("<program>: finished, status <status>"), so
// that an exit status is believed only from a program that reached its end.
int FinishedWithStatus(const char* program, int status);
