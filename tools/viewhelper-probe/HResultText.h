// How the probe names an HRESULT for a person: its symbolic name where we know
// it, and the text the system's message tables give for it.
#pragma once
#include <windows.h>
#include <string>

// The symbolic name, or null for a code the probe has no name for.
const wchar_t* HResultName(HRESULT hr);

// The system's message for the code with the trailing line break removed;
// when the system has none, the probe's own for a code it knows, else an
// empty string.
std::wstring HResultMessage(HRESULT hr);

// "0x80004005", the form every answer is printed in.
std::wstring HResultHex(HRESULT hr);
