/* The whole-configuration calls of IViewHelper from C: the SDK header gives C
   its vtable structure and, with COBJMACROS, the IViewHelper_ call macros. */
#define COBJMACROS
#include "KelDuvex.h"

#include "WholeConfigurationFromC.h"

HRESULT CommitFromC(IViewHelper* helper) {
    return IViewHelper_Commit(helper);
}

HRESULT SetConfigurationFromC(IViewHelper* helper, IStream* configuration, ULONG* status) {
    return helper->lpVtbl->SetConfiguration(helper, configuration, status);
}

HRESULT GetProceedOnNewConfigurationFromC(IViewHelper* helper) {
    return IViewHelper_GetProceedOnNewConfiguration(helper);
}
