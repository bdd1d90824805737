// The fuzzer's playground: every predefined root key a script may name is
// redirected, for this process, to a scratch key of its own under
// HKCU\Software\KelFuzz, so no mutated script can write or delete anything
// else, and the scratch tree can be reset and compared between cases.
#pragma once
#include <windows.h>

#include <map>
#include <string>
#include <utility>

#include "platform/UniqueRegKey.h"

// Keys and values of the scratch roots. Paths begin with the root's label
// ("HKCU\A\B"). Registry names are compared without regard to case, so the
// maps are keyed by a case-folded form and keep the name as written.
struct RegistrySnapshot {
    std::map<std::string, std::string> keys;
    // (folded key path, folded value name) -> "path @ "name"" as written.
    std::map<std::pair<std::string, std::string>, std::string> values;
};

// A registry name folded as the registry compares names: case ignored.
std::string FoldRegistryName(const std::string& name);

class ScratchRegistry {
public:
    // A bit per redirected root; HKEY_PERFORMANCE_DATA cannot be redirected,
    // and under Wine no key can be made beneath it, so no script writes there.
    static constexpr unsigned RootCount = 6;
    static constexpr unsigned AllRoots = (1u << RootCount) - 1;

    ScratchRegistry() = default;
    ScratchRegistry(const ScratchRegistry&) = delete;
    ScratchRegistry& operator=(const ScratchRegistry&) = delete;
    ~ScratchRegistry();

    // Creates the scratch roots and redirects the predefined keys to them.
    // Returns a Win32 error; 0 on success.
    LONG Redirect();
    // Empties the chosen scratch roots and writes their starting tree: keys
    // with values, keys with foreign subkeys, keys with protected names.
    LONG Reset(unsigned roots = AllRoots);
    RegistrySnapshot Snapshot(unsigned roots = AllRoots) const;

    // The roots whose names occur anywhere in the text, case ignored: a
    // script can reach no other. Registry calls are slow under Wine, so a
    // case resets and compares only these.
    static unsigned RootsNamedIn(const std::string& text);

private:
    LONG EnsureRoot(unsigned index);

    UniqueRegKey base;
    UniqueRegKey scratch[RootCount];
};
