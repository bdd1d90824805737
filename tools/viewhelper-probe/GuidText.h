// GUIDs as the registry spells them in key names.
#pragma once
#include <windows.h>
#include <string>

// "{5D1C7A20-3E84-4B6F-9A12-C47E0B93D6F1}"
std::wstring GuidText(const GUID& guid);
