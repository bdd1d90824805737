// Enumerating the display devices, classifying each by the VendorTable, and
// finding a device by its adapter name.
#include "routing/DisplayDeviceInventory.h"

#include "routing/VendorTable.h"

namespace {
constexpr DWORD DisplayDeviceSize = sizeof(DISPLAY_DEVICEA);
static_assert(DisplayDeviceSize == 424);

// A device that matches neither prefix keeps whatever row its slot held.
void ClassifyDevice(DisplayDeviceRecord& record) {
    if (const VendorRoute* row = ClassifyHardwareId(record.device.DeviceID)) record.vendorIndex = RowOf(*row);
}
}  // namespace

UINT32 EnumerateDisplayDevices(DisplayDeviceRecord (&records)[MaxDisplayDevices]) {
    UINT32 i = 0;
    for (; i < MaxDisplayDevices; ++i) {
        DisplayDeviceRecord& record = records[i];
        record.device.cb = DisplayDeviceSize;
        if (!EnumDisplayDevicesA(nullptr, i, &record.device, 0)) break;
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
