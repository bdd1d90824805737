// Owner of one load of a module: FreeLibrary runs exactly once.
#pragma once
#include <windows.h>

#include "UniqueHandle.h"

struct ModuleTraits {
    using Handle = HMODULE;
    static constexpr Handle Invalid() { return nullptr; }
    static void Close(HMODULE module) { FreeLibrary(module); }
};
using UniqueModule = UniqueHandle<ModuleTraits>;
