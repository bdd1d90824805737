// The table of root-key names and its lookup.
#include "scriptengine/RootKeys.h"

// Short and long names map to the same handles. RootKeyCount must match the rows: an extra row
// fails to compile, a missing one leaves a null name.
const RootKeyName RootKeyNames[RootKeyCount] = {
    {"HKCR", HKEY_CLASSES_ROOT},
    {"HKCU", HKEY_CURRENT_USER},
    {"HKLM", HKEY_LOCAL_MACHINE},
    {"HKU", HKEY_USERS},
    {"HKPD", HKEY_PERFORMANCE_DATA},
    {"HKDD", HKEY_DYN_DATA},
    {"HKCC", HKEY_CURRENT_CONFIG},
    {"HKEY_CLASSES_ROOT", HKEY_CLASSES_ROOT},
    {"HKEY_CURRENT_USER", HKEY_CURRENT_USER},
    {"HKEY_LOCAL_MACHINE", HKEY_LOCAL_MACHINE},
    {"HKEY_USERS", HKEY_USERS},
    {"HKEY_PERFORMANCE_DATA", HKEY_PERFORMANCE_DATA},
    {"HKEY_DYN_DATA", HKEY_DYN_DATA},
    {"HKEY_CURRENT_CONFIG", HKEY_CURRENT_CONFIG},
};

HKEY LookupRootKey(const char* name) {
    for (const RootKeyName& row : RootKeyNames) {
        // Whole names are compared, so "hklm" matches but "HKLM\Software" does not.
        if (lstrcmpiA(row.name, name) == 0) return row.key;
    }
    // RunRootKeys ends the run with DISP_E_EXCEPTION on null.
    return nullptr;
}
