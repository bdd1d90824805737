// The class table: one row, for CloneViewHelper.
#include "module/ClassTable.h"

#include "proxy/CloneViewHelper.h"
#include "KelDuvex.h"
#include "module/ModuleState.h"

namespace {
HRESULT UpdateCloneViewHelperRegistry(const ModuleFileName& path, BOOL doRegister) {
    return Module.RunRegistryScriptResource(path, RegistryScriptResourceId, doRegister);
}
}  // namespace

ClassTableEntry ClassTable[] = {
    {&CLSID_ViewHelper, UpdateCloneViewHelperRegistry, CreateClassFactory, CreateCloneViewHelper, {nullptr}},
    {nullptr, nullptr, nullptr, nullptr, {nullptr}},
};
