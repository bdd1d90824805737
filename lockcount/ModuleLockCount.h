// The module lock count: every live proxy object and every LockServer(TRUE)
// counts one, and the DLL may be unloaded only while it is 0. A library of its
// own, linked by the proxy object and by the DLL alike, so the proxy depends on
// this count and on nothing else of the module.
#pragma once
#include <windows.h>

#include <atomic>

// ModuleState::lockCount names this count; it changes only through the two
// functions below.
extern std::atomic<LONG> ModuleLockCount;

LONG IncrementLockCount();
LONG DecrementLockCount();
