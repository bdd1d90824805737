// OLE Automation as the type-library step of registration uses it: loaded
// from the system directory when the DLL first registers or unregisters, its
// functions looked up by name, so that a host that only creates and calls
// the class never loads it on the DLL's account. Once loaded it stays, for
// the life of the process, as a library the DLL imported would: loading and
// unloading it at each registration costs memory under Wine.
#pragma once
#include <windows.h>
#include <oleauto.h>

class OleAutomation {
public:
    // Loads the library and looks up every function below. Each failure to
    // load it or to find a function is the HRESULT of its error.
    [[nodiscard]] HRESULT Load();

    decltype(&LoadTypeLib) loadTypeLib = nullptr;
    decltype(&RegisterTypeLib) registerTypeLib = nullptr;
    decltype(&UnRegisterTypeLib) unregisterTypeLib = nullptr;
    decltype(&SysFreeString) freeString = nullptr;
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
