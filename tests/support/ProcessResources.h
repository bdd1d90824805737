// What the process holds: open handles and private committed memory, for tests
// that show a workload leaves both flat.
#pragma once
#include <windows.h>

#include <cstddef>

// Open handles of this process. GetProcessHandleCount where the platform
// answers it; Wine 8 reports 0 there, so then the process's entries in the
// system handle table are counted instead.
DWORD ProcessOpenHandles();

// Private committed bytes of this process. PrivateUsage of
// GetProcessMemoryInfo where the platform fills it in; Wine 8 reports 0, so
// then the committed private regions of the address space are summed.
size_t ProcessPrivateBytes();
