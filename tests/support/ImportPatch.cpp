// Finding and swapping a slot of a loaded module's import address table.
#include "tests/support/ImportPatch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <utility>

namespace {
// An HMODULE is the address at which the image is mapped, so a relative virtual address from the
// headers is a byte offset from it.
template <typename T>
T* AtRva(HMODULE module, DWORD rva) {
    return reinterpret_cast<T*>(reinterpret_cast<BYTE*>(module) + rva);
}

// The page holding the slot may be read-only, so it is made writable for the swap and then given
// back its old protection. The interlocked exchange means another thread calling through the slot
// sees either the old or the new pointer. On false the slot has not been changed.
bool WriteSlot(void** slot, void* value) {
    DWORD oldProtection;
    if (!VirtualProtect(slot, sizeof *slot, PAGE_READWRITE, &oldProtection)) return false;
    InterlockedExchangePointer(slot, value);
    DWORD ignored;
    VirtualProtect(slot, sizeof *slot, oldProtection, &ignored);
    return true;
}
}  // namespace

namespace {
// Calls visit(dllName, functionName, slot) for each function the module
// imports by name, until visit returns true.
template <typename Visit>
void VisitImports(HMODULE module, Visit visit) {
    auto* dos = reinterpret_cast<IMAGE_DOS_HEADER*>(module);
    // The null check comes first, so a null module visits nothing and is not dereferenced.
    if (!module || dos->e_magic != IMAGE_DOS_SIGNATURE) return;
    auto* nt = AtRva<IMAGE_NT_HEADERS>(module, dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& imports = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (!imports.VirtualAddress) return;
    // The descriptor array has no count; an entry whose Name is zero ends it.
    for (auto* descriptor = AtRva<IMAGE_IMPORT_DESCRIPTOR>(module, imports.VirtualAddress); descriptor->Name;
         ++descriptor) {
        const char* dllName = AtRva<char>(module, descriptor->Name);
        // The name table stays as linked; the address table holds the bound addresses.
        DWORD namesRva = descriptor->OriginalFirstThunk ? descriptor->OriginalFirstThunk : descriptor->FirstThunk;
        auto* names = AtRva<IMAGE_THUNK_DATA>(module, namesRva);
        auto* addresses = AtRva<IMAGE_THUNK_DATA>(module, descriptor->FirstThunk);
        // Both tables advance together, since entry i of one belongs to entry i of the other. The
        // skip for ordinals below still advances both.
        for (; names->u1.AddressOfData; ++names, ++addresses) {
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
            auto* byName = AtRva<IMAGE_IMPORT_BY_NAME>(module, static_cast<DWORD>(names->u1.AddressOfData));
            if (visit(dllName, reinterpret_cast<const char*>(byName->Name),
                      reinterpret_cast<void**>(&addresses->u1.Function))) {
                return;
            }
        }
    }
}
}  // namespace

// The function name must match in case, unlike the DLL name. Returning true ends the walk at the
// first match.
void** FindImportSlot(HMODULE module, const char* dllName, const char* functionName) {
    void** found = nullptr;
    VisitImports(module, [&](const char* dll, const char* function, void** slot) {
        if (lstrcmpiA(dll, dllName) != 0 || std::strcmp(function, functionName) != 0) return false;
        found = slot;
        return true;
    });
    return found;
}

std::vector<std::string> ImportedFunctions(HMODULE module) {
    std::vector<std::string> imported;
    // The visitor always returns false, so the walk runs through the whole import table.
    VisitImports(module, [&](const char* dll, const char* function, void**) {
        imported.push_back(std::string(dll) + "!" + function);
        return false;
    });
    return imported;
}

ImportPatch::ImportPatch(HMODULE module, const char* dllName, const char* functionName, void* replacement) {
    void** found = FindImportSlot(module, dllName, functionName);
    if (!found) return;
    void* previous = *found;
    if (!WriteSlot(found, replacement)) return;
    slot = found;
    original = previous;
    this->replacement = replacement;
    name = std::string(dllName) + "!" + functionName;
}

bool ImportPatch::IsInPlace() const {
    if (!slot) return false;
    // A plain read: an interlocked one would need the page writable, and
    // the import table is read-only between patches in some linkers' output.
    return *static_cast<void* volatile*>(slot) == replacement;
}

ImportPatch::~ImportPatch() {
    Restore();
}

ImportPatch::ImportPatch(ImportPatch&& other) noexcept
    : slot(std::exchange(other.slot, nullptr)),
      original(std::exchange(other.original, nullptr)),
      replacement(std::exchange(other.replacement, nullptr)),
      name(std::move(other.name)) {}

ImportPatch& ImportPatch::operator=(ImportPatch&& other) noexcept {
    if (this == &other) return *this;
    if (slot && other.slot == slot && other.original == replacement) {
        // A patch made over this one, of the same slot: putting this one's
        // original back first would undo the new patch, so the new one takes
        // over that original instead, and the slot is left as it is.
        other.original = original;
        slot = nullptr;
    }
    Restore();
    slot = std::exchange(other.slot, nullptr);
    original = std::exchange(other.original, nullptr);
    replacement = std::exchange(other.replacement, nullptr);
    name = std::move(other.name);
    return *this;
}

// Clearing both members makes a second call do nothing. The saved pointer is written whatever the
// slot holds by then, so two patches on one slot must be undone newest first.
void ImportPatch::Restore() {
    if (slot) WriteSlot(slot, original);
    slot = nullptr;
    original = nullptr;
}

std::vector<std::string> NotInPlace(const std::vector<const ImportPatch*>& patches) {
    std::vector<std::string> missing;
    bool any = false;
    for (const ImportPatch* patch : patches) {
        if (!patch->IsApplied()) continue;
        any = true;
        if (!patch->IsInPlace()) missing.push_back(patch->Name());
    }
    if (!any) missing.push_back("(no patch)");
    return missing;
}

std::vector<std::string> ModulePatches::NotInPlace(HMODULE module) const {
    std::vector<const ImportPatch*> ours;
    for (const Entry& entry : patches) {
        if (entry.module == module) ours.push_back(&entry.patch);
    }
    return ::NotInPlace(ours);
}

std::vector<std::string> ModulePatches::InPlaceOf(HMODULE module, std::vector<std::string> patched,
                                                  const char* injector) const {
    if (patched.empty()) return patched;
    const std::vector<std::string> missing = NotInPlace(module);
    if (ExpectPatchesInPlace(injector, missing)) return patched;
    patched.erase(std::remove_if(patched.begin(), patched.end(),
                                 [&](const std::string& name) {
                                     return std::find(missing.begin(), missing.end(), name) != missing.end();
                                 }),
                  patched.end());
    return patched;
}

bool ExpectPatchesInPlace(const char* injector, const std::vector<std::string>& notInPlace) {
    std::string names;
    for (const std::string& name : notInPlace) names += " " + name;
    EXPECT_TRUE(notInPlace.empty()) << injector << ": the import slots do not hold its patches:" << names;
    return notInPlace.empty();
}
