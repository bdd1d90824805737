// Classifying a hardware ID by the VendorTable's prefixes.
#include "routing/VendorTable.h"

#include <cstring>

const VendorRoute* ClassifyHardwareId(const char* deviceId) {
    for (const VendorRoute& row : VendorTable) {
        // strncmp stops at a NUL, so a DeviceID shorter than the prefix differs from it.
        if (std::strncmp(deviceId, row.hardwareIdPrefix, HardwareIdPrefixLength) == 0) return &row;
    }
    return nullptr;
}
