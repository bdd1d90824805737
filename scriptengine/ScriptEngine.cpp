// The script engine object: its replacement map under mapLock, the run of a
// script over its root keys, and the entry points that run a script from a
// module resource or from a text, where the engine's out-of-memory condition
// becomes E_OUTOFMEMORY.
#include "scriptengine/ScriptEngine.h"

#include <cstring>

#include "scriptengine/AnsiText.h"
#include "platform/CriticalSectionGuard.h"
#include "scriptengine/Interpreter.h"
#include "scriptengine/RootKeys.h"
#include "scriptengine/ScriptParser.h"
#include "platform/StackOrHeapBuffer.h"
#include "platform/UniqueCoTaskMemText.h"
#include "platform/UniqueModule.h"
#include "platform/Win32Error.h"

namespace {

constexpr size_t ResourceCopyStackBytes = 1024;

// Undoes the root key's block that starts at `blockStart` by an unregister
// pass over it. The block's own failure is what the run reports; the pass's
// is dropped, unless memory ran out, which ends the run as always.
ScriptResult UndoBlock(ScriptEngine& engine, const char* blockStart, TokenBuffer& token, HKEY rootKey,
                       const ScriptResult& failure) {
    ScriptParser undo(engine, blockStart);
    ScriptResult undone = InterpretBlock(undo, token, rootKey, UnregisterMode, ParentKeyOpen);
    return undone.IsOutOfMemory() ? undone : failure;
}

// Interprets each root key's block of the expanded text; a block that fails
// in register mode is undone at once, earlier root keys staying registered.
// A block that ran out of memory is not undone: no other stage acts on the
// condition.
ScriptResult RunRootKeys(ScriptEngine& engine, const char* expanded, BOOL doRegister) {
    ScriptParser parser(engine, expanded);
    if (*parser.Position() == '\0') return ScriptResult(S_OK);
    TokenBuffer token;
    for (;;) {
        if (HRESULT hr = parser.ReadToken(token); FAILED(hr)) return ScriptResult(hr);
        HKEY rootKey = LookupRootKey(token);
        if (rootKey == nullptr) return ScriptResult(DISP_E_EXCEPTION);
        if (HRESULT hr = parser.ReadToken(token); FAILED(hr)) return ScriptResult(hr);
        if (token[0] != '{') return ScriptResult(DISP_E_EXCEPTION);

        const char* blockStart = parser.Position();
        ScriptResult result = InterpretBlock(parser, token, rootKey, doRegister, ParentKeyOpen);
        if (result.Failed()) {
            if (doRegister && !result.IsOutOfMemory()) return UndoBlock(engine, blockStart, token, rootKey, result);
            return result;
        }

        parser.SkipBlanks();
        if (*parser.Position() == '\0') return ScriptResult(S_OK);
    }
}

// Expands the text, then runs its root keys. The expanded text is gone when
// this returns, and with it what any parser over it pointed into.
ScriptResult RunScript(ScriptEngine& engine, const char* text, BOOL doRegister) {
    if (text == nullptr) return ScriptResult(E_POINTER);
    UniqueCoTaskMemText<char> expanded;
    ScriptParser parser(engine, text);
    if (ScriptResult result = parser.ExpandScriptText(expanded.Put()); result.Failed()) return result;
    return RunRootKeys(engine, expanded.Get(), doRegister);
}

}  // namespace

ScriptEngine::ScriptEngine() = default;

HRESULT ScriptEngine::MakeScriptEngine() {
    if (lockReady) return S_OK;
    if (!InitializeCriticalSectionAndSpinCount(&mapLock, 0)) return E_OUTOFMEMORY;
    lockReady = true;
    return S_OK;
}

HRESULT ScriptEngine::AddScriptReplacement(LPCOLESTR name, LPCOLESTR value) {
    if (name == nullptr || value == nullptr) return E_INVALIDARG;
    CriticalSectionGuard guard(MapLock());
    AnsiText ansiName;
    if (!ConvertToAnsi(name, ansiName)) return E_OUTOFMEMORY;
    return replacements.Add(ansiName.Get(), value).ToHResult();
}

HRESULT ScriptEngine::ClearScriptReplacements() {
    CriticalSectionGuard guard(MapLock());
    replacements.Clear();
    return S_OK;
}

LPCOLESTR ScriptEngine::LookupReplacement(const char* name) {
    CriticalSectionGuard guard(MapLock());
    return replacements.Lookup(name);
}

ScriptEngine::~ScriptEngine() {
    {
        CriticalSectionGuard guard(MapLock());
        replacements.Clear();
    }
    if (lockReady) {
        lockReady = false;
        DeleteCriticalSection(&mapLock);
    }
}

HRESULT ScriptEngine::RunResourceScript(LPCOLESTR moduleFileName, UINT resourceId, BOOL doRegister) {
    AnsiText fileName;
    if (!ConvertToAnsi(moduleFileName, fileName)) return E_OUTOFMEMORY;
    return RunResourceScriptAnsi(fileName.Get(), resourceId, doRegister);
}

HRESULT ScriptEngine::RunResourceScriptAnsi(const char* moduleFileName, UINT resourceId, BOOL doRegister) {
    UniqueModule module(LoadLibraryExA(moduleFileName, nullptr, LOAD_LIBRARY_AS_DATAFILE));
    if (!module) return HResultFromLastError();
    HRSRC resource = FindResourceA(module.Get(), MAKEINTRESOURCEA(static_cast<WORD>(resourceId)), "REGISTRY");
    if (resource == nullptr) return HResultFromLastError();
    HGLOBAL loaded = LoadResource(module.Get(), resource);
    const void* bytes = loaded != nullptr ? LockResource(loaded) : nullptr;
    if (bytes == nullptr) return HResultFromLastError();
    DWORD size = SizeofResource(module.Get(), resource);

    // The resource need not end in a NUL and may hold one; the copy ends
    // in one, so the text ends at the first.
    StackOrHeapBuffer<ResourceCopyStackBytes> copy;
    char* text = copy.Allocate(static_cast<size_t>(size) + 1);
    if (text == nullptr) return E_OUTOFMEMORY;
    memcpy(text, bytes, size);
    text[size] = '\0';

    return RunScript(*this, text, doRegister).ToHResult();
}

HRESULT ScriptEngine::RunScriptText(const char* text, BOOL doRegister) {
    return RunScript(*this, text, doRegister).ToHResult();
}
