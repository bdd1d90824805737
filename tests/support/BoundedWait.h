// Waiting, with a bound, for a test's own threads to finish. A thread that
// never returns cannot be joined, and a wait on it would end only at the
// runner's time limit, with nothing said about which wait it was. Here the
// waiting side polls; once the wait is overdue it says what still runs and
// ends the process: the missing test report fails the run, and the words say
// why.
#pragma once
#include <windows.h>

#include <functional>

struct BoundedWait {
    std::function<bool()> finished;  // polled until it holds
    std::function<bool()> overdue;   // asked between polls
    std::function<void()> report;    // writes to stderr what hung
    UINT exitStatus = 1;             // the process's status after a hang
};

// Returns once wait.finished() holds; never returns from an overdue wait.
void WaitOrEndProcess(const BoundedWait& wait);
