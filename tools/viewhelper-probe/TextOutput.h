// Where the probe's text goes. A console gets UTF-16 through the console's
// wide API, so every character shows as it is, whatever the code pages; a
// file or pipe gets UTF-8 with CR LF line ends, as Windows tools write text.
#pragma once
#include <windows.h>
#include <string>

// Writes text (lines ending in \n) to the standard handle STD_OUTPUT_HANDLE or
// STD_ERROR_HANDLE.
void WriteText(DWORD standardHandle, const std::wstring& text);
