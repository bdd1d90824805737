/* The whole-configuration calls, made from C (WholeConfigurationFromC.c). */
#pragma once
#include "KelDuvex.h"

#ifdef __cplusplus
extern "C" {
#endif

HRESULT CommitFromC(IViewHelper* helper);
HRESULT SetConfigurationFromC(IViewHelper* helper, IStream* configuration, ULONG* status);
HRESULT GetProceedOnNewConfigurationFromC(IViewHelper* helper);

#ifdef __cplusplus
}
#endif
