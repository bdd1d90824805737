// Enumerating the display devices, classifying each by the VendorTable, and
// finding a device by its adapter name.
#include "DisplayDeviceInventory.h"

#include <cstring>

#include "VendorTable.h"

namespace {
// Fills a caller-owned array from EnumDisplayDevicesA and returns a count that bounds the later
// lookup. Each DeviceKey is widened during enumeration because the lookup compares UTF-16 text.
// Slots at or past the count may hold data from an earlier pass.
constexpr DWORD DisplayDeviceSize = sizeof(DISPLAY_DEVICEA);
static_assert(DisplayDeviceSize == 424);

// A device that matches neither prefix keeps whatever row its slot held.
void ClassifyDevice(DisplayDeviceRecord& record) {
    if (const VendorHelperEntry* row = ClassifyHardwareId(record.device.DeviceID)) record.vendorIndex = row->rowIndex;
}
}  // namespace

void WidenDeviceText(const char* text, size_t sourceSize, WCHAR* wide, size_t wideCapacity) {
    size_t length = strnlen(text, sourceSize);
    // wideCapacity must be at least 1; with 128, an unterminated 128-byte text is cut to 127 to
    // leave room for the NUL.
    if (length > wideCapacity - 1) length = wideCapacity - 1;
    int written = 0;
    if (length > 0) {
        written = MultiByteToWideChar(CP_ACP, 0, text, static_cast<int>(length), wide,
                                      static_cast<int>(wideCapacity - 1));
    }
    // Given an explicit length, the conversion adds no NUL of its own; a failed one returns 0 and
    // leaves an empty string.
    wide[written > 0 ? written : 0] = 0;
}

UINT32 EnumerateDisplayDevices(DisplayDeviceRecord (&records)[MaxDisplayDevices]) {
    UINT32 i = 0;
    for (; i < MaxDisplayDevices; ++i) {
        DisplayDeviceRecord& record = records[i];
        record.device.cb = DisplayDeviceSize;
        if (!EnumDisplayDevicesA(nullptr, i, &record.device, 0)) break;
        // An empty DeviceID ends the whole pass: if device 2 has none, the count is 2.
        if (record.device.DeviceID[0] == '\0') break;
        WidenDeviceText(record.device.DeviceKey, sizeof record.device.DeviceKey, record.wideDeviceKey,
                        AdapterNameCapacity);
        ClassifyDevice(record);
    }
    return i;
}

const DisplayDeviceRecord* FindAdapterRecord(const DisplayDeviceRecord (&records)[MaxDisplayDevices],
                                             UINT32 deviceCount, const WCHAR* wszAdaptorName) {
    for (UINT32 j = 0; j < deviceCount && j < MaxDisplayDevices; ++j) {
        if (wcscmp(records[j].wideDeviceKey, wszAdaptorName) == 0) return &records[j];
    }
    return nullptr;
}
