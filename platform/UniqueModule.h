// Owner of one load of a module: FreeLibrary runs exactly once.
#pragma once
#include <windows.h>

#include "platform/UniqueHandle.h"

struct ModuleTraits {
    using Handle = HMODULE;
    static constexpr Handle Invalid() { return nullptr; }
    // Each load of a module answers the same handle and counts one reference.
    static constexpr bool SharedValues = true;
    static void Close(HMODULE module) { FreeLibrary(module); }
};
using UniqueModule = UniqueHandle<ModuleTraits>;
