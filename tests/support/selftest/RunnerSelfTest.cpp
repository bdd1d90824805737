// A program for the runner's self-test (check-runner): it ends as
// KEL_SELF_TEST_ENDING says, always after a std::thread has run and been
// joined, which is when Wine turns an unhandled crash into exit status 0.
//   runner_self_test            a GoogleTest program of two tests
//   runner_self_test plain      a program with a result line instead
// Endings: pass, fail, crash, overflow, unguarded-crash (the crash handlers
// removed first, so only the missing report can tell), early-exit (exit(0)
// from inside a test), no-line (plain only: status 0 without the line),
// status-after-report (gtest only: the whole, passing report, then status 4;
// the listing of the tests ends with 0), heap-damage (a byte written past the
// end of a heap block, which Wine's heap check reports when the block is
// freed, and then stops the program), child-not-started (the error line
// Wine writes when it cannot set a process up, as a child program that did
// not start leaves it on the standard error it shares, then a failure: the
// program itself ran), hung-wait (a bounded wait whose threads never finish,
// ended with status 0, so that only its words and the missing report tell).
#include <windows.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "tests/support/BoundedWait.h"
#include "tests/support/CrashVerdict.h"

namespace {
std::string Ending() {
    const char* ending = std::getenv("KEL_SELF_TEST_ENDING");
    return ending ? ending : "pass";
}

int Recurse(int depth) {
    volatile char frame[1024];
    frame[0] = static_cast<char>(depth);
    // Never reached: the stack runs out long before.
    if (depth == INT_MAX) return 0;
    return Recurse(depth + 1) + frame[0];
}

// Returns false for an ending that is not a crash or an exit.
bool EndAsAsked(const std::string& ending) {
    std::thread([] {}).join();
    if (ending == "unguarded-crash") SetUnhandledExceptionFilter(nullptr);
    if (ending == "crash" || ending == "unguarded-crash") {
        volatile int* nowhere = nullptr;
        // cppcheck-suppress nullPointer ; the crash is what this ending is for.
        std::exit(*nowhere);
    }
    if (ending == "overflow") std::exit(Recurse(0));
    if (ending == "early-exit") std::exit(0);
    if (ending == "child-not-started") {
        std::fputs("wine: failed to map the shared user data: c0000018\n", stderr);
        return false;
    }
    if (ending == "hung-wait") {
        const ULONGLONG start = GetTickCount64();
        BoundedWait wait;
        wait.finished = [] { return false; };
        wait.overdue = [start] { return GetTickCount64() - start > 100; };
        wait.report = [] { std::fputs("hung-wait: the threads never finished\n", stderr); };
        wait.exitStatus = 0;
        WaitOrEndProcess(wait);
    }
    if (ending == "heap-damage") {
        // The size is read at run time, so that no compiler sees the overrun.
        static volatile size_t size = 16;
        auto* block = static_cast<volatile char*>(std::malloc(size));
        if (block) block[size] = 'x';
        std::free(const_cast<char*>(block));
        std::exit(0);
    }
    return ending == "pass" || ending == "no-line" || ending == "status-after-report";
}
}  // namespace

TEST(RunnerSelfTest, EndsAsAsked) {
    EXPECT_TRUE(EndAsAsked(Ending())) << Ending();
}

TEST(RunnerSelfTest, RunsAfterTheFirst) {
    SUCCEED();
}

int main(int argc, char** argv) {
    InstallCrashVerdict();
    if (argc == 2 && std::strcmp(argv[1], "plain") == 0) {
        const std::string ending = Ending();
        const int status = EndAsAsked(ending) ? 0 : 1;
        return ending == "no-line" ? status : FinishedWithStatus("runner_self_test", status);
    }
    testing::InitGoogleTest(&argc, argv);
    const int status = RUN_ALL_TESTS();
    // The listing the runner asks for afterwards still ends as usual.
    const bool reported = !GTEST_FLAG_GET(list_tests);
    return Ending() == "status-after-report" && reported ? 4 : status;
}
