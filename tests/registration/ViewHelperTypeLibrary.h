// What the DLL's type library must say about IViewHelper, checked the same way
// on the library loaded from the file and on the one found by registration.
#pragma once
#include <windows.h>
#include <oaidl.h>

// GoogleTest failures for every difference: flags, base interface, the six
// methods with their names, member IDs, parameters and directions.
void ExpectViewHelperInterface(ITypeLib* library);
