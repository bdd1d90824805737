#include "Processes.h"

#include <gtest/gtest.h>
#include <vector>

namespace {
class UniqueHandle {
public:
    explicit UniqueHandle(HANDLE owned) : handle(owned) {}
    ~UniqueHandle() { if (handle) CloseHandle(handle); }
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;
    HANDLE Get() const { return handle; }

private:
    HANDLE handle;
};

constexpr DWORD ProcessTimeoutMs = 60000;
}  // namespace

DWORD RunAndWait(const std::string& commandLine) {
    // CreateProcessA may write into the command line, so it gets a copy.
    std::vector<char> line(commandLine.begin(), commandLine.end());
    line.push_back('\0');
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info)) {
        ADD_FAILURE() << "cannot start " << commandLine << ": error " << GetLastError();
        return ~0u;
    }
    UniqueHandle process(info.hProcess);
    UniqueHandle thread(info.hThread);
    if (WaitForSingleObject(process.Get(), ProcessTimeoutMs) != WAIT_OBJECT_0) {
        TerminateProcess(process.Get(), ~0u);
        ADD_FAILURE() << commandLine << " did not end within " << ProcessTimeoutMs << " ms";
        return ~0u;
    }
    DWORD exitCode = ~0u;
    GetExitCodeProcess(process.Get(), &exitCode);
    return exitCode;
}
