/*
 * Points the predefined root keys of this process at scratch keys under HKCU\Software\KelFuzz, so
 * that registry calls made through those roots land there. Redirect must succeed first; after that
 * Reset rebuilds the starting tree under chosen roots and Snapshot records what is there. Both
 * choose roots by a bit mask in which bit i stands for Roots[i] and scratch[i], the same mask that
 * RootsNamedIn derives from a script's text. Names are compared in the folded form that
 * FoldRegistryName gives.
 */
#include "tests/fuzz/ScratchRegistry.h"

#include <vector>

namespace {
struct RootName {
    HKEY predefined;
    const char* label;  // also the scratch key's name
    const char* longName;
};
// The order fixes the mask bits: HKCR is 1, HKCU is 2 and HKU is 8.
const RootName Roots[ScratchRegistry::RootCount] = {
    {HKEY_CLASSES_ROOT, "HKCR", "HKEY_CLASSES_ROOT"},     {HKEY_CURRENT_USER, "HKCU", "HKEY_CURRENT_USER"},
    {HKEY_LOCAL_MACHINE, "HKLM", "HKEY_LOCAL_MACHINE"},   {HKEY_USERS, "HKU", "HKEY_USERS"},
    {HKEY_CURRENT_CONFIG, "HKCC", "HKEY_CURRENT_CONFIG"}, {HKEY_DYN_DATA, "HKDD", "HKEY_DYN_DATA"},
};

// The starting tree of every case, the same under each root: a key with a
// value, a key whose subkey no script names, protected names with content,
// and an empty key.
struct StartingKey {
    const char* path;
    const char* valueName;  // null: no named value
};
const StartingKey StartingTree[] = {
    {"Existing", "kept"},
    {"Shared\\Foreign", nullptr},
    {"CLSID\\{00000000-0000-0000-0000-00000000F00D}", "owner"},
    {"Software\\Vendor", "version"},
    {"Empty", nullptr},
};

LONG WriteStartingTree(HKEY root) {
    for (const StartingKey& start : StartingTree) {
        UniqueRegKey key;
        if (LONG error = key.Create(root, start.path, KEY_ALL_ACCESS)) return error;
        if (start.valueName) {
            static const char data[] = "before";
            // The size counts the terminating NUL, as REG_SZ data should: 7 bytes for "before".
            if (LONG error = RegSetValueExA(key.Get(), start.valueName, 0, REG_SZ, reinterpret_cast<const BYTE*>(data),
                                            sizeof data)) {
                return error;
            }
        }
    }
    return ERROR_SUCCESS;
}

// Records the key, then its values, then recurses into its subkeys. Map keys are folded while the
// stored text keeps the spelling found: HKCU\Shared is filed under HKCU\SHARED.
void SnapshotTree(HKEY key, const std::string& path, RegistrySnapshot& snapshot) {
    const std::string folded = FoldRegistryName(path);
    snapshot.keys.emplace(folded, path);
    std::vector<char> name(16384);
    for (DWORD index = 0;; ++index) {
        // Each call overwrites length with the size of the name it returned, so the full buffer
        // size must be set again every time.
        DWORD length = static_cast<DWORD>(name.size());
        if (RegEnumValueA(key, index, name.data(), &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) {
            break;
        }
        std::string valueName(name.data(), length);
        // A value is identified by its key's folded path and its own folded name; the default
        // value has an empty name.
        snapshot.values.emplace(std::make_pair(folded, FoldRegistryName(valueName)), path + " @ \"" + valueName + "\"");
    }
    std::vector<std::string> subkeys;
    for (DWORD index = 0;; ++index) {
        DWORD length = static_cast<DWORD>(name.size());
        if (RegEnumKeyExA(key, index, name.data(), &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) {
            break;
        }
        subkeys.emplace_back(name.data(), length);
    }
    for (const std::string& subkey : subkeys) {
        UniqueRegKey child;
        if (child.Open(key, subkey.c_str(), KEY_READ) != ERROR_SUCCESS) continue;
        SnapshotTree(child.Get(), path + "\\" + subkey, snapshot);
    }
}
}  // namespace

// Upper-cases in UTF-16, so that no byte of a multibyte ANSI character is changed on its own, and
// returns UTF-8. Backslashes pass through, so whole paths can be folded as well as single names.
// The empty name returns early because the conversion calls reject a length of 0.
std::string FoldRegistryName(const std::string& name) {
    if (name.empty()) return name;
    int units = MultiByteToWideChar(CP_ACP, 0, name.data(), static_cast<int>(name.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(units), L'\0');
    MultiByteToWideChar(CP_ACP, 0, name.data(), static_cast<int>(name.size()), wide.data(), units);
    CharUpperBuffW(wide.data(), static_cast<DWORD>(wide.size()));
    int bytes = WideCharToMultiByte(CP_UTF8, 0, wide.data(), units, nullptr, 0, nullptr, nullptr);
    std::string folded(static_cast<size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), units, folded.data(), bytes, nullptr, nullptr);
    return folded;
}

// Matches anywhere in the text, even inside a quoted value, so it may name too many roots, which
// only costs extra resetting. For example, "hkcr" and "HKEY_USERS" together give 1 | 8 = 9.
unsigned ScratchRegistry::RootsNamedIn(const std::string& text) {
    // Root names are ASCII, so upper-casing byte by byte is enough.
    std::string upper(text);
    for (char& c : upper) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    unsigned named = 0;
    for (unsigned i = 0; i < RootCount; ++i) {
        if (upper.find(Roots[i].label) != std::string::npos || upper.find(Roots[i].longName) != std::string::npos) {
            named |= 1u << i;
        }
    }
    return named;
}

// The redirections go before the owners close the keys they point at.
ScratchRegistry::~ScratchRegistry() {
    for (const RootName& root : Roots) RegOverridePredefKey(root.predefined, nullptr);
}

LONG ScratchRegistry::Redirect() {
    // This has to be opened before HKCU is redirected; from then on the scratch keys are reached
    // through this handle.
    if (LONG error = base.Create(HKEY_CURRENT_USER, "Software\\KelFuzz", KEY_ALL_ACCESS)) return error;
    for (unsigned i = 0; i < RootCount; ++i) {
        if (LONG error = EnsureRoot(i)) return error;
    }
    return ERROR_SUCCESS;
}

// A script may delete its root's scratch key itself (an empty key name opens
// the parent), which leaves the redirection on a deleted key: make it again.
LONG ScratchRegistry::EnsureRoot(unsigned index) {
    UniqueRegKey& key = scratch[index];
    if (key) {
        // A handle stays open after its key is deleted, so only a call on it shows whether the key
        // still exists.
        if (RegQueryInfoKeyA(key.Get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                             nullptr, nullptr) == ERROR_SUCCESS) {
            return ERROR_SUCCESS;
        }
        // The key is gone; closing what is left of it can only fail as well.
        static_cast<void>(key.Close());
    }
    // Created under base, not under a predefined root, since those may already be redirected.
    if (LONG error = key.Create(base.Get(), Roots[index].label, KEY_ALL_ACCESS)) return error;
    return RegOverridePredefKey(Roots[index].predefined, key.Get());
}

LONG ScratchRegistry::Reset(unsigned which) {
    for (unsigned i = 0; i < RootCount; ++i) {
        if (!(which & (1u << i))) continue;
        // Must come before the deletion, which needs a handle to a live key.
        if (LONG error = EnsureRoot(i)) return error;
        // With a null subkey this deletes the contents but keeps the key itself, so the
        // redirection stays valid.
        if (LONG error = RegDeleteTreeA(scratch[i].Get(), nullptr)) return error;
        if (LONG error = WriteStartingTree(scratch[i].Get())) return error;
    }
    return ERROR_SUCCESS;
}

RegistrySnapshot ScratchRegistry::Snapshot(unsigned which) const {
    RegistrySnapshot snapshot;
    for (unsigned i = 0; i < RootCount; ++i) {
        if (!(which & (1u << i))) continue;
        UniqueRegKey key;
        // Opened by name through base, so a root key that a script deleted simply adds nothing to
        // the snapshot.
        if (key.Open(base.Get(), Roots[i].label, KEY_READ) != ERROR_SUCCESS) continue;
        SnapshotTree(key.Get(), Roots[i].label, snapshot);
    }
    return snapshot;
}
