// Redirects one imported function of a loaded module by swapping its slot in
// the module's import address table; the slot is restored when the patch goes.
// Only calls made by that module through its imports are affected.
#pragma once
#include <windows.h>

#include <string>
#include <vector>

class ImportPatch {
public:
    ImportPatch() = default;
    // dllName is compared without regard to case ("kernel32.dll" finds
    // "KERNEL32.dll"); functionName must be imported by name.
    ImportPatch(HMODULE module, const char* dllName, const char* functionName, void* replacement);
    ~ImportPatch();
    ImportPatch(ImportPatch&& other) noexcept;
    ImportPatch& operator=(ImportPatch&& other) noexcept;
    ImportPatch(const ImportPatch&) = delete;
    ImportPatch& operator=(const ImportPatch&) = delete;

    // False when the module does not import the function.
    bool IsApplied() const { return slot != nullptr; }
    // Whether the slot still holds the replacement: false for a patch that
    // was never applied, and for one that something else wrote over or put
    // back since.
    bool IsInPlace() const;
    // "DLL.dll!function", for messages.
    const std::string& Name() const { return name; }
    // What the slot held before: the function to pass calls on to.
    void* Original() const { return original; }
    template <typename Fn>
    Fn OriginalAs() const {
        return reinterpret_cast<Fn>(original);
    }

    void Restore();
    // Lets go of the slot without writing it: for a module already freed,
    // whose import table is no longer there.
    void Abandon() {
        slot = nullptr;
        original = nullptr;
    }

private:
    void** slot = nullptr;
    void* original = nullptr;
    void* replacement = nullptr;
    std::string name;
};

// The patches an injector holds, each with the module it patched, so that
// one module's can be put back (Restore) or let go of once it is freed
// (Abandon) while the others stay.
class ModulePatches {
public:
    void Add(HMODULE module, ImportPatch patch) { patches.push_back({module, std::move(patch)}); }
    void Restore(HMODULE module) { Drop(module, false); }
    void Abandon(HMODULE module) { Drop(module, true); }
    // NotInPlace (below) of the module's patches.
    std::vector<std::string> NotInPlace(HMODULE module) const;
    // An injector's list of what it patched in the module, less the patches
    // that do not hold their slots (which ExpectPatchesInPlace names).
    std::vector<std::string> InPlaceOf(HMODULE module, std::vector<std::string> patched, const char* injector) const;

private:
    struct Entry {
        HMODULE module;
        ImportPatch patch;
    };
    void Drop(HMODULE module, bool abandon) {
        for (auto it = patches.begin(); it != patches.end();) {
            if (it->module != module) {
                ++it;
                continue;
            }
            if (abandon) it->patch.Abandon();
            it = patches.erase(it);
        }
    }
    std::vector<Entry> patches;
};

// The names of the applied patches whose slots no longer hold them, and
// "(no patch)" when none of them was applied at all.
std::vector<std::string> NotInPlace(const std::vector<const ImportPatch*>& patches);

// An injector's check, after it has installed its patches (or at any time
// later), that each of them holds its slot: a GoogleTest failure naming the
// injector and every patch that does not, and false then.
bool ExpectPatchesInPlace(const char* injector, const std::vector<std::string>& notInPlace);

// Finds a module's import slot for dllName!functionName, or null.
void** FindImportSlot(HMODULE module, const char* dllName, const char* functionName);

// Every function the module imports by name, as "DLL.dll!function" with the
// DLL named as the module names it.
std::vector<std::string> ImportedFunctions(HMODULE module);
