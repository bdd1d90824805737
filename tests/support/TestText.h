// The text helpers every test uses: 8-bit test strings in the process's ANSI
// code page, and GUIDs as the registry writes them.
#pragma once
#include <windows.h>

#include <string>

// The ANSI text as UTF-16, as a caller of the wide interface would write it.
std::wstring Widen(const std::string& text);
// UTF-16 text in the ANSI code page, as the narrow interfaces read it.
std::string Narrow(const std::wstring& text);
// {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}, braces included.
std::string GuidText(REFGUID guid);
