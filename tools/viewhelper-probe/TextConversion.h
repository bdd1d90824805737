// Text of the system in its 8-bit ANSI code page, made UTF-16 for the report.
#pragma once
#include <string>

// ASCII or ANSI text widened through the ANSI code page (CP_ACP), as the
// proxy widens the DeviceKey.
std::wstring WidenAnsi(const std::string& text);
