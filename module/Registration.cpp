// Self-registration entry points.
#include <windows.h>

#include "ModuleState.h"

// Registration arrives with the registry script engine and the resources.
HRESULT ModuleState::RunRegistryScriptResource(UINT /*resourceId*/, BOOL /*doRegister*/) {
    return E_NOTIMPL;
}

STDAPI DllRegisterServer() {
    return E_NOTIMPL;
}

STDAPI DllUnregisterServer() {
    return E_NOTIMPL;
}
