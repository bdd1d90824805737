// Counts the registry keys a module opens and closes through its own imports
// (RegOpenKeyExA and RegCreateKeyExA that succeed, RegCloseKey that succeeds),
// so a test can show that every key it opened is closed again.
#pragma once
#include <windows.h>

namespace RegistryKeyCounter {
// Patches the module's imports (of one module at a time); the patches stay
// until the process ends.
// False when the module imports none of the three functions.
bool Install(HMODULE module);
void Reset();
LONG KeysOpened();
LONG KeysClosed();
}  // namespace RegistryKeyCounter
