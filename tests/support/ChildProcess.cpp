/*
 * Starts a child process with its output and error streams on two pipes and gathers both until
 * they end. RunProcess makes the pipes, starts the child, closes its own write ends, reads both
 * streams at once and only then asks for the exit code. UniqueHandle closes the handles on each
 * way out, so a failed step can simply return a result whose started is still false. QuoteArgument
 * prepares single arguments for the command line RunProcess takes.
 */
#include "ChildProcess.h"

#include <thread>

namespace {
class UniqueHandle {
public:
    UniqueHandle() = default;
    explicit UniqueHandle(HANDLE handle) : handle(handle) {}
    ~UniqueHandle() { Reset(); }
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;

    HANDLE Get() const { return handle; }
    // For functions that write a handle through a pointer; the old handle is closed first so that
    // it is not lost.
    HANDLE* Put() {
        Reset();
        return &handle;
    }
    void Reset() {
        // Both null and INVALID_HANDLE_VALUE stand for no handle.
        if (handle && handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
        handle = nullptr;
    }

private:
    HANDLE handle = nullptr;
};

// A pipe whose write end the child inherits.
bool MakeOutputPipe(UniqueHandle& readEnd, UniqueHandle& writeEnd) {
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    if (!CreatePipe(readEnd.Put(), writeEnd.Put(), &inherit, 0)) return false;
    // The security attributes made both ends inheritable; the read end is taken back so that the
    // child gets no copy of it.
    return SetHandleInformation(readEnd.Get(), HANDLE_FLAG_INHERIT, 0) != 0;
}

// ReadFile fails once every write end of the pipe is closed, and that ends the loop.
void ReadAll(HANDLE pipe, std::string& into) {
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) && got) into.append(buffer, got);
}
}  // namespace

std::string QuoteArgument(const std::string& argument) {
    // An empty argument has to be quoted, or it would vanish from the command line.
    if (!argument.empty() && argument.find_first_of(" \t\"") == std::string::npos) return argument;
    std::string quoted = "\"";
    size_t backslashes = 0;
    for (char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        // Backslashes before a quote are doubled; elsewhere they stand for themselves.
        quoted.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
        backslashes = 0;
        quoted += c;
    }
    quoted.append(backslashes * 2, '\\');
    return quoted + "\"";
}

ProcessResult RunProcess(const std::string& commandLine) {
    ProcessResult result;
    UniqueHandle outRead, outWrite, errRead, errWrite;
    if (!MakeOutputPipe(outRead, outWrite) || !MakeOutputPipe(errRead, errWrite)) return result;

    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = outWrite.Get();
    startup.hStdError = errWrite.Get();
    PROCESS_INFORMATION process = {};
    // CreateProcessA takes a non-const buffer, hence the copy. With no application name given, the
    // program is the first token of this line, so a path with spaces must be quoted.
    std::string writable = commandLine;
    if (!CreateProcessA(nullptr, writable.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process)) {
        return result;
    }
    UniqueHandle processHandle(process.hProcess), threadHandle(process.hThread);
    result.started = true;
    // Our copies of the write ends go, so the reads end when the child's do.
    outWrite.Reset();
    errWrite.Reset();

    // Both pipes are drained at once: a child filling one while we wait on
    // the other would never finish.
    std::thread errReader(ReadAll, errRead.Get(), std::ref(result.err));
    ReadAll(outRead.Get(), result.out);
    // The thread writes into result.err, so it has to end before result is returned.
    errReader.join();
    // A child can close its streams before it exits, and until it has exited its exit code reads
    // as STILL_ACTIVE.
    WaitForSingleObject(processHandle.Get(), INFINITE);
    GetExitCodeProcess(processHandle.Get(), &result.exitCode);
    return result;
}
