/* The contract header compiled as C: the identifiers and the C vtable of
   IViewHelper, for ClassObjectTests to compare with what C++ sees. */
/* The C client's call macros (IViewHelper_Release and the like). */
#define COBJMACROS
#include "tests/module/ContractFromC.h"

struct ContractIdentifiers ContractIdentifiersSeenFromC(void) {
    struct ContractIdentifiers seen = {&IID_IViewHelper, &CLSID_ViewHelper, &LIBID_KELDUVEXLib};
    return seen;
}

HRESULT QueryViewHelperFromC(IUnknown* object, IViewHelper** helper) {
    return IUnknown_QueryInterface(object, &IID_IViewHelper, (void**)helper);
}

HRESULT GetConnectedIDsFromC(IViewHelper* helper, LPWSTR adapter, ULONG* count, ULONG flags) {
    return IViewHelper_GetConnectedIDs(helper, adapter, count, NULL, flags);
}

ULONG ReleaseViewHelperFromC(IViewHelper* helper) {
    return IViewHelper_Release(helper);
}
