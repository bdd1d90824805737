// The proxy's own list of the machine's display devices: what the 8-bit
// enumeration reports, which vendor row serves each device, and the UTF-16
// adapter name callers address it by. Refreshed in place, never allocated.
#pragma once
#include <windows.h>

#include "platform/TextConversion.h"

constexpr UINT32 MaxDisplayDevices = 16;
constexpr UINT32 AdapterNameCapacity = 128;

struct DisplayDeviceRecord {
    DISPLAY_DEVICEA device;
    UINT32 vendorIndex;
    WCHAR wideDeviceKey[AdapterNameCapacity];
};

// Refreshes records from the system and returns how many it filled (0 to 16).
UINT32 EnumerateDisplayDevices(DisplayDeviceRecord (&records)[MaxDisplayDevices]);

// The first of the first deviceCount records whose adapter name equals
// wszAdaptorName exactly, or null.
const DisplayDeviceRecord* FindAdapterRecord(const DisplayDeviceRecord (&records)[MaxDisplayDevices],
                                             UINT32 deviceCount, const WCHAR* wszAdaptorName);

// Widens 8-bit device text of at most sourceSize bytes into wide, always
// NUL-terminated. Bytes 0x80 to 0xFF go through the ANSI code page, so a name
// matches what a UTF-16 caller writes for the same character.
inline void WidenDeviceText(const char* text, size_t sourceSize, WCHAR* wide, size_t wideCapacity) {
    WidenAcp(text, sourceSize, wide, wideCapacity);
}
