// The object through which the library runs a registry script: its named
// replacements and the entry points that run a script. A plain class that
// lives for one script run on its maker's stack.
#pragma once
#include <windows.h>
#include <objbase.h>

#include "scriptengine/ReplacementMap.h"
#include "scriptengine/ScriptParser.h"

class ScriptEngine : public ReplacementSource {
public:
    ScriptEngine();
    ScriptEngine(const ScriptEngine&) = delete;
    ScriptEngine& operator=(const ScriptEngine&) = delete;

    // Creates mapLock; S_OK, or E_OUTOFMEMORY (then the object is not used).
    [[nodiscard]] HRESULT MakeScriptEngine();

    [[nodiscard]] HRESULT AddScriptReplacement(LPCOLESTR name, LPCOLESTR value);
    HRESULT ClearScriptReplacements();
    ~ScriptEngine() override;

    // The value that %name% expands to: the first entry of that name, case
    // ignored; null when there is none.
    [[nodiscard]] LPCOLESTR LookupReplacement(const char* name) override;

    // Runs resource `resourceId` of type "REGISTRY" of the module file, in
    // register or unregister mode. These two are where the engine's
    // out-of-memory condition becomes E_OUTOFMEMORY.
    [[nodiscard]] HRESULT RunResourceScript(LPCOLESTR moduleFileName, UINT resourceId, BOOL doRegister);
    // The same with the module file's name as the loader takes it, 8-bit text
    // in the thread's ANSI code page.
    [[nodiscard]] HRESULT RunResourceScriptAnsi(const char* moduleFileName, UINT resourceId, BOOL doRegister);
    // Runs an 8-bit NUL-terminated script text.
    [[nodiscard]] HRESULT RunScriptText(const char* text, BOOL doRegister);

private:
    // mapLock, or null when it was not made: teardown runs after a failed
    // MakeScriptEngine too.
    CRITICAL_SECTION* MapLock() { return lockReady ? &mapLock : nullptr; }

    ReplacementMap replacements;
    CRITICAL_SECTION mapLock;
    bool lockReady = false;
};
