/* The whole-configuration calls of IViewHelper from C: the SDK header gives C
   its vtable structure and, with COBJMACROS, the IViewHelper_ call macros;
   KelDuvexClass.h the class's CLSID under the name CLSID_CloneViewHelper. */
#define COBJMACROS
#include "KelDuvexClass.h"

#include "WholeConfigurationFromC.h"

HRESULT CreateCloneViewHelperFromC(IViewHelper** helper) {
    return CoCreateInstance(&CLSID_CloneViewHelper, NULL, CLSCTX_INPROC_SERVER, &IID_IViewHelper, (void**)helper);
}

HRESULT CommitFromC(IViewHelper* helper) {
    return IViewHelper_Commit(helper);
}

HRESULT SetConfigurationFromC(IViewHelper* helper, IStream* configuration, ULONG* status) {
    return helper->lpVtbl->SetConfiguration(helper, configuration, status);
}

HRESULT GetProceedOnNewConfigurationFromC(IViewHelper* helper) {
    return IViewHelper_GetProceedOnNewConfiguration(helper);
}
