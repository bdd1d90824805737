#include "tests/support/DisplayAdapters.h"

#include <windows.h>

#include <iterator>

std::wstring FirstAdapterName() {
    DISPLAY_DEVICEA device{};
    device.cb = sizeof device;
    if (!EnumDisplayDevicesA(nullptr, 0, &device, 0)) return {};
    // A conversion never gives more UTF-16 units than there were bytes, so one element per byte is
    // enough, NUL included.
    wchar_t name[sizeof device.DeviceKey];
    int units = MultiByteToWideChar(CP_ACP, 0, device.DeviceKey, -1, name, static_cast<int>(std::size(name)));
    return units > 0 ? std::wstring(name) : std::wstring();
}
