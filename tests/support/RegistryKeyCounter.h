// Counts the registry keys a module opens and closes through its own imports
// (RegOpenKeyExA and RegCreateKeyExA that succeed, RegCloseKey that succeeds),
// so a test can show that every key it opened is closed again.
#pragma once
#include <windows.h>

namespace RegistryKeyCounter {
// Patches the module's imports; the patches stay for the life of the process.
// False when the module imports none of the three functions.
bool Install(HMODULE module);
void Reset();
LONG KeysOpened();
LONG KeysClosed();
}  // namespace RegistryKeyCounter
