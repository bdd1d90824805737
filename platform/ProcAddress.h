// Typed lookup of an exported function.
#pragma once
#include <windows.h>

// GetProcAddress hands back a generic function pointer; going through void*
// converts it to the real signature without a function-type cast warning.
template <class Fn>
[[nodiscard]] Fn ProcAddress(HMODULE module, const char* name) {
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}
