// The two rows of the VendorTable.
#include "VendorTable.h"

#include <cstring>

#include "VendorClasses.h"

VendorHelperEntry VendorTable[VendorCount] = {
    {0, 0, "keltmmxx.dll", CLSID_MakerViewHelper, "PCI\\VEN_6A2F", nullptr, nullptr, nullptr, nullptr, nullptr},
    {1, 0, "igfxtmm.dll", CLSID_IntelViewHelper, "PCI\\VEN_8086", nullptr, nullptr, nullptr, nullptr, nullptr},
};

const VendorHelperEntry* ClassifyHardwareId(const char* deviceId) {
    for (const VendorHelperEntry& row : VendorTable) {
        // strncmp stops at a NUL, so a DeviceID shorter than the prefix differs from it.
        if (std::strncmp(deviceId, row.hardwareIdPrefix, HardwareIdPrefixLength) == 0) return &row;
    }
    return nullptr;
}
