// The one ModuleState of the load, and its part in registration: running a
// registry script resource of the DLL through a script engine with the
// standard replacements.
#include "module/ModuleState.h"

#include "module/ModuleFileName.h"
#include "scriptengine/ScriptEngine.h"

ModuleState Module;

void ModuleState::Start(HMODULE instance) {
    moduleInstance = instance;
    classTable = ClassTable;
    vendorLibraries.Make();
    initialised = InitializeCriticalSectionAndSpinCount(&classObjectLock, 0) != FALSE;
}

// The cached class objects are released whether the DLL is freed or the
// process ends; the lock goes after them.
void ModuleState::Stop() {
    for (ClassTableEntry* row = classTable; row && row->classId; ++row) {
        if (IUnknown* cached = row->cachedClassObject.exchange(nullptr)) cached->Release();
    }
    if (initialised) {
        DeleteCriticalSection(&classObjectLock);
        initialised = false;
    }
}

namespace {
constexpr size_t EscapedModuleNameCapacity = 2 * MAX_PATH;

// The script language reads a doubled quote inside a quoted string as one, so
// doubling each quote lets the registry receive the file name exactly. Any name
// of fewer than MAX_PATH characters fits whole, even one made only of quotes.
void EscapeModuleName(const WCHAR* name, WCHAR (&escaped)[EscapedModuleNameCapacity]) {
    size_t written = 0;
    for (const WCHAR* unit = name; *unit && written < EscapedModuleNameCapacity - 1; ++unit) {
        if (*unit == L'\'' && written < EscapedModuleNameCapacity - 2) escaped[written++] = L'\'';
        escaped[written++] = *unit;
    }
    escaped[written] = L'\0';
}
}  // namespace

HRESULT ModuleState::AddStandardReplacements(ScriptEngine& engine) {
    return engine.AddScriptReplacement(L"APPID", L"");
}

HRESULT ModuleState::RunRegistryScriptResource(const ModuleFileName& path, UINT resourceId, BOOL doRegister) {
    ScriptEngine engine;
    HRESULT hr = engine.MakeScriptEngine();
    if (FAILED(hr)) return hr;
    hr = AddStandardReplacements(engine);
    if (FAILED(hr)) return hr;

    WCHAR escapedName[EscapedModuleNameCapacity];
    EscapeModuleName(path.wide, escapedName);
    hr = engine.AddScriptReplacement(L"Module", escapedName);
    if (FAILED(hr)) return hr;
    hr = engine.AddScriptReplacement(L"Module_Raw", escapedName);
    if (FAILED(hr)) return hr;

    // The engine loads the module itself, so it gets the name as the loader
    // takes it.
    return engine.RunResourceScriptAnsi(path.ansi, resourceId, doRegister);
}
