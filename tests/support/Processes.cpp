// Starting a program of the prefix, waiting for it, capturing its output.
#include "tests/support/Processes.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include "hostplatform/CommandLineArgument.h"
#include "tests/support/TestText.h"
#include "platform/UniqueKernelHandle.h"

namespace {
// A pipe whose write end the child inherits.
bool MakeOutputPipe(UniqueKernelHandle& readEnd, UniqueKernelHandle& writeEnd) {
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    if (!CreatePipe(readEnd.Put(), writeEnd.Put(), &inherit, 0)) return false;
    return SetHandleInformation(readEnd.Get(), HANDLE_FLAG_INHERIT, 0) != 0;
}

// Takes what the pipe holds now, without waiting for more; false once the
// pipe is closed at the other end (every writer gone) or broken.
bool DrainAvailable(HANDLE pipe, std::string& into) {
    for (;;) {
        DWORD available = 0;
        if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr)) return false;
        if (available == 0) return true;
        char buffer[4096];
        DWORD got = 0;
        DWORD wanted = available < sizeof buffer ? available : static_cast<DWORD>(sizeof buffer);
        if (!ReadFile(pipe, buffer, wanted, &got, nullptr)) return false;
        into.append(buffer, got);
    }
}

// Under load Wine sometimes fails to set up a new process before any of its
// code runs, and CreateProcess then answers ERROR_INTERNAL_ERROR. Such a
// start is no result of the test: it is made once more, and said so on
// standard output. Any other failure to start stands.
template <typename Start>
bool StartOnceMore(const std::string& commandLine, Start start) {
    if (start()) return true;
    if (GetLastError() != ERROR_INTERNAL_ERROR) return false;
    std::printf("%s did not start (error %lu, Wine could not set the process up): starting it once more\n",
                commandLine.c_str(), static_cast<unsigned long>(ERROR_INTERNAL_ERROR));
    return start();
}

constexpr DWORD ProcessTimeoutMs = 60000;
// Once the program has ended, how long its pipes may stay open: a process it
// started may hold them for ever.
constexpr ULONGLONG OutputAfterExitMs = 2000;
constexpr DWORD PollMs = 5;
}  // namespace

DWORD RunAndWait(const std::string& commandLine) {
    // CreateProcessA may write into the command line, so it gets a copy.
    std::vector<char> line(commandLine.begin(), commandLine.end());
    line.push_back('\0');
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (!StartOnceMore(commandLine, [&] {
            return CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info);
        })) {
        ADD_FAILURE() << "cannot start " << commandLine << ": error " << GetLastError();
        return ~0u;
    }
    UniqueKernelHandle process(info.hProcess);
    UniqueKernelHandle thread(info.hThread);
    if (WaitForSingleObject(process.Get(), ProcessTimeoutMs) != WAIT_OBJECT_0) {
        TerminateProcess(process.Get(), ~0u);
        ADD_FAILURE() << commandLine << " did not end within " << ProcessTimeoutMs << " ms";
        return ~0u;
    }
    DWORD exitCode = ~0u;
    GetExitCodeProcess(process.Get(), &exitCode);
    return exitCode;
}

ProcessResult RunCapturingOutput(const std::string& commandLine) {
    return RunCapturingOutput(Widen(commandLine));
}

ProcessResult RunCapturingOutput(const std::wstring& commandLine) {
    ProcessResult result;
    UniqueKernelHandle outRead, outWrite, errRead, errWrite;
    if (!MakeOutputPipe(outRead, outWrite) || !MakeOutputPipe(errRead, errWrite)) {
        ADD_FAILURE() << "cannot make pipes: error " << GetLastError();
        return result;
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = outWrite.Get();
    startup.hStdError = errWrite.Get();
    PROCESS_INFORMATION info{};
    std::vector<wchar_t> line(commandLine.begin(), commandLine.end());
    line.push_back(L'\0');
    if (!StartOnceMore(Narrow(commandLine), [&] {
            return CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &info);
        })) {
        ADD_FAILURE() << "cannot start " << Narrow(commandLine) << ": error " << GetLastError();
        return result;
    }
    UniqueKernelHandle process(info.hProcess);
    UniqueKernelHandle thread(info.hThread);
    result.started = true;
    // Our copies of the write ends go, so the reads end when the child's do.
    outWrite.Reset();
    errWrite.Reset();
    // Both pipes are drained as the output comes, while the clock runs: a
    // child blocked writing one pipe while we waited on the other would never
    // end, and reading until the pipes close would wait for ever on a child
    // that hangs (the time limit has to hold during the reads too).
    bool outOpen = true;
    bool errOpen = true;
    ULONGLONG started = GetTickCount64();
    ULONGLONG endedAt = 0;
    while (outOpen || errOpen) {
        size_t before = result.out.size() + result.err.size();
        if (outOpen) outOpen = DrainAvailable(outRead.Get(), result.out);
        if (errOpen) errOpen = DrainAvailable(errRead.Get(), result.err);
        ULONGLONG now = GetTickCount64();
        if (!endedAt && WaitForSingleObject(process.Get(), 0) == WAIT_OBJECT_0) endedAt = now;
        if (endedAt && now - endedAt > OutputAfterExitMs) break;
        if (!endedAt && now - started > ProcessTimeoutMs) {
            TerminateProcess(process.Get(), ~0u);
            ADD_FAILURE() << Narrow(commandLine) << " did not end within " << ProcessTimeoutMs << " ms; it said:\n"
                          << result.out << result.err;
            return result;
        }
        if (result.out.size() + result.err.size() == before) Sleep(PollMs);
    }
    if (WaitForSingleObject(process.Get(), ProcessTimeoutMs) != WAIT_OBJECT_0) {
        TerminateProcess(process.Get(), ~0u);
        ADD_FAILURE() << Narrow(commandLine) << " did not end within " << ProcessTimeoutMs << " ms";
        return result;
    }
    GetExitCodeProcess(process.Get(), &result.exitCode);
    return result;
}

std::string QuoteArgument(const std::string& argument) {
    return Narrow(QuoteArgument(Widen(argument)));
}

std::wstring QuoteArgument(const std::wstring& argument) {
    return QuotedCommandLineArgument(argument);
}
