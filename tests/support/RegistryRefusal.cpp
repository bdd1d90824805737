// The refusing replacements of a module's registry imports and of the key
// deletions it looks up with GetProcAddress.
#include "tests/support/RegistryRefusal.h"

#include <cstring>
#include <utility>

#include "tests/support/ImportPatch.h"

namespace {
// The functions a refusal can hit, by index into the tables below.
enum Function {
    OpenKeyExA,
    OpenKeyExW,
    CreateKeyExA,
    SetValueExA,
    DeleteValueA,
    EnumKeyExA,
    QueryInfoKeyA,
    QueryValueExA,
    DeleteKeyExA,
    DeleteKeyA,
    NtDeleteKey,
    FunctionCount
};
// In the order of the enum, which supplies the index. These exact spellings are also what Install
// patches, LookUpRefusing compares with and Finish reports, so a new function needs its entry at
// the same place in both.
const char* const FunctionNames[FunctionCount] = {
    "RegOpenKeyExA",    "RegOpenKeyExW",    "RegCreateKeyExA", "RegSetValueExA", "RegDeleteValueA", "RegEnumKeyExA",
    "RegQueryInfoKeyA", "RegQueryValueExA", "RegDeleteKeyExA", "RegDeleteKeyA",  "NtDeleteKey",
};

// The id of the one thread whose calls are counted, or 0 for none, as no thread has the id 0.
volatile LONG CountingThread = 0;
volatile LONG Calls = 0;
// The number of the call to refuse, counted from 1 across all functions together. Calls is at
// least 1 when compared, so 0 refuses nothing and a run merely counts.
volatile LONG RefusingCall = 0;
// Plain, unlike the counters above, because ShouldRefuse changes it only on the counting thread.
LONG CallsOf[FunctionCount] = {};
bool Refused = false;
Function RefusedFunction = FunctionCount;

// Counts one call; true when it is the one to refuse.
bool ShouldRefuse(Function function) {
    // Calls from other threads go through uncounted, so background work cannot shift which call is
    // refused.
    if (static_cast<DWORD>(CountingThread) != GetCurrentThreadId()) return false;
    ++CallsOf[function];
    // Equality makes the refusal happen once. With RefusingCall at 3, the third call brings Calls
    // to 3 and is refused; the fourth brings it to 4 and goes through, so a test sees how the code
    // carries on after a single failure.
    if (InterlockedIncrement(&Calls) != RefusingCall) return false;
    Refused = true;
    RefusedFunction = function;
    return true;
}

// The slots' previous occupants (the registry, or another patch), and the
// deletions as GetProcAddress found them.
using OpenKeyExAFn = decltype(&RegOpenKeyExA);
using OpenKeyExWFn = decltype(&RegOpenKeyExW);
using CreateKeyExAFn = decltype(&RegCreateKeyExA);
using SetValueExAFn = decltype(&RegSetValueExA);
using DeleteValueAFn = decltype(&RegDeleteValueA);
using EnumKeyExAFn = decltype(&RegEnumKeyExA);
using QueryInfoKeyAFn = decltype(&RegQueryInfoKeyA);
using QueryValueExAFn = decltype(&RegQueryValueExA);
using DeleteKeyExAFn = LONG(WINAPI*)(HKEY, LPCSTR, REGSAM, DWORD);
using DeleteKeyAFn = decltype(&RegDeleteKeyA);
using NtDeleteKeyFn = LONG(NTAPI*)(HANDLE);
using GetProcAddressFn = decltype(&GetProcAddress);

// Filled by Install from the patched slots; the deletions can also be filled by LookUpRefusing.
// Uninstall leaves them set, so a deletion the module looked up earlier still passes its calls on.
OpenKeyExAFn realOpenKeyExA = nullptr;
OpenKeyExWFn realOpenKeyExW = nullptr;
CreateKeyExAFn realCreateKeyExA = nullptr;
SetValueExAFn realSetValueExA = nullptr;
DeleteValueAFn realDeleteValueA = nullptr;
EnumKeyExAFn realEnumKeyExA = nullptr;
QueryInfoKeyAFn realQueryInfoKeyA = nullptr;
QueryValueExAFn realQueryValueExA = nullptr;
DeleteKeyExAFn realDeleteKeyExA = nullptr;
DeleteKeyAFn realDeleteKeyA = nullptr;
NtDeleteKeyFn realNtDeleteKey = nullptr;
GetProcAddressFn realGetProcAddress = nullptr;

// A refused open or create hands back no key, as the registry's own refusal does.
void NoKey(PHKEY result) {
    if (result) *result = nullptr;
}

// Each replacement below has the same shape: it asks ShouldRefuse, which also counts the call, and
// then either fails without touching the registry or passes all arguments on unchanged.
LONG WINAPI RefuseOpenKeyExA(HKEY key, LPCSTR name, DWORD options, REGSAM access, PHKEY result) {
    // The comma runs NoKey first and returns the error code.
    if (ShouldRefuse(OpenKeyExA)) return NoKey(result), ERROR_ACCESS_DENIED;
    return realOpenKeyExA(key, name, options, access, result);
}
LONG WINAPI RefuseOpenKeyExW(HKEY key, LPCWSTR name, DWORD options, REGSAM access, PHKEY result) {
    if (ShouldRefuse(OpenKeyExW)) return NoKey(result), ERROR_ACCESS_DENIED;
    return realOpenKeyExW(key, name, options, access, result);
}
LONG WINAPI RefuseCreateKeyExA(HKEY key, LPCSTR name, DWORD reserved, LPSTR keyClass, DWORD options, REGSAM access,
                               LPSECURITY_ATTRIBUTES security, PHKEY result, LPDWORD disposition) {
    if (ShouldRefuse(CreateKeyExA)) return NoKey(result), ERROR_ACCESS_DENIED;
    return realCreateKeyExA(key, name, reserved, keyClass, options, access, security, result, disposition);
}
LONG WINAPI RefuseSetValueExA(HKEY key, LPCSTR name, DWORD reserved, DWORD type, const BYTE* data, DWORD size) {
    if (ShouldRefuse(SetValueExA)) return ERROR_ACCESS_DENIED;
    return realSetValueExA(key, name, reserved, type, data, size);
}
LONG WINAPI RefuseDeleteValueA(HKEY key, LPCSTR name) {
    if (ShouldRefuse(DeleteValueA)) return ERROR_ACCESS_DENIED;
    return realDeleteValueA(key, name);
}
LONG WINAPI RefuseEnumKeyExA(HKEY key, DWORD index, LPSTR name, LPDWORD length, LPDWORD reserved, LPSTR keyClass,
                             LPDWORD classLength, PFILETIME written) {
    if (ShouldRefuse(EnumKeyExA)) return ERROR_ACCESS_DENIED;
    return realEnumKeyExA(key, index, name, length, reserved, keyClass, classLength, written);
}
LONG WINAPI RefuseQueryInfoKeyA(HKEY key, LPSTR keyClass, LPDWORD classLength, LPDWORD reserved, LPDWORD subkeys,
                                LPDWORD maxSubkeyLength, LPDWORD maxClassLength, LPDWORD values,
                                LPDWORD maxValueNameLength, LPDWORD maxValueLength, LPDWORD securityLength,
                                PFILETIME written) {
    if (ShouldRefuse(QueryInfoKeyA)) return ERROR_ACCESS_DENIED;
    return realQueryInfoKeyA(key, keyClass, classLength, reserved, subkeys, maxSubkeyLength, maxClassLength, values,
                             maxValueNameLength, maxValueLength, securityLength, written);
}
LONG WINAPI RefuseQueryValueExA(HKEY key, LPCSTR name, LPDWORD reserved, LPDWORD type, LPBYTE data, LPDWORD size) {
    if (ShouldRefuse(QueryValueExA)) return ERROR_ACCESS_DENIED;
    return realQueryValueExA(key, name, reserved, type, data, size);
}
LONG WINAPI RefuseDeleteKeyExA(HKEY key, LPCSTR name, REGSAM view, DWORD reserved) {
    if (ShouldRefuse(DeleteKeyExA)) return ERROR_ACCESS_DENIED;
    return realDeleteKeyExA(key, name, view, reserved);
}
LONG WINAPI RefuseDeleteKeyA(HKEY key, LPCSTR name) {
    if (ShouldRefuse(DeleteKeyA)) return ERROR_ACCESS_DENIED;
    return realDeleteKeyA(key, name);
}

// The deletion of a key through its open handle answers in NTSTATUS.
constexpr LONG StatusAccessDenied = static_cast<LONG>(0xC0000022);
// Has no row in Imports: the module gets it only through LookUpRefusing.
LONG NTAPI RefuseNtDeleteKey(HANDLE key) {
    if (ShouldRefuse(NtDeleteKey)) return StatusAccessDenied;
    return realNtDeleteKey(key);
}

template <typename Fn>
FARPROC AsProc(Fn function) {
    // Goes through void* because a direct cast between unlike function pointer types can draw a
    // compiler warning.
    return reinterpret_cast<FARPROC>(reinterpret_cast<void*>(function));
}

// The lookup itself is never refused: only the deletion it finds is counted.
FARPROC WINAPI LookUpRefusing(HMODULE module, LPCSTR name) {
    // The real lookup runs first, so a function the system lacks stays missing and the module
    // takes its own fallback path. A pointer the module looked up before Install does not come
    // through here and is not counted.
    FARPROC found = realGetProcAddress(module, name);
    // An ordinal is passed as a small number in place of the name pointer, so strcmp must not read
    // it.
    if (found == nullptr || IS_INTRESOURCE(name)) return found;
    if (std::strcmp(name, FunctionNames[DeleteKeyExA]) == 0) {
        // The address is stored before the replacement is handed out, so the replacement has
        // somewhere to pass its first call.
        realDeleteKeyExA = reinterpret_cast<DeleteKeyExAFn>(reinterpret_cast<void*>(found));
        return AsProc(RefuseDeleteKeyExA);
    }
    if (std::strcmp(name, FunctionNames[DeleteKeyA]) == 0) {
        realDeleteKeyA = reinterpret_cast<DeleteKeyAFn>(reinterpret_cast<void*>(found));
        return AsProc(RefuseDeleteKeyA);
    }
    if (std::strcmp(name, FunctionNames[NtDeleteKey]) == 0) {
        realNtDeleteKey = reinterpret_cast<NtDeleteKeyFn>(reinterpret_cast<void*>(found));
        return AsProc(RefuseNtDeleteKey);
    }
    return found;
}

// One import to replace. `previous` points at the matching real pointer above, seen as a plain
// void*, so that one loop in Install can fill pointers of different function types.
struct Import {
    const char* dll;
    const char* function;
    void* replacement;
    void** previous;
};

#define IMPORT(dll, function, replacement, previous) \
    { dll, function, reinterpret_cast<void*>(replacement), reinterpret_cast<void**>(&(previous)) }
// The two deletions appear here for modules that import them directly, and in LookUpRefusing for
// modules that look them up at run time; both ways end in the same replacements.
const Import Imports[] = {
    IMPORT("advapi32.dll", FunctionNames[OpenKeyExA], RefuseOpenKeyExA, realOpenKeyExA),
    IMPORT("advapi32.dll", FunctionNames[OpenKeyExW], RefuseOpenKeyExW, realOpenKeyExW),
    IMPORT("advapi32.dll", FunctionNames[CreateKeyExA], RefuseCreateKeyExA, realCreateKeyExA),
    IMPORT("advapi32.dll", FunctionNames[SetValueExA], RefuseSetValueExA, realSetValueExA),
    IMPORT("advapi32.dll", FunctionNames[DeleteValueA], RefuseDeleteValueA, realDeleteValueA),
    IMPORT("advapi32.dll", FunctionNames[EnumKeyExA], RefuseEnumKeyExA, realEnumKeyExA),
    IMPORT("advapi32.dll", FunctionNames[QueryInfoKeyA], RefuseQueryInfoKeyA, realQueryInfoKeyA),
    IMPORT("advapi32.dll", FunctionNames[QueryValueExA], RefuseQueryValueExA, realQueryValueExA),
    IMPORT("advapi32.dll", FunctionNames[DeleteKeyExA], RefuseDeleteKeyExA, realDeleteKeyExA),
    IMPORT("advapi32.dll", FunctionNames[DeleteKeyA], RefuseDeleteKeyA, realDeleteKeyA),
    IMPORT("kernel32.dll", "GetProcAddress", LookUpRefusing, realGetProcAddress),
};
#undef IMPORT

// Made at the first call, and holds the applied patches by module until Uninstall asks for them
// back.
ModulePatches& Patches() {
    static ModulePatches patches;
    return patches;
}
}  // namespace

namespace RegistryRefusal {
std::vector<std::string> Install(HMODULE module) {
    std::vector<std::string> patched;
    for (const Import& import : Imports) {
        ImportPatch patch(module, import.dll, import.function, import.replacement);
        if (!patch.IsApplied()) continue;
        *import.previous = patch.Original();
        patched.push_back(patch.Name());
        Patches().Add(module, std::move(patch));
    }
    return Patches().InPlaceOf(module, patched, "the registry refusal");
}

bool ExpectInPlace(HMODULE module) {
    return ExpectPatchesInPlace("the registry refusal", Patches().NotInPlace(module));
}

void Uninstall(HMODULE module) {
    Patches().Restore(module);
}

// Takes the bare name, without the DLL prefix that Install's list carries, and compares case too.
// True for NtDeleteKey although Install never lists it, and false for GetProcAddress, which is
// watched but never refused.
bool Intercepts(const std::string& function) {
    for (const char* name : FunctionNames) {
        if (function == name) return true;
    }
    return false;
}

// Must be called on the thread that will do the work, as it is the caller's id that gets counted.
// To try each failure in turn, a test can run the same work with 1, 2, 3 and so on until a run
// reports no refusal.
void StartRefusing(LONG refusing) {
    InterlockedExchange(&Calls, 0);
    InterlockedExchange(&RefusingCall, refusing);
    for (LONG& count : CallsOf) count = 0;
    Refused = false;
    RefusedFunction = FunctionCount;
    // Set last, so that counting begins only when the counters and the record of the last refusal
    // are cleared.
    InterlockedExchange(&CountingThread, static_cast<LONG>(GetCurrentThreadId()));
}

Run Finish() {
    // Cleared first, so that no further call is counted while the results are gathered.
    InterlockedExchange(&CountingThread, 0);
    InterlockedExchange(&RefusingCall, 0);
    Run run;
    // Includes the refused call, so it equals the sum of the counts per function.
    run.calls = Calls;
    run.refused = Refused;
    // RefusedFunction is a valid index only after a refusal; until then it is FunctionCount, one
    // past the last name.
    if (Refused) run.refusedFunction = FunctionNames[RefusedFunction];
    for (int i = 0; i < FunctionCount; ++i) {
        // Functions that were not called get no entry at all rather than a 0.
        if (CallsOf[i]) run.callsOf[FunctionNames[i]] = CallsOf[i];
    }
    return run;
}
}  // namespace RegistryRefusal
