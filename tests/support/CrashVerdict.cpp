// The crash handlers write with WriteFile and a buffer on the stack alone: after
// a stack overflow or a heap corruption, the C runtime's stdio may not work.
#include "tests/support/CrashVerdict.h"

#include <atomic>
#include <cstdio>

namespace {
std::atomic<CrashReporter> programReporter{nullptr};

void WriteError(const char* text, size_t length) {
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), text, static_cast<DWORD>(length), &written, nullptr);
}

void Append(char*& out, const char* text) {
    while (*text) *out++ = *text++;
}

void AppendHex(char*& out, unsigned long long value, int digits) {
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) *out++ = "0123456789ABCDEF"[(value >> shift) & 0xF];
}

[[noreturn]] void EndProcessForCrash(const EXCEPTION_RECORD& exception) {
    char line[96];
    char* out = line;
    Append(out, "\ntest program: unhandled exception 0x");
    AppendHex(out, exception.ExceptionCode, 8);
    Append(out, " at 0x");
    AppendHex(out, reinterpret_cast<ULONG_PTR>(exception.ExceptionAddress), 16);
    Append(out, "\n");
    WriteError(line, out - line);
    if (CrashReporter reporter = programReporter.load()) reporter(exception.ExceptionCode);
    TerminateProcess(GetCurrentProcess(), CrashExitStatus);
    // TerminateProcess does not return for the calling process.
    for (;;) Sleep(INFINITE);
}

LONG WINAPI EndOnUnhandledException(EXCEPTION_POINTERS* exception) {
    EndProcessForCrash(*exception->ExceptionRecord);
}

// First in line for every exception, so it must let all but a stack overflow
// go on: code under test may handle its own access violations.
LONG WINAPI EndOnStackOverflow(EXCEPTION_POINTERS* exception) {
    if (exception->ExceptionRecord->ExceptionCode != EXCEPTION_STACK_OVERFLOW) return EXCEPTION_CONTINUE_SEARCH;
    EndProcessForCrash(*exception->ExceptionRecord);
}
}  // namespace

void InstallCrashVerdict() {
    SetUnhandledExceptionFilter(EndOnUnhandledException);
    AddVectoredExceptionHandler(TRUE, EndOnStackOverflow);
    // Some stack for the handler once the stack has overflowed.
    ULONG guarantee = 32 * 1024;
    SetThreadStackGuarantee(&guarantee);
}

void ReportCrashesThrough(CrashReporter reporter) {
    programReporter = reporter;
}

int FinishedWithStatus(const char* program, int status) {
    printf("%s: finished, status %d\n", program, status);
    fflush(stdout);
    return status;
}
