// The fake display system: the replacement imports and the script they follow.
#include "tests/support/FakeDisplaySystem.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>

#include "tests/support/ImportPatch.h"

namespace {
// The script the fakes follow and the record of what they were asked, shared by all threads under
// lock. Install writes gdi32 and patches without the lock, so it has to finish before other
// threads call into the patched module. canUnloadNow is atomic because FakeFreeLibrary reads it
// without holding the lock.
struct State {
    std::mutex lock;
    std::vector<FakeDevice> devices;
    FakeDriverScript driver;
    FakeDisplayRecord record;
    // The output buffers of enumeration calls now in progress, one entry per call.
    std::vector<void*> buffersInFlight;
    bool real = false;
    HMODULE gdi32 = nullptr;
    std::atomic<HRESULT(STDAPICALLTYPE*)()> canUnloadNow{nullptr};
    std::vector<ImportPatch> patches;
};

State& Fake() {
    static State state;
    return state;
}

using EnumDisplayDevicesFn = BOOL(WINAPI*)(LPCSTR, DWORD, PDISPLAY_DEVICEA, DWORD);
using GetProcAddressFn = FARPROC(WINAPI*)(HMODULE, LPCSTR);
using LoadLibraryExFn = HMODULE(WINAPI*)(LPCSTR, HANDLE, DWORD);
using LoadLibraryFn = HMODULE(WINAPI*)(LPCSTR);
using FreeLibraryFn = BOOL(WINAPI*)(HMODULE);

EnumDisplayDevicesFn RealEnumDisplayDevices = EnumDisplayDevicesA;
GetProcAddressFn RealGetProcAddress = GetProcAddress;
LoadLibraryExFn RealLoadLibraryEx = LoadLibraryExA;
LoadLibraryFn RealLoadLibrary = LoadLibraryA;
FreeLibraryFn RealFreeLibrary = FreeLibrary;

// Cuts text that is too long: a field of 32 bytes keeps at most 31 characters.
void CopyField(char* field, size_t size, const std::string& text) {
    std::memset(field, 0, size);
    // NOLINTNEXTLINE(bugprone-not-null-terminated-result): zeroed above, the last byte stays NUL.
    std::memcpy(field, text.data(), std::min(text.size(), size - 1));
}

// Takes the lock itself, and std::mutex is not recursive, so the caller must not hold it. An index
// past the last device returns false and leaves the buffer alone, which is how a walk over the
// devices finds its end.
bool FillDevice(DWORD index, PDISPLAY_DEVICEA device) {
    std::lock_guard<std::mutex> guard(Fake().lock);
    if (index >= Fake().devices.size()) return false;
    const FakeDevice& fake = Fake().devices[index];
    CopyField(device->DeviceName, sizeof device->DeviceName, fake.deviceName);
    CopyField(device->DeviceString, sizeof device->DeviceString, "Fake display adapter");
    device->StateFlags = DISPLAY_DEVICE_ATTACHED_TO_DESKTOP;
    CopyField(device->DeviceID, sizeof device->DeviceID, fake.deviceId);
    CopyField(device->DeviceKey, sizeof device->DeviceKey, fake.deviceKey);
    return true;
}

// Works in two locked steps with the lock free in between, so that calls from several threads can
// really overlap and FillDevice can take the lock.
BOOL WINAPI FakeEnumDisplayDevices(LPCSTR parent, DWORD index, PDISPLAY_DEVICEA device, DWORD flags) {
    State& fake = Fake();
    {
        std::lock_guard<std::mutex> guard(fake.lock);
        FakeDisplayRecord& record = fake.record;
        ++record.enumerationCalls;
        record.highestIndexAsked = std::max(record.highestIndexAsked, static_cast<LONG>(index));
        // An irregular call is only counted; it is still answered like any other.
        if (parent || flags || !device || device->cb != sizeof(DISPLAY_DEVICEA)) ++record.irregularEnumerationCalls;
        auto& inFlight = fake.buffersInFlight;
        // The same buffer already in the list means two calls are writing to it at once.
        if (std::find(inFlight.begin(), inFlight.end(), device) != inFlight.end()) {
            ++record.overlappingEnumerationCalls;
        }
        inFlight.push_back(device);
    }
    // A moment inside the call makes overlapping callers likely to be seen.
    SwitchToThread();
    BOOL result = fake.real ? RealEnumDisplayDevices(parent, index, device, flags) : FillDevice(index, device);
    std::lock_guard<std::mutex> guard(fake.lock);
    auto& inFlight = fake.buffersInFlight;
    // Finds an entry in any case, because this call added one above. With two calls on one buffer
    // there are two equal entries, and each call removes one.
    inFlight.erase(std::find(inFlight.begin(), inFlight.end(), device));
    return result;
}

NTSTATUS_VALUE APIENTRY FakeOpenAdapter(D3DKMT_OPENADAPTERFROMGDIDISPLAYNAME* open) {
    std::lock_guard<std::mutex> guard(Fake().lock);
    FakeDisplayRecord& record = Fake().record;
    // Counted and copied before any refusal, so the record also shows opens that failed.
    ++record.opens;
    std::memcpy(record.openedName, open->DeviceName, sizeof record.openedName);
    // Like the system: a name that names nothing opens nothing.
    if (open->DeviceName[0] == 0) return static_cast<NTSTATUS_VALUE>(0xC000000D);
    // Negative NTSTATUS values are failures, and the adapter handle is then left unset. A script
    // value of zero or more opens the adapter and returns 0.
    if (Fake().driver.openStatus < 0) return Fake().driver.openStatus;
    open->hAdapter = Fake().driver.adapterHandle;
    return 0;
}

NTSTATUS_VALUE APIENTRY FakeEscape(const D3DKMT_ESCAPE* escape) {
    std::lock_guard<std::mutex> guard(Fake().lock);
    FakeDisplayRecord& record = Fake().record;
    const FakeDriverScript& driver = Fake().driver;
    ++record.escapes;
    // This copies the structure only; its data pointer still leads to the caller's buffer, which
    // is why the bytes are saved separately below.
    record.escape = *escape;
    auto* block = static_cast<BYTE*>(escape->pPrivateDriverData);
    if (block) {
        // Saved before the answer is written, so the record holds what the caller sent. The
        // smaller of the two sizes keeps the copy inside both buffers.
        std::memcpy(record.escapeBlock, block,
                    std::min<size_t>(escape->PrivateDriverDataSize, sizeof record.escapeBlock));
        // The answer fills bytes 228 to 231, so a block needs at least 232 bytes to receive it.
        // Whether it is written does not depend on the status returned below.
        if (driver.writesAnswer && escape->PrivateDriverDataSize >= 232) std::memcpy(block + 228, &driver.state, 4);
    }
    return driver.escapeStatus;
}

NTSTATUS_VALUE APIENTRY FakeCloseAdapter(const D3DKMT_CLOSEADAPTER* close) {
    std::lock_guard<std::mutex> guard(Fake().lock);
    ++Fake().record.closes;
    Fake().record.closedAdapter = close->hAdapter;
    return 0;
}

struct ThunkFake {
    const char* name;
    void* fake;
};
// These functions are fetched by name at run time, so they are replaced through FakeGetProcAddress
// and not by import patches.
const ThunkFake ThunkFakes[] = {
    {"D3DKMTOpenAdapterFromGdiDisplayName", reinterpret_cast<void*>(FakeOpenAdapter)},
    {"D3DKMTEscape", reinterpret_cast<void*>(FakeEscape)},
    {"D3DKMTCloseAdapter", reinterpret_cast<void*>(FakeCloseAdapter)},
};

FARPROC WINAPI FakeGetProcAddress(HMODULE module, LPCSTR name) {
    // The name may be an ordinal in pointer form, which strcmp must not read as a string.
    if (IS_INTRESOURCE(name)) return RealGetProcAddress(module, name);
    for (const ThunkFake& thunk : ThunkFakes) {
        if (std::strcmp(name, thunk.name) != 0) continue;
        std::lock_guard<std::mutex> guard(Fake().lock);
        ++Fake().record.entryPointLookups;
        if (module != Fake().gdi32) ++Fake().record.foreignModuleLookups;
        // Checked after the counting, so lookups are recorded in real mode too. The caller then
        // holds the system's functions, and its opens, escapes and closes no longer reach the
        // record.
        if (Fake().real) return RealGetProcAddress(module, name);
        const char* missing = Fake().driver.missingEntryPoint;
        if (missing && std::strcmp(missing, name) == 0) return nullptr;
        return reinterpret_cast<FARPROC>(thunk.fake);
    }
    return RealGetProcAddress(module, name);
}

// Compares only what follows the last backslash, without regard to case, so a full path to
// GDI32.DLL matches as well as a bare gdi32.
bool IsGdi32(LPCSTR name) {
    if (!name) return false;
    const char* file = std::strrchr(name, '\\');
    return lstrcmpiA(file ? file + 1 : name, "gdi32.dll") == 0 || lstrcmpiA(file ? file + 1 : name, "gdi32") == 0;
}

HMODULE WINAPI FakeLoadLibraryEx(LPCSTR name, HANDLE file, DWORD flags) {
    if (IsGdi32(name)) {
        std::lock_guard<std::mutex> guard(Fake().lock);
        // The lock is given up before the real load, because loading can run a DLL's entry code,
        // which must be free to call the fakes.
        ++Fake().record.gdi32Loads;
        Fake().record.gdi32LoadFlags = flags;
    }
    return RealLoadLibraryEx(name, file, flags);
}

HMODULE WINAPI FakeLoadLibrary(LPCSTR name) {
    if (IsGdi32(name)) {
        std::lock_guard<std::mutex> guard(Fake().lock);
        // LoadLibraryA has no flags, so gdi32LoadFlags keeps what the last LoadLibraryExA call
        // left.
        ++Fake().record.gdi32Loads;
    }
    return RealLoadLibrary(name);
}

BOOL WINAPI FakeFreeLibrary(HMODULE module) {
    // gdi32 is null if the DLL was not loaded at Install; the first test keeps a null module from
    // matching it.
    if (module && module == Fake().gdi32) {
        auto canUnloadNow = Fake().canUnloadNow.load();
        // Asked before the library is really freed, and without the lock, since the function may
        // itself call the fakes. E_PENDING records that no function was set.
        HRESULT answer = canUnloadNow ? canUnloadNow() : E_PENDING;
        std::lock_guard<std::mutex> guard(Fake().lock);
        ++Fake().record.gdi32Frees;
        Fake().record.canUnloadNowAtGdi32Free = answer;
    }
    return RealFreeLibrary(module);
}

// An import to replace. Install reports failure only for a missing required one; the two loaders
// are optional, as a module may import just one of them.
struct Redirect {
    const char* dll;
    const char* function;
    void* fake;
    bool required;
};
}  // namespace

namespace FakeDisplaySystem {
bool Install(HMODULE module) {
    State& fake = Fake();
    fake.gdi32 = GetModuleHandleA("gdi32.dll");
    const Redirect redirects[] = {
        {"user32.dll", "EnumDisplayDevicesA", reinterpret_cast<void*>(FakeEnumDisplayDevices), true},
        {"kernel32.dll", "GetProcAddress", reinterpret_cast<void*>(FakeGetProcAddress), true},
        {"kernel32.dll", "FreeLibrary", reinterpret_cast<void*>(FakeFreeLibrary), true},
        {"kernel32.dll", "LoadLibraryExA", reinterpret_cast<void*>(FakeLoadLibraryEx), false},
        {"kernel32.dll", "LoadLibraryA", reinterpret_cast<void*>(FakeLoadLibrary), false},
    };
    bool complete = true;
    for (const Redirect& redirect : redirects) {
        ImportPatch patch(module, redirect.dll, redirect.function, redirect.fake);
        if (!patch.IsApplied()) {
            complete = complete && !redirect.required;
            continue;
        }
        fake.patches.push_back(std::move(patch));
    }
    return ExpectInPlace() && complete;
}

bool ExpectInPlace() {
    std::vector<const ImportPatch*> patches;
    for (const ImportPatch& patch : Fake().patches) patches.push_back(&patch);
    return ExpectPatchesInPlace("the fake display system", NotInPlace(patches));
}

// Leaves the patches, gdi32 and the function set by AskAtGdi32Free in place. buffersInFlight stays
// too, because a call still in progress will look for its entry.
void Reset() {
    std::lock_guard<std::mutex> guard(Fake().lock);
    Fake().devices.clear();
    Fake().driver = FakeDriverScript{};
    Fake().record = FakeDisplayRecord{};
    Fake().real = false;
}

void SetDevices(std::vector<FakeDevice> devices) {
    std::lock_guard<std::mutex> guard(Fake().lock);
    Fake().devices = std::move(devices);
}

void SetDriver(const FakeDriverScript& script) {
    std::lock_guard<std::mutex> guard(Fake().lock);
    Fake().driver = script;
}

// The function is called on whichever thread frees gdi32. It survives Reset, so it has to stay
// callable until it is replaced or set to null.
void AskAtGdi32Free(HRESULT(STDAPICALLTYPE* canUnloadNow)()) {
    Fake().canUnloadNow = canUnloadNow;
}

// Affects later calls and lookups only: an entry point the module has already fetched stays the
// fake or real one it was.
void UseRealSystem(bool real) {
    std::lock_guard<std::mutex> guard(Fake().lock);
    Fake().real = real;
}

// Returns a copy made under the lock, so a test can read it while other threads go on calling the
// fakes.
FakeDisplayRecord Record() {
    std::lock_guard<std::mutex> guard(Fake().lock);
    return Fake().record;
}
}  // namespace FakeDisplaySystem
