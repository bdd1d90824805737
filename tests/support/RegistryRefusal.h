// Makes one registry call of a module answer ERROR_ACCESS_DENIED, as a locked
// key, a user without rights or a full hive would: the module's imports of
// the advapi32 registry functions are patched (all but RegCloseKey, whose
// failure would leave the handle open), and so is its GetProcAddress, which
// hands out counting versions of the key deletions the module looks up at run
// time, ntdll's deletion through an open handle among them. Only calls made
// on the thread that started the run are counted, so a registration can walk
// its registry calls in turn as the allocation walk walks its allocations. A call that is not refused passes through.
#pragma once
#include <windows.h>

#include <map>
#include <string>
#include <vector>

namespace RegistryRefusal {
// Patches the module's registry imports and its GetProcAddress. Returns the
// imports patched ("advapi32.dll!RegOpenKeyExA", ...). The patches stay
// until Uninstall; install after any other patch of the same slots and
// uninstall before it goes, as each patch passes calls to the slot's
// previous occupant.
// A slot that does not hold its patch once all are made is left out of the
// list, with a GoogleTest failure naming it.
std::vector<std::string> Install(HMODULE module);
void Uninstall(HMODULE module);
// Whether the module has patches and every one still holds its slot; false,
// with a GoogleTest failure naming the slots, when not.
bool ExpectInPlace(HMODULE module);

// Whether the injector has a replacement for this advapi32 function.
bool Intercepts(const std::string& function);

// What one counted run saw.
struct Run {
    LONG calls = 0;
    // Whether the call to refuse was made, and which function it was.
    bool refused = false;
    std::string refusedFunction;
    // Calls per function, refused one included.
    std::map<std::string, LONG> callsOf;
};

// Counts the calling thread's registry calls from zero; call number `refusing`
// (from 1) answers ERROR_ACCESS_DENIED without reaching the registry. 0 refuses none.
void StartRefusing(LONG refusing);
Run Finish();
}  // namespace RegistryRefusal
