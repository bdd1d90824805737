// The fixed table of the two vendor helpers the proxy knows: where each is
// installed, the class it serves and the hardware-ID prefix of the devices it
// drives. A row is known by its position. Row order is behaviour:
// classification, binding, whole-configuration calls and registration all
// visit row 0 before row 1. The table is constant: what changes while a
// helper is used (its library loaded for a registration, its bound helper
// object) belongs to the user that holds it.
#pragma once
#include <windows.h>

#include "routing/VendorClasses.h"

constexpr UINT32 VendorCount = 2;
constexpr UINT32 HardwareIdPrefixLength = 12;

struct VendorRoute {
    const char* libraryName;  // file name, no path
    CLSID helperClsid;
    const char* hardwareIdPrefix;  // HardwareIdPrefixLength characters
};

inline constexpr VendorRoute VendorTable[VendorCount] = {
    {"keltmmxx.dll", CLSID_MakerViewHelper, "PCI\\VEN_6A2F"},
    {"igfxtmm.dll", CLSID_IntelViewHelper, "PCI\\VEN_8086"},
};

// The position of a row of VendorTable.
constexpr UINT32 RowOf(const VendorRoute& route) {
    return static_cast<UINT32>(&route - VendorTable);
}

// The row whose hardware-ID prefix begins deviceId, row 0 tested first, or
// null when neither does: the comparison is byte by byte over
// HardwareIdPrefixLength characters, so a shorter DeviceID matches no row.
const VendorRoute* ClassifyHardwareId(const char* deviceId);
