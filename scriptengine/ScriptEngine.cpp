// The script engine object: its replacement map under mapLock, and the entry
// points that run a script from a module resource or from a text, where the
// engine's out-of-memory condition becomes E_OUTOFMEMORY.
#include "ScriptEngine.h"

#include <cstring>
#include <new>

#include "AnsiText.h"
#include "ScriptParser.h"
#include "StackOrHeapBuffer.h"
#include "UniqueModule.h"
#include "Win32Error.h"

namespace {

constexpr size_t ResourceCopyStackBytes = 1024;

}  // namespace

// Holds mapLock for a scope, when the lock exists: the destructor also runs
// after MakeScriptEngine failed.
class ScriptEngine::MapLockGuard {
public:
    explicit MapLockGuard(ScriptEngine& engine) : owner(engine.lockReady ? &engine.mapLock : nullptr) {
        if (owner != nullptr) EnterCriticalSection(owner);
    }
    MapLockGuard(const MapLockGuard&) = delete;
    MapLockGuard& operator=(const MapLockGuard&) = delete;
    ~MapLockGuard() { if (owner != nullptr) LeaveCriticalSection(owner); }

private:
    CRITICAL_SECTION* owner;
};

ScriptEngine::ScriptEngine() = default;

HRESULT ScriptEngine::MakeScriptEngine() {
    if (lockReady) return S_OK;
    if (!InitializeCriticalSectionAndSpinCount(&mapLock, 0)) return E_OUTOFMEMORY;
    lockReady = true;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE ScriptEngine::QueryInterface(REFIID, void** ppv) {
    if (ppv != nullptr) *ppv = nullptr;
    return E_NOTIMPL;
}

ULONG STDMETHODCALLTYPE ScriptEngine::AddRef() { return 1; }

ULONG STDMETHODCALLTYPE ScriptEngine::Release() { return 0; }

HRESULT ScriptEngine::AddScriptReplacement(LPCOLESTR name, LPCOLESTR value) {
    if (name == nullptr || value == nullptr) return E_INVALIDARG;
    MapLockGuard guard(*this);
    AnsiText ansiName;
    if (!ConvertToAnsi(name, ansiName)) return E_OUTOFMEMORY;
    try {
        replacements.Add(ansiName.Get(), value);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

HRESULT ScriptEngine::ClearScriptReplacements() {
    MapLockGuard guard(*this);
    replacements.Clear();
    return S_OK;
}

LPCOLESTR ScriptEngine::LookupReplacement(const char* name) {
    MapLockGuard guard(*this);
    return replacements.Lookup(name);
}

ScriptEngine::~ScriptEngine() {
    {
        MapLockGuard guard(*this);
        replacements.Clear();
    }
    if (lockReady) {
        lockReady = false;
        DeleteCriticalSection(&mapLock);
    }
}

HRESULT ScriptEngine::RunResourceScript(LPCOLESTR moduleFileName, UINT resourceId, BOOL doRegister) {
    try {
        AnsiText type;
        AnsiText fileName;
        if (!ConvertToAnsi(L"REGISTRY", type) || !ConvertToAnsi(moduleFileName, fileName)) return E_OUTOFMEMORY;

        UniqueModule module(LoadLibraryExA(fileName.Get(), nullptr, LOAD_LIBRARY_AS_DATAFILE));
        if (!module) return HResultFromLastError();
        HRSRC resource = FindResourceA(module.Get(), MAKEINTRESOURCEA(static_cast<WORD>(resourceId)), type.Get());
        if (resource == nullptr) return HResultFromLastError();
        HGLOBAL loaded = LoadResource(module.Get(), resource);
        const void* bytes = loaded != nullptr ? LockResource(loaded) : nullptr;
        if (bytes == nullptr) return HResultFromLastError();
        DWORD size = SizeofResource(module.Get(), resource);

        // The resource need not end in a NUL and may hold one; the copy ends
        // in one, so the text ends at the first.
        StackOrHeapBuffer<ResourceCopyStackBytes> copy;
        char* text = copy.Allocate(static_cast<size_t>(size) + 1);
        memcpy(text, bytes, size);
        text[size] = '\0';

        ScriptParser parser(*this, text);
        return parser.RunScriptText(doRegister);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

HRESULT ScriptEngine::RunScriptText(const char* text, BOOL doRegister) {
    try {
        ScriptParser parser(*this, text);
        return parser.RunScriptText(doRegister);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}
