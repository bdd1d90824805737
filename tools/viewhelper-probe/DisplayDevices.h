// The display devices as the proxy's own inventory lists them for a new proxy
// object, and the vendor row each one is routed to, as text for people.
#pragma once
#include <windows.h>
#include <string>
#include <vector>

// How a device's vendor row was decided.
enum class Routing {
    HardwareIdPrefix,  // its DeviceID begins with the row's hardware-ID prefix
    NewObjectDefault,  // neither prefix: a new proxy object serves it from row 0
};

// The 8-bit fields of the enumeration, widened through the ANSI code page as
// the proxy widens the DeviceKey.
struct DisplayDevice {
    DWORD index = 0;
    std::wstring deviceName;  // GDI device name, e.g. \\.\DISPLAY1
    std::wstring deviceString;
    DWORD stateFlags = 0;
    std::wstring deviceId;
    std::wstring deviceKey;
    std::wstring adapterName;  // the name the proxy compares wszAdaptorName with
    UINT32 vendorRow = 0;
    Routing routing = Routing::NewObjectDefault;
};

std::vector<DisplayDevice> ListDisplayDevices();

// The library of a vendor row, e.g. "keltmmxx.dll".
std::wstring VendorLibrary(UINT32 vendorRow);
