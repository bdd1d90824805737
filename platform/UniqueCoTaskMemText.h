// Owner of text the COM task allocator handed out (StringFromCLSID, an
// expanded registry script): CoTaskMemFree runs exactly once.
#pragma once
#include <windows.h>
#include <objbase.h>

#include "platform/UniqueHandle.h"

template <class Char>
struct CoTaskMemTextTraits {
    using Handle = Char*;
    static constexpr Handle Invalid() { return nullptr; }
    static constexpr bool SharedValues = false;
    static void Close(Char* text) { CoTaskMemFree(text); }
};
template <class Char>
using UniqueCoTaskMemText = UniqueHandle<CoTaskMemTextTraits<Char>>;
