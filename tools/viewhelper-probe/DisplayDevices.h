// The display devices as the system reports them to a host, and the vendor row
// the proxy routes each one to.
#pragma once
#include <windows.h>
#include <string>
#include <vector>

// How a device's vendor row was decided.
enum class Routing {
    HardwareIdPrefix,  // its DeviceID begins with the row's hardware-ID prefix
    NewObjectDefault,  // neither prefix: a new proxy object serves it from row 0
};

struct DisplayDevice {
    DWORD index = 0;
    std::string deviceName;    // GDI device name, e.g. \\.\DISPLAY1
    std::string deviceString;
    DWORD stateFlags = 0;
    std::string deviceId;
    std::string deviceKey;
    std::wstring adapterName;  // DeviceKey widened by the ANSI code page, as the proxy does
    UINT32 vendorRow = 0;
    Routing routing = Routing::NewObjectDefault;
};

// Lists the devices the way the proxy does: EnumDisplayDevicesA with no parent
// from index 0 up, stopping at the first failure or empty DeviceID, at most 16.
std::vector<DisplayDevice> EnumerateDisplayDevices();

// The library of a vendor row, e.g. "keltmmxx.dll".
const char* VendorLibrary(UINT32 vendorRow);

// DeviceKey-style ANSI text widened through the ANSI code page.
std::wstring WidenAnsi(const std::string& text);
