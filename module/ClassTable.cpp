// The class table: one row, for CloneViewHelper.
#include "ClassTable.h"

#include "CloneViewHelper.h"
#include "KelDuvex.h"
#include "ModuleState.h"

namespace {
HRESULT UpdateCloneViewHelperRegistry(const ModuleFileName& path, BOOL doRegister) {
    return Module.RunRegistryScriptResource(path, RegistryScriptResourceId, doRegister);
}
}  // namespace

ClassTableEntry ClassTable[] = {
    {&CLSID_ViewHelper, UpdateCloneViewHelperRegistry, CreateClassFactory, CreateCloneViewHelper, {nullptr}},
    {nullptr, nullptr, nullptr, nullptr, {nullptr}},
};
