// What a C client of the contract header sees: the identifiers it declares
// and calls made through the C form of IViewHelper's vtable.
#pragma once
#include "KelDuvex.h"

#ifdef __cplusplus
extern "C" {
#endif

struct ContractIdentifiers {
    const IID* viewHelperInterface;
    const CLSID* viewHelperClass;
    const GUID* typeLibrary;
};

struct ContractIdentifiers ContractIdentifiersSeenFromC(void);

// IUnknown::QueryInterface for IID_IViewHelper, from C.
HRESULT QueryViewHelperFromC(IUnknown* object, IViewHelper** helper);

// IViewHelper::GetConnectedIDs through the C vtable macro.
HRESULT GetConnectedIDsFromC(IViewHelper* helper, LPWSTR adapter, ULONG* count, ULONG flags);

// IViewHelper::Release through the C vtable macro.
ULONG ReleaseViewHelperFromC(IViewHelper* helper);

#ifdef __cplusplus
}
#endif
