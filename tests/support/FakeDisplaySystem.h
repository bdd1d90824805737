// A scripted display system for a module under test: its imports of
// EnumDisplayDevicesA, GetProcAddress (for the three D3DKMT thunks),
// LoadLibraryExA/LoadLibraryA and FreeLibrary are redirected here. Device
// list and driver answers are set by the test; every call is recorded.
#pragma once
#include <windows.h>
#include <string>
#include <vector>

#include "routing/KernelDisplayThunks.h"

struct FakeDevice {
    std::string deviceName;  // GDI name, e.g. "\\\\.\\DISPLAY1"
    std::string deviceId;    // PnP hardware ID; empty ends the enumeration
    std::string deviceKey;   // bytes as the 8-bit enumeration reports them
};

struct FakeDriverScript {
    NTSTATUS_VALUE openStatus = 0;  // a negative status fails the open
    UINT32 adapterHandle = 0x40000042;
    NTSTATUS_VALUE escapeStatus = 0;
    bool writesAnswer = true;  // false: the driver leaves the block as sent
    UINT32 state = 0;          // written at the answer offset
    // One of the three thunk names that GetProcAddress then reports missing.
    const char* missingEntryPoint = nullptr;
};

// What the fakes saw since the last Reset.
struct FakeDisplayRecord {
    LONG enumerationCalls = 0;
    LONG highestIndexAsked = -1;
    // Calls that broke the enumeration contract: a parent device, flags, or
    // a cb other than the structure's size.
    LONG irregularEnumerationCalls = 0;
    // Calls that began while another was still filling the same buffer.
    LONG overlappingEnumerationCalls = 0;
    LONG entryPointLookups = 0;     // GetProcAddress of a D3DKMT name
    LONG foreignModuleLookups = 0;  // ... on a module other than gdi32
    LONG opens = 0, escapes = 0, closes = 0;
    WCHAR openedName[32] = {};
    D3DKMT_ESCAPE escape = {};
    BYTE escapeBlock[256] = {};  // the private data as the driver received it
    UINT32 closedAdapter = 0;
    LONG gdi32Loads = 0;       // LoadLibraryExA/LoadLibraryA of gdi32
    DWORD gdi32LoadFlags = 0;  // flags of the last LoadLibraryExA of gdi32
    LONG gdi32Frees = 0;
    // What the module's DllCanUnloadNow answered from inside the last free of
    // gdi32 (S_FALSE while the object that frees it is still being torn
    // down); E_PENDING until a free has asked.
    HRESULT canUnloadNowAtGdi32Free = E_PENDING;
};

namespace FakeDisplaySystem {
// Patches module's imports; the fakes stay in place for the life of the process.
// Returns false if a required import is not found, or (with a GoogleTest
// failure) if a slot does not hold its fake once all are made.
bool Install(HMODULE module);
// Whether every fake still holds its slot; false, with a GoogleTest failure
// naming the slots, when not.
bool ExpectInPlace();
// Back to an empty device list, a driver that answers 0, and empty records.
void Reset();
void SetDevices(std::vector<FakeDevice> devices);
void SetDriver(const FakeDriverScript& script);
// Asked from inside each FreeLibrary of gdi32; the answer is recorded.
void AskAtGdi32Free(HRESULT(STDAPICALLTYPE* canUnloadNow)());
// Lets EnumDisplayDevicesA and the D3DKMT lookups reach the real system.
void UseRealSystem(bool real);
FakeDisplayRecord Record();
}  // namespace FakeDisplaySystem
