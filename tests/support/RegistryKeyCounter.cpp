// The counting replacements of a module's registry key imports.
#include "tests/support/RegistryKeyCounter.h"

#include "tests/support/ImportPatch.h"

namespace {
using OpenKeyFn = LONG(WINAPI*)(HKEY, LPCSTR, DWORD, REGSAM, PHKEY);
using CreateKeyFn = LONG(WINAPI*)(HKEY, LPCSTR, DWORD, LPSTR, DWORD, REGSAM, LPSECURITY_ATTRIBUTES, PHKEY, LPDWORD);
using CloseKeyFn = LONG(WINAPI*)(HKEY);

// Changed with interlocked operations, since the patched module may call from several threads at
// once.
volatile LONG opened = 0;
volatile LONG closed = 0;
// These start at the registry's own functions, so a replacement called before Install has stored
// the slot's original still reaches the registry.
OpenKeyFn realOpen = RegOpenKeyExA;
CreateKeyFn realCreate = RegCreateKeyExA;
CloseKeyFn realClose = RegCloseKey;

// Passes the call on first and counts only a success, since a failed open leaves no key to close.
LONG WINAPI CountedOpen(HKEY key, LPCSTR name, DWORD options, REGSAM access, PHKEY result) {
    LONG error = realOpen(key, name, options, access, result);
    if (error == ERROR_SUCCESS) InterlockedIncrement(&opened);
    return error;
}

// Counts a success whether the key was made new or existed before: either way the caller holds a
// handle to close.
LONG WINAPI CountedCreate(HKEY key, LPCSTR name, DWORD reserved, LPSTR keyClass, DWORD options, REGSAM access,
                          LPSECURITY_ATTRIBUTES security, PHKEY result, LPDWORD disposition) {
    LONG error = realCreate(key, name, reserved, keyClass, options, access, security, result, disposition);
    if (error == ERROR_SUCCESS) InterlockedIncrement(&opened);
    return error;
}

LONG WINAPI CountedClose(HKEY key) {
    LONG error = realClose(key);
    if (error == ERROR_SUCCESS) InterlockedIncrement(&closed);
    return error;
}

// One slot per function; a patch stays until the process ends.
ImportPatch patches[3];

// Assigning to the slot makes it the owner of the new patch. Null means that the patch was not
// applied, and the caller then leaves its pointer to the real function alone.
void* Patch(ImportPatch& slot, HMODULE module, const char* function, void* replacement) {
    slot = ImportPatch(module, "advapi32.dll", function, replacement);
    return slot.IsApplied() ? slot.Original() : nullptr;
}
}  // namespace

namespace RegistryKeyCounter {
bool Install(HMODULE module) {
    // The slots go back first: a patch made over our own would pass calls on
    // to itself, and putting the old one back after it would undo it.
    Uninstall();
    bool any = false;
    if (void* original = Patch(patches[0], module, "RegOpenKeyExA", reinterpret_cast<void*>(CountedOpen))) {
        realOpen = reinterpret_cast<OpenKeyFn>(original);
        any = true;
    }
    if (void* original = Patch(patches[1], module, "RegCreateKeyExA", reinterpret_cast<void*>(CountedCreate))) {
        realCreate = reinterpret_cast<CreateKeyFn>(original);
        any = true;
    }
    if (void* original = Patch(patches[2], module, "RegCloseKey", reinterpret_cast<void*>(CountedClose))) {
        realClose = reinterpret_cast<CloseKeyFn>(original);
        any = true;
    }
    return any && ExpectInPlace();
}

bool ExpectInPlace() {
    return ExpectPatchesInPlace("the registry key counter", NotInPlace({&patches[0], &patches[1], &patches[2]}));
}

// Leaves the counts as they are, so they can still be read after the module has been let go.
void Uninstall() {
    for (ImportPatch& patch : patches) patch.Restore();
    realOpen = RegOpenKeyExA;
    realCreate = RegCreateKeyExA;
    realClose = RegCloseKey;
}

// Call it before the workload and with no key open: a key opened before and closed after would
// count as closed only.
void Reset() {
    InterlockedExchange(&opened, 0);
    InterlockedExchange(&closed, 0);
}

LONG KeysOpened() {
    // Exchanging 0 for 0 changes nothing and returns the current value as an atomic read.
    return InterlockedCompareExchange(&opened, 0, 0);
}
LONG KeysClosed() {
    return InterlockedCompareExchange(&closed, 0, 0);
}
}  // namespace RegistryKeyCounter
