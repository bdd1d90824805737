// Owner of a BSTR: SysFreeString runs exactly once.
#pragma once
#include <windows.h>
#include <oleauto.h>

#include "platform/UniqueHandle.h"

struct BstrTraits {
    using Handle = BSTR;
    static constexpr Handle Invalid() { return nullptr; }
    static constexpr bool SharedValues = false;
    static void Close(BSTR text) { SysFreeString(text); }
};
using UniqueBstr = UniqueHandle<BstrTraits>;
