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
};

// The patches an injector holds, each with the module it patched, so that
// one module's can be put back (Restore) or let go of once it is freed
// (Abandon) while the others stay.
class ModulePatches {
public:
    void Add(HMODULE module, ImportPatch patch) { patches.push_back({module, std::move(patch)}); }
    void Restore(HMODULE module) { Drop(module, false); }
    void Abandon(HMODULE module) { Drop(module, true); }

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

// Finds a module's import slot for dllName!functionName, or null.
void** FindImportSlot(HMODULE module, const char* dllName, const char* functionName);

// Every function the module imports by name, as "DLL.dll!function" with the
// DLL named as the module names it.
std::vector<std::string> ImportedFunctions(HMODULE module);
