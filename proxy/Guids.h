// The class and interface identifiers of the system, defined once and shared by
// the DLL, the sample vendor helpers, the tools and the tests.
#pragma once
#include <windows.h>

// CloneViewHelper, the DLL's one class (type-library coclass ViewHelper).
inline constexpr CLSID CLSID_CloneViewHelper =
    {0x5D1C7A20, 0x3E84, 0x4B6F, {0x9A, 0x12, 0xC4, 0x7E, 0x0B, 0x93, 0xD6, 0xF1}};

// IViewHelper, implemented by the proxy and by each vendor's helper.
inline constexpr IID IID_IViewHelper =
    {0xE85CCEF5, 0xAAAA, 0x47F0, {0xB5, 0xE3, 0x61, 0xF7, 0xAE, 0xCD, 0xC4, 0xC1}};

// The vendor helpers' classes: the maker's (keltmmxx.dll) and Intel's (igfxtmm.dll).
inline constexpr CLSID CLSID_MakerViewHelper =
    {0xA7F3D180, 0x2C4B, 0x4E96, {0xB5, 0xD8, 0x19, 0xE6, 0xC0, 0xF2, 0xA4, 0x73}};
inline constexpr CLSID CLSID_IntelViewHelper =
    {0x6C4BE3D5, 0x831A, 0x42ED, {0xAA, 0x62, 0x2A, 0xEB, 0x34, 0xC8, 0xCB, 0xA4}};

// KELDUVEXLib, the type library the DLL carries and registers.
inline constexpr GUID LIBID_KelDuvexLib =
    {0x0B6E29D4, 0x71A3, 0x4C58, {0x8E, 0x0F, 0x3D, 0x92, 0xA1, 0xB7, 0xC6, 0x45}};
