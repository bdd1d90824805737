// The display devices, through the proxy's own inventory.
#include "tools/viewhelper-probe/DisplayDevices.h"

#include <memory>

#include "routing/DisplayDeviceInventory.h"
#include "hostplatform/TextStrings.h"
#include "routing/VendorTable.h"

namespace {
// What a new proxy object holds: every record zeroed, so a device that matches
// neither prefix is served from row 0.
struct FreshRecords {
    DisplayDeviceRecord records[MaxDisplayDevices] = {};
};

// N comes from the array itself, so the field's own size bounds the read; a plain pointer would
// not bind here.
template <size_t N>
std::wstring WidenField(const char (&field)[N]) {
    // One character more than the field leaves room for a terminator even when all N are used.
    WCHAR wide[N + 1];
    WidenDeviceText(field, N, wide, N + 1);
    return wide;
}

DisplayDevice DescribeRecord(DWORD index, const DisplayDeviceRecord& record) {
    DisplayDevice device;
    device.index = index;
    device.deviceName = WidenField(record.device.DeviceName);
    device.deviceString = WidenField(record.device.DeviceString);
    device.stateFlags = record.device.StateFlags;
    device.deviceId = WidenField(record.device.DeviceID);
    device.deviceKey = WidenField(record.device.DeviceKey);
    device.adapterName = record.wideDeviceKey;
    device.vendorRow = record.vendorIndex;
    // Row 0 alone does not tell a matched prefix from the default, so the DeviceID is classified
    // again here.
    device.routing = ClassifyHardwareId(record.device.DeviceID) ? Routing::HardwareIdPrefix : Routing::NewObjectDefault;
    return device;
}
}  // namespace

std::vector<DisplayDevice> ListDisplayDevices() {
    // On the heap, because the array has room for MaxDisplayDevices records, however few are
    // present.
    auto fresh = std::make_unique<FreshRecords>();
    UINT32 count = EnumerateDisplayDevices(fresh->records);
    std::vector<DisplayDevice> devices;
    for (UINT32 i = 0; i < count; ++i) devices.push_back(DescribeRecord(i, fresh->records[i]));
    return devices;
}

std::wstring VendorLibrary(UINT32 vendorRow) {
    // A row past the table gives an empty name instead of a read beyond its end.
    return vendorRow < VendorCount ? WidenAcpString(VendorTable[vendorRow].libraryName) : std::wstring();
}
