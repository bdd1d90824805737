#include "DisplayDevices.h"

#include <cstring>

#include "VendorTable.h"

namespace {
// DISPLAY_DEVICEA's fields are fixed arrays; do not trust a terminating NUL.
template <size_t N>
std::string FixedString(const char (&field)[N]) {
    return std::string(field, strnlen(field, N));
}

// The proxy searches only this many devices; listing more would show
// adapters it can never find.
constexpr DWORD MaxDisplayDevices = 16;

// The proxy's classification: row 0's prefix is tested first. A device that
// matches neither keeps its slot's earlier row, which in the fresh object a
// host creates is row 0.
void ClassifyDevice(DisplayDevice& device) {
    for (const VendorHelperEntry& row : VendorTable) {
        if (std::strncmp(device.deviceId.c_str(), row.hardwareIdPrefix, HardwareIdPrefixLength) == 0) {
            device.vendorRow = row.rowIndex;
            device.routing = Routing::HardwareIdPrefix;
            return;
        }
    }
    device.vendorRow = 0;
    device.routing = Routing::NewObjectDefault;
}
}  // namespace

std::wstring WidenAnsi(const std::string& text) {
    if (text.empty()) return {};
    int length = MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), wide.data(), length);
    return wide;
}

std::vector<DisplayDevice> EnumerateDisplayDevices() {
    std::vector<DisplayDevice> devices;
    for (DWORD i = 0; i < MaxDisplayDevices; ++i) {
        DISPLAY_DEVICEA reported = {};
        reported.cb = sizeof reported;
        if (!EnumDisplayDevicesA(nullptr, i, &reported, 0)) break;
        if (reported.DeviceID[0] == '\0') break;
        DisplayDevice device;
        device.index = i;
        device.deviceName = FixedString(reported.DeviceName);
        device.deviceString = FixedString(reported.DeviceString);
        device.stateFlags = reported.StateFlags;
        device.deviceId = FixedString(reported.DeviceID);
        device.deviceKey = FixedString(reported.DeviceKey);
        device.adapterName = WidenAnsi(device.deviceKey);
        ClassifyDevice(device);
        devices.push_back(std::move(device));
    }
    return devices;
}

const char* VendorLibrary(UINT32 vendorRow) {
    return vendorRow < VendorCount ? VendorTable[vendorRow].libraryName : "";
}
