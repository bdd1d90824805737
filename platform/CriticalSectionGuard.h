// Holds a critical section for a scope: entered when the guard is made, left
// when it goes. A null section is no lock at all, for an owner whose lock
// could not be made and whose teardown still runs.
#pragma once
#include <windows.h>

class CriticalSectionGuard {
public:
    explicit CriticalSectionGuard(CRITICAL_SECTION* section) : held(section) {
        if (held != nullptr) EnterCriticalSection(held);
    }
    ~CriticalSectionGuard() {
        if (held != nullptr) LeaveCriticalSection(held);
    }
    CriticalSectionGuard(const CriticalSectionGuard&) = delete;
    CriticalSectionGuard& operator=(const CriticalSectionGuard&) = delete;

private:
    CRITICAL_SECTION* held;
};
