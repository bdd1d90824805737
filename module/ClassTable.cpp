// The class table: one row, for CloneViewHelper.
#include "ClassTable.h"

#include "CloneViewHelper.h"
#include "KelDuvex.h"
#include "ModuleState.h"

namespace {
HRESULT UpdateCloneViewHelperRegistry(BOOL doRegister) {
    return Module.RunRegistryScriptResource(RegistryScriptResourceId, doRegister);
}

// Aggregation is refused for every interface, and nothing is made.
HRESULT CreateCloneViewHelperInstance(IUnknown* pUnkOuter, REFIID riid, void** ppv) {
    if (!pUnkOuter) return CreateCloneViewHelper(nullptr, riid, ppv);
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    return CLASS_E_NOAGGREGATION;
}
}  // namespace

ClassTableEntry ClassTable[] = {
    {&CLSID_ViewHelper, UpdateCloneViewHelperRegistry, CreateClassFactory, CreateCloneViewHelperInstance, {nullptr}},
    {nullptr, nullptr, nullptr, nullptr, {nullptr}},
};
