// The classes of the two vendor helpers that the VendorTable names: the
// maker's (keltmmxx.dll, row 0) and Intel's (igfxtmm.dll, row 1). The sample
// helpers serve these classes and the tests create them by these names.
#pragma once
#include <windows.h>

// clang-format off
inline constexpr CLSID CLSID_MakerViewHelper =
    {0xA7F3D180, 0x2C4B, 0x4E96, {0xB5, 0xD8, 0x19, 0xE6, 0xC0, 0xF2, 0xA4, 0x73}};
inline constexpr CLSID CLSID_IntelViewHelper =
    {0x6C4BE3D5, 0x831A, 0x42ED, {0xAA, 0x62, 0x2A, 0xEB, 0x34, 0xC8, 0xCB, 0xA4}};
// clang-format on
