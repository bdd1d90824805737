/* KelDuvexClass.h: the CloneViewHelper class under the name the rest of the
   package uses. KelDuvex.h, generated from KelDuvex.idl, names the class after
   the type library's coclass, ViewHelper: CLSID_ViewHelper is the CLSID of
   CloneViewHelper, {5D1C7A20-3E84-4B6F-9A12-C47E0B93D6F1}. For C and C++. */
#ifndef KELDUVEXCLASS_H
#define KELDUVEXCLASS_H

#include "KelDuvex.h"

/* The same object as CLSID_ViewHelper (defined in KelDuvex_i.c), not a copy. */
#define CLSID_CloneViewHelper CLSID_ViewHelper

#endif
