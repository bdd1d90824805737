#include "tests/support/BoundedWait.h"

#include <cstdio>

namespace {
constexpr DWORD PollMs = 10;
}  // namespace

void WaitOrEndProcess(const BoundedWait& wait) {
    while (!wait.finished()) {
        if (wait.overdue()) {
            wait.report();
            std::fflush(stderr);
            // The threads still running can never be joined; the process goes with them.
            TerminateProcess(GetCurrentProcess(), wait.exitStatus);
        }
        Sleep(PollMs);
    }
}
