// Owner of a file handle from CreateFile: CloseHandle runs exactly once.
// CreateFile reports failure with INVALID_HANDLE_VALUE, not null, so that is
// the value that means none; an owner of a failed open holds nothing.
#pragma once
#include <windows.h>

#include "platform/UniqueHandle.h"

struct FileHandleTraits {
    using Handle = HANDLE;
    static Handle Invalid() { return INVALID_HANDLE_VALUE; }
    static constexpr bool SharedValues = false;
    static void Close(HANDLE handle) { CloseHandle(handle); }
};
using UniqueFileHandle = UniqueHandle<FileHandleTraits>;
