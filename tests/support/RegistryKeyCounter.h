// Counts the registry keys a module opens and closes through its own imports
// (RegOpenKeyExA and RegCreateKeyExA that succeed, RegCloseKey that succeeds),
// so a test can show that every key it opened is closed again.
#pragma once
#include <windows.h>

namespace RegistryKeyCounter {
// Patches the module's imports (of one module at a time: a module patched
// before is let go); the patches stay until Uninstall or the end of the
// process. False when the module imports none of the three functions, or
// (with a GoogleTest failure) when a slot does not hold its patch once the
// patches are made.
bool Install(HMODULE module);
// Whether the patches are made and every one still holds its slot: a count
// taken while one is out reads 0 = 0. False, with a GoogleTest failure naming
// the slots, when not.
bool ExpectInPlace();
// Restores the patched module's imports, for a module about to be freed.
void Uninstall();
void Reset();
LONG KeysOpened();
LONG KeysClosed();
}  // namespace RegistryKeyCounter
