// Table-driven QueryInterface, for the class factory's interfaces.
#pragma once
#include <windows.h>
#include <unknwn.h>
#include <cstddef>

// One interface an object answers: its IID and where, from the object's start,
// the interface pointer lies. A table ends with a row whose iid is null.
struct InterfaceTableEntry {
    const IID* iid;
    std::ptrdiff_t offset;
};

HRESULT QueryInterfaceFromTable(void* object, const InterfaceTableEntry* table, REFIID riid, void** ppv);
