// Owner of a kernel object handle (a process, a thread, a pipe end):
// CloseHandle runs exactly once. Null means none.
#pragma once
#include <windows.h>

#include "platform/UniqueHandle.h"

struct KernelHandleTraits {
    using Handle = HANDLE;
    static constexpr Handle Invalid() { return nullptr; }
    static constexpr bool SharedValues = false;
    static void Close(HANDLE handle) { CloseHandle(handle); }
};
using UniqueKernelHandle = UniqueHandle<KernelHandleTraits>;
