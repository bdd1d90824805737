// QueryInterface driven by a table of interface IDs and offsets.
#include "module/InterfaceTable.h"

namespace {
IUnknown* InterfaceAt(void* object, const InterfaceTableEntry& row) {
    return reinterpret_cast<IUnknown*>(static_cast<char*>(object) + row.offset);
}
}  // namespace

HRESULT QueryInterfaceFromTable(void* object, const InterfaceTableEntry* table, REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    // IUnknown always gets the first row's interface, so each object has one identity.
    if (IsEqualIID(riid, IID_IUnknown)) {
        IUnknown* unknown = InterfaceAt(object, table[0]);
        unknown->AddRef();
        *ppv = unknown;
        return S_OK;
    }
    for (const InterfaceTableEntry* row = table; row->iid; ++row) {
        if (IsEqualIID(riid, *row->iid)) {
            IUnknown* found = InterfaceAt(object, *row);
            found->AddRef();
            *ppv = found;
            return S_OK;
        }
    }
    return E_NOINTERFACE;
}
