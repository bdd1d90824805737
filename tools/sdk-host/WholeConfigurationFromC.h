/* The whole-configuration calls, and the class created by the SDK's own name
   for it, made from C (WholeConfigurationFromC.c). */
#pragma once
#include "KelDuvexClass.h"

#ifdef __cplusplus
extern "C" {
#endif

HRESULT CreateCloneViewHelperFromC(IViewHelper** helper);
HRESULT CommitFromC(IViewHelper* helper);
HRESULT SetConfigurationFromC(IViewHelper* helper, IStream* configuration, ULONG* status);
HRESULT GetProceedOnNewConfigurationFromC(IViewHelper* helper);

#ifdef __cplusplus
}
#endif
