// The one module lock count of the load.
#include "lockcount/ModuleLockCount.h"

std::atomic<LONG> ModuleLockCount{0};

LONG IncrementLockCount() {
    return ModuleLockCount.fetch_add(1) + 1;
}

LONG DecrementLockCount() {
    return ModuleLockCount.fetch_sub(1) - 1;
}
