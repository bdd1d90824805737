// The module lock count, owned by the COM module. Every live proxy object counts
// one, so the DLL is not unloaded under it.
#pragma once
#include <windows.h>

LONG IncrementLockCount();
LONG DecrementLockCount();
