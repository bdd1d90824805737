// The fixed table of the two vendor helpers the proxy knows. Row order is
// behaviour: classification, binding, whole-configuration calls and
// registration all visit row 0 before row 1.
#pragma once
#include <windows.h>

using DllCanUnloadNowFn = HRESULT(STDAPICALLTYPE*)();
using DllGetClassObjectFn = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
using DllRegisterServerFn = HRESULT(STDAPICALLTYPE*)();
using DllUnregisterServerFn = HRESULT(STDAPICALLTYPE*)();

constexpr UINT32 VendorCount = 2;
constexpr UINT32 HardwareIdPrefixLength = 12;

struct VendorHelperEntry {
    UINT32 rowIndex;
    UINT32 registered;        // set by DllRegisterServer of this process only
    const char* libraryName;  // file name, no path
    CLSID helperClsid;
    const char* hardwareIdPrefix;  // HardwareIdPrefixLength characters
    // Held only inside one registration entry point.
    HMODULE module;
    DllCanUnloadNowFn pfnDllCanUnloadNow;
    DllGetClassObjectFn pfnDllGetClassObject;
    DllRegisterServerFn pfnDllRegisterServer;
    DllUnregisterServerFn pfnDllUnregisterServer;
};

extern VendorHelperEntry VendorTable[VendorCount];

// The row whose hardware-ID prefix begins deviceId, row 0 tested first, or
// null when neither does: the comparison is byte by byte over
// HardwareIdPrefixLength characters, so a shorter DeviceID matches no row.
const VendorHelperEntry* ClassifyHardwareId(const char* deviceId);
