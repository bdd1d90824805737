// OLE Automation as the type-library step of registration uses it: loaded
// from the system directory for that step alone, its functions looked up by
// name, so that a host that only creates and calls the class never loads it
// on the DLL's account.
#pragma once
#include <windows.h>
#include <oleauto.h>

#include "UniqueModule.h"

class OleAutomation {
public:
    // Loads the library and looks up every function below. Each failure to
    // load it or to find a function is the HRESULT of its error.
    [[nodiscard]] HRESULT Load();

    decltype(&LoadTypeLib) loadTypeLib = nullptr;
    decltype(&RegisterTypeLib) registerTypeLib = nullptr;
    decltype(&UnRegisterTypeLib) unregisterTypeLib = nullptr;
    decltype(&SysFreeString) freeString = nullptr;

private:
    UniqueModule library;
};

// A BSTR that OLE Automation handed out, freed through the same library.
class AutomationString {
public:
    explicit AutomationString(const OleAutomation& automation) : ole(automation) {}
    ~AutomationString() { ole.freeString(text); }
    AutomationString(const AutomationString&) = delete;
    AutomationString& operator=(const AutomationString&) = delete;

    BSTR Get() const { return text; }
    BSTR* Put() { return &text; }

private:
    const OleAutomation& ole;
    BSTR text = nullptr;
};
