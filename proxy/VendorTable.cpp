// The two rows of the VendorTable.
#include "VendorTable.h"

#include "VendorClasses.h"

// Each row's first number equals its position, and both start unregistered with no module or entry
// points held.
VendorHelperEntry VendorTable[VendorCount] = {
    {0, 0, "keltmmxx.dll", CLSID_MakerViewHelper, "PCI\\VEN_6A2F", nullptr, nullptr, nullptr, nullptr, nullptr},
    {1, 0, "igfxtmm.dll", CLSID_IntelViewHelper, "PCI\\VEN_8086", nullptr, nullptr, nullptr, nullptr, nullptr},
};
