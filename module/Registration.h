// Self-registration: the DLL's own part (the class entries written by the
// registry script, and the type library) below the two exported entry points,
// which also have the vendor helper libraries register themselves.
#pragma once
#include <windows.h>

// Runs each class table row's registry updater in register mode, then
// registers the type library. A failed row skips the type library.
HRESULT RegisterClassesAndTypeLibrary();

// Runs each row's registry updater in unregister mode, then unregisters the
// type library under the identity that the library itself states.
HRESULT UnregisterClassesAndTypeLibrary();
