// A sample vendor helper: an in-process COM server whose IViewHelper object
// answers from a small topology of its own and obeys the control block of
// SampleControl.h. Built once per vendor; SAMPLE_VENDOR selects which.
#include <windows.h>
#include <unknwn.h>
#include <atomic>
#include <cwchar>
#include <new>

#include "hostplatform/CxxRuntimeReserve.h"
#include "KelDuvex.h"
#include "samples/SampleControl.h"
#include "platform/UniqueRegKey.h"
#include "routing/VendorClasses.h"
#include "platform/Win32Error.h"

#ifndef SAMPLE_VENDOR
#error "SAMPLE_VENDOR must name the vendor (0 maker, 1 Intel)"
#endif
// The broken helpers a support desk meets, built from the same source for
// the probe's tests: 0 none, 1 a crash in the class factory's
// CreateInstance, 2 a crash in DllGetClassObject, 3 a class object refused
// with E_OUTOFMEMORY.
#ifndef SAMPLE_FAULT
#define SAMPLE_FAULT 0
#endif

namespace {
constexpr int Fault = SAMPLE_FAULT;
// Builds an in-process COM server for one vendor, whose answers a test host can steer through a
// named shared memory block. DllMain maps that block before any export uses it, DllGetClassObject
// hands out a static factory, and the factory creates the helper objects. A helper method that
// belongs to IViewHelper itself first logs its call, then runs any scripted call back, and only
// then answers from the script or from the adapter table. The table is local to the process and
// guarded by TopologyLock, while log and counters live in the control block and change by
// interlocked operations.
constexpr SampleVendor Vendor = static_cast<SampleVendor>(SAMPLE_VENDOR);
constexpr const CLSID& HelperClsid = Vendor == SampleVendor::Maker ? CLSID_MakerViewHelper : CLSID_IntelViewHelper;
constexpr const char* HelperDescription = Vendor == SampleVendor::Maker ? "Maker sample view helper"
                                                                        : "Intel sample view helper";
// The IDs this build accepts and reports by itself run from TargetBase to TargetBase +
// SampleConnectedTargetCount - 1; scripted values are not held to that range.
constexpr ULONG TargetBase = SampleTargetBase[static_cast<UINT32>(Vendor)];

HMODULE ThisModule = nullptr;
HANDLE ControlSection = nullptr;
SampleControlBlock* Control = nullptr;
// Used when the section cannot be made, so that a call never finds no block.
SampleControlBlock PrivateControl;
HANDLE CallOrderSection = nullptr;
SampleCallOrder* CallOrder = nullptr;
std::atomic<LONG> LiveObjects{0};

// Opens or creates the named section and maps it for writing; null when
// either step fails.
template <class Block>
Block* MapSharedBlock(const wchar_t* name, HANDLE& section) {
    // INVALID_HANDLE_VALUE asks for memory backed by the paging file. When the name already
    // exists, the call opens that section, which is how several processes come to share one block.
    section = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, static_cast<DWORD>(sizeof(Block)),
                                 name);
    // If only the mapping fails, the section handle stays set, and UnmapSharedBlock closes it
    // later.
    return section ? static_cast<Block*>(MapViewOfFile(section, FILE_MAP_WRITE, 0, 0, 0)) : nullptr;
}

// Undoes MapSharedBlock, also after a partial failure. The fallback is a static object and not a
// mapped view, so it must not reach UnmapViewOfFile.
template <class Block>
void UnmapSharedBlock(Block*& view, const Block* fallback, HANDLE& section) {
    if (view && view != fallback) UnmapViewOfFile(view);
    if (section) CloseHandle(section);
    view = nullptr;
    section = nullptr;
}

void OpenControlBlock() {
    Control = MapSharedBlock<SampleControlBlock>(SampleControlName(Vendor), ControlSection);
    if (!Control) Control = &PrivateControl;
    // A new section is zero-filled; the first opener stamps it.
    Control->version = SampleControlVersion;
    // The exchange stores the magic only over a zero, so later openers leave it alone. It comes
    // after the version, so that whoever sees the magic finds the version in place.
    InterlockedCompareExchange(reinterpret_cast<volatile LONG*>(&Control->magic), static_cast<LONG>(SampleControlMagic),
                               0);
    // This name does not depend on the vendor, so the helpers of both vendors count their calls in
    // one common order. CallOrder may stay null, and its user checks for that.
    CallOrder = MapSharedBlock<SampleCallOrder>(SampleCallOrderName, CallOrderSection);
}

// Control is null afterwards, so no method or export that reads it may run after this.
void CloseControlBlock() {
    UnmapSharedBlock<SampleCallOrder>(CallOrder, nullptr, CallOrderSection);
    UnmapSharedBlock<SampleControlBlock>(Control, &PrivateControl, ControlSection);
}

UINT64 AsNumber(const void* pointer) {
    return reinterpret_cast<UINT64>(pointer);
}

// One log entry being written. The slot is taken with one interlocked add and
// the sequence is stored last, so a reader can tell a finished record from one
// being written.
struct LoggedCall {
    // The member order matters: number is declared before record because the slot is computed from
    // it. The mask wraps the index only if the capacity is a power of two. The first call gets
    // number 0 and slot 0.
    LoggedCall(SampleMethod method, const void* object)
        : number(InterlockedIncrement64(&Control->nextCall) - 1),
          record(Control->log[number & (SampleLogCapacity - 1)]) {
        InterlockedIncrement(&Control->callsByMethod[static_cast<UINT32>(method)]);
        // Zero marks the slot as unfinished while the fields of an earlier call are being
        // replaced.
        record.sequence = 0;
        record.method = static_cast<UINT32>(method);
        record.threadId = GetCurrentThreadId();
        record.processId = GetCurrentProcessId();
        record.sourceId = 0;
        record.flagsOrCount = 0;
        record.countIn = 0;
        record.object = AsNumber(object);
        record.adapterNamePointer = 0;
        record.countPointer = 0;
        record.idPointer = 0;
        record.streamPointer = 0;
        record.statusPointer = 0;
        record.adapterName[0] = 0;
        // The increment returns the new value, so real positions start at 1 and 0 means that no
        // common order was available.
        record.callOrder = CallOrder ? static_cast<UINT64>(InterlockedIncrement64(&CallOrder->callsSoFar)) : 0;
    }
    // Stores number + 1, so even call 0 leaves a nonzero sequence. Fields must be filled in before
    // this, since a reader takes the record as complete from here on.
    void Finish() { InterlockedExchange64(&record.sequence, number + 1); }

    LONG64 number;
    SampleCallRecord& record;
};

// Both pointers may be null; their numbers are logged all the same, so the log shows exactly what
// the caller passed.
void RecordAdapter(SampleCallRecord& record, const wchar_t* name, const ULONG* pulCount) {
    record.adapterNamePointer = AsNumber(name);
    record.countPointer = AsNumber(pulCount);
    // Read before the method writes its answer, so countIn keeps the caller's value.
    if (pulCount) record.countIn = *pulCount;
    if (name) {
        UINT32 i = 0;
        // The test on i + 1 keeps one place free for the terminator, so a long name is cut and
        // still ends properly.
        for (; i + 1 < SampleAdapterNameCapacity && name[i]; ++i) record.adapterName[i] = name[i];
        record.adapterName[i] = 0;
    }
}

// Returns a reference into the control block, not a copy, so a script changed by the host during a
// call back or a hold applies to the call still in progress.
const SampleMethodScript& ScriptOf(SampleMethod method) {
    return Control->scripts[static_cast<UINT32>(method)];
}

// The active targets of each adapter this process has been told about, as one
// bit per connected target for each source.
struct AdapterTopology {
    wchar_t name[SampleAdapterNameCapacity];
    // Bit t stands for target ID TargetBase + t; a mask of 0 means the source drives no target.
    UINT32 activeMask[SampleSourceCount];
};
constexpr UINT32 MaxAdapters = 16;
// Until told otherwise, source 0 shows TargetBase and source 1 shows TargetBase + 1.
constexpr UINT32 DefaultActiveMask[SampleSourceCount] = {1u << 0, 1u << 1};
// Entries are only ever added, and the first AdapterCount of them are valid. Both variables are
// read and written under TopologyLock.
AdapterTopology Adapters[MaxAdapters];
UINT32 AdapterCount = 0;
SRWLOCK TopologyLock = SRWLOCK_INIT;

// The caller must hold TopologyLock for as long as it uses the result. Names are compared with
// regard to case.
const AdapterTopology* FindAdapter(const wchar_t* name) {
    for (UINT32 i = 0; i < AdapterCount; ++i) {
        if (wcsncmp(Adapters[i].name, name, SampleAdapterNameCapacity) == 0) return &Adapters[i];
    }
    return nullptr;
}

// The source must be below SampleSourceCount, which is not checked here. Asking about an unknown
// adapter yields the defaults and takes no table entry.
UINT32 ActiveMask(const wchar_t* name, ULONG source) {
    AcquireSRWLockShared(&TopologyLock);
    const AdapterTopology* adapter = FindAdapter(name);
    UINT32 mask = adapter ? adapter->activeMask[source] : DefaultActiveMask[source];
    ReleaseSRWLockShared(&TopologyLock);
    return mask;
}

// Joins the masks of all sources, so a target shown by two sources counts once: 0b01 and 0b11 give
// 0b11.
UINT32 AnyActiveMask(const wchar_t* name) {
    UINT32 mask = 0;
    for (ULONG source = 0; source < SampleSourceCount; ++source) mask |= ActiveMask(name, source);
    return mask;
}

// Lookup and insertion happen under one exclusive lock, so two threads cannot add the same new
// adapter twice. A full table fails only for a name it does not hold yet.
HRESULT StoreActiveMask(const wchar_t* name, ULONG source, UINT32 mask) {
    HRESULT hr = S_OK;
    AcquireSRWLockExclusive(&TopologyLock);
    auto* adapter = const_cast<AdapterTopology*>(FindAdapter(name));
    if (!adapter && AdapterCount < MaxAdapters) {
        adapter = &Adapters[AdapterCount++];
        wcsncpy(adapter->name, name, SampleAdapterNameCapacity - 1);
        // wcsncpy adds no terminator when the name fills the space it was given.
        adapter->name[SampleAdapterNameCapacity - 1] = 0;
        // A new adapter starts with the defaults for every source, so setting one source does not
        // change what the others report.
        for (UINT32 s = 0; s < SampleSourceCount; ++s) adapter->activeMask[s] = DefaultActiveMask[s];
    }
    if (adapter) {
        adapter->activeMask[source] = mask;
    } else {
        hr = E_OUTOFMEMORY;
    }
    ReleaseSRWLockExclusive(&TopologyLock);
    return hr;
}

// Reports the targets of a mask as an ID list: the count alone when ids is
// null, otherwise up to *pulCount IDs with *pulCount set to how many.
void ReportTargets(UINT32 mask, ULONG* pulCount, ULONG* ids) {
    ULONG written = 0;
    for (UINT32 t = 0; t < SampleConnectedTargetCount; ++t) {
        if (!(mask & (1u << t))) continue;
        if (ids) {
            // *pulCount still holds the caller's capacity here, as it is overwritten only after
            // the loop. With mask 0b110 and room for one ID, TargetBase + 1 is written and the
            // count becomes 1; with null ids the count would be 2.
            if (written == *pulCount) break;
            ids[written] = TargetBase + t;
        }
        ++written;
    }
    *pulCount = written;
}

void ReportScriptedValues(const SampleMethodScript& script, ULONG* pulCount, ULONG* ids) {
    ULONG available = static_cast<ULONG>(script.valueCount);
    // The count comes from the control block, so it is capped to keep the loop below inside the
    // values array.
    if (available > SampleScriptValueCapacity) available = SampleScriptValueCapacity;
    if (!ids) {
        *pulCount = available;
        return;
    }
    // With 3 values available and room for 2, two are copied and the count becomes 2. A caller
    // that passed null ids is told 3.
    ULONG written = available < *pulCount ? available : *pulCount;
    for (ULONG i = 0; i < written; ++i) ids[i] = script.values[i];
    *pulCount = written;
}

// The call back scripted for `from`, with the arguments the script asks for;
// the nested call's own storage starts out as SampleCallBackUntouched.
void CallBack(IViewHelper* target, SampleMethod method, SampleCallBackScript& script) {
    auto arguments = static_cast<SampleCallBackArguments>(script.arguments);
    // NullPointers replaces the name, count and ID pointers together; the local storage still
    // exists and is reported back untouched.
    bool valid = arguments != SampleCallBackArguments::NullPointers;
    WCHAR* name = valid ? script.adapterName : nullptr;
    ULONG count = SampleCallBackUntouched;
    ULONG ids[SampleScriptValueCapacity];
    for (ULONG& id : ids) id = SampleCallBackUntouched;
    ULONG* countPointer = valid ? &count : nullptr;
    ULONG* idPointer = valid ? ids : nullptr;
    // Stays as the result when the method is None or has no case below.
    HRESULT hr = E_NOTIMPL;
    switch (method) {
    case SampleMethod::GetConnectedIDs:
        hr = target->GetConnectedIDs(name, countPointer, idPointer,
                                     arguments == SampleCallBackArguments::BadFlags ? 2 : 0);
        break;
    case SampleMethod::GetActiveTopology:
        hr = target->GetActiveTopology(name, 0, countPointer, idPointer);
        break;
    case SampleMethod::SetActiveTopology:
        // Asks for one target on source 0. The ID is set even if the pointer passed is null, so
        // firstIdAfter then shows TargetBase and not the untouched mark.
        ids[0] = TargetBase;
        hr = target->SetActiveTopology(name, 0, 1, idPointer);
        break;
    case SampleMethod::Commit:
        hr = target->Commit();
        break;
    case SampleMethod::SetConfiguration:
        // The count variable doubles as the status here, so countAfter reports the status that was
        // written.
        hr = target->SetConfiguration(nullptr, countPointer);
        break;
    case SampleMethod::GetProceedOnNewConfiguration:
        hr = target->GetProceedOnNewConfiguration();
        break;
    case SampleMethod::None:
        break;
    }
    script.countAfter = count;
    script.firstIdAfter = ids[0];
    script.result = hr;
    // Counted last, so that a host waiting for the count to change finds the three results already
    // stored.
    InterlockedIncrement(&script.calls);
}

// The methods call this after Finish, so the outer record is complete before a nested call takes
// its own log number. It runs on the caller's thread, and a hold therefore delays the caller's
// answer.
void RunCallBackScript(SampleMethod current) {
    SampleCallBackScript& script = Control->callBack;
    if (script.from != static_cast<LONG>(current)) return;
    // NOLINTNEXTLINE(performance-no-int-to-ptr): the shared block holds the host's pointer as a number.
    if (auto* target = reinterpret_cast<IViewHelper*>(script.target)) {
        // A target of zero skips the call, but the hold below still takes place.
        CallBack(target, static_cast<SampleMethod>(script.method), script);
    }
    if (script.holdMilliseconds > 0) {
        Sleep(static_cast<DWORD>(script.holdMilliseconds));
        InterlockedIncrement(&script.holdsEnded);
    }
}

// Arguments are logged before they are checked, so calls with null pointers appear in the log too.
// The object starts with no references and its creator must add the first.
class SampleViewHelper final : public IViewHelper {
public:
    SampleViewHelper() {
        LiveObjects.fetch_add(1);
        InterlockedIncrement(&Control->objectsCreated);
        InterlockedIncrement(&Control->objectsAlive);
    }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        // Only a failure code has an effect, and only for IID_IViewHelper; IUnknown can still be
        // obtained.
        if (IsEqualIID(riid, IID_IViewHelper) && FAILED(Control->queryInterfaceResult)) {
            return Control->queryInterfaceResult;
        }
        return FindInterface(riid, ppv);
    }

    // The factory's lookup, which the control block does not script.
    HRESULT FindInterface(REFIID riid, void** ppv) {
        if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IViewHelper)) return E_NOINTERFACE;
        AddRef();
        *ppv = static_cast<IViewHelper*>(this);
        return S_OK;
    }

    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&refCount)); }

    ULONG STDMETHODCALLTYPE Release() override {
        // The count is kept in a local because the object may be gone by the time it is returned.
        LONG remaining = InterlockedDecrement(&refCount);
        if (remaining == 0) delete this;
        return static_cast<ULONG>(remaining);
    }

    HRESULT STDMETHODCALLTYPE GetConnectedIDs(LPWSTR wszAdaptorName, ULONG* pulCount, ULONG* pulID,
                                              ULONG ulFlags) override {
        LoggedCall call(SampleMethod::GetConnectedIDs, this);
        RecordAdapter(call.record, wszAdaptorName, pulCount);
        call.record.idPointer = AsNumber(pulID);
        call.record.flagsOrCount = ulFlags;
        call.Finish();
        RunCallBackScript(SampleMethod::GetConnectedIDs);

        const SampleMethodScript& script = ScriptOf(SampleMethod::GetConnectedIDs);
        if (!wszAdaptorName || !pulCount) return E_POINTER;
        // Scripted values take precedence and are written even when the scripted result is a
        // failure. Without them, a failing result leaves the caller's count as it was.
        if (script.hasValues) {
            ReportScriptedValues(script, pulCount, pulID);
        } else if (SUCCEEDED(script.result)) {
            // One bit for each connected target: three targets would give (1 << 3) - 1 = 0b111.
            UINT32 all = (1u << SampleConnectedTargetCount) - 1;
            // Bit 0 of the flags limits the list to targets active on some source; other bits are
            // logged but otherwise ignored.
            ReportTargets((ulFlags & 1) ? AnyActiveMask(wszAdaptorName) : all, pulCount, pulID);
        }
        return script.result;
    }

    HRESULT STDMETHODCALLTYPE GetActiveTopology(LPWSTR wszAdaptorName, ULONG ulSourceID, ULONG* pulCount,
                                                ULONG* pulTargetID) override {
        LoggedCall call(SampleMethod::GetActiveTopology, this);
        RecordAdapter(call.record, wszAdaptorName, pulCount);
        call.record.sourceId = ulSourceID;
        call.record.idPointer = AsNumber(pulTargetID);
        call.Finish();
        RunCallBackScript(SampleMethod::GetActiveTopology);

        const SampleMethodScript& script = ScriptOf(SampleMethod::GetActiveTopology);
        if (!wszAdaptorName || !pulCount) return E_POINTER;
        // Scripted values are reported before the source is checked, so they answer for any source
        // ID.
        if (script.hasValues) {
            ReportScriptedValues(script, pulCount, pulTargetID);
        } else if (SUCCEEDED(script.result)) {
            if (ulSourceID >= SampleSourceCount) return E_INVALIDARG;
            ReportTargets(ActiveMask(wszAdaptorName, ulSourceID), pulCount, pulTargetID);
        }
        return script.result;
    }

    HRESULT STDMETHODCALLTYPE SetActiveTopology(LPWSTR wszAdaptorName, ULONG ulSourceID, ULONG ulCount,
                                                ULONG* pulTargetID) override {
        LoggedCall call(SampleMethod::SetActiveTopology, this);
        RecordAdapter(call.record, wszAdaptorName, nullptr);
        call.record.sourceId = ulSourceID;
        call.record.flagsOrCount = ulCount;
        call.record.idPointer = AsNumber(pulTargetID);
        call.Finish();
        RunCallBackScript(SampleMethod::SetActiveTopology);

        const SampleMethodScript& script = ScriptOf(SampleMethod::SetActiveTopology);
        // Here a scripted failure comes before the argument checks, whereas the two query methods
        // reject null pointers first.
        if (FAILED(script.result)) return script.result;
        if (!wszAdaptorName || (ulCount && !pulTargetID)) return E_POINTER;
        // A count of 0 is valid, even with a null list, and stores an empty mask that turns the
        // source off.
        if (ulSourceID >= SampleSourceCount || ulCount > SampleConnectedTargetCount) return E_INVALIDARG;
        UINT32 mask = 0;
        for (ULONG i = 0; i < ulCount; ++i) {
            ULONG target = pulTargetID[i] - TargetBase;
            // An ID below the base would wrap to a huge number in the subtraction, and is refused
            // by its own test. Nothing is stored until the whole list has passed, so one bad ID
            // leaves the topology as it was; a repeated ID just sets the same bit again.
            if (pulTargetID[i] < TargetBase || target >= SampleConnectedTargetCount) return E_INVALIDARG;
            mask |= 1u << target;
        }
        if (HRESULT hr = StoreActiveMask(wszAdaptorName, ulSourceID, mask); FAILED(hr)) return hr;
        return script.result;
    }

    HRESULT STDMETHODCALLTYPE Commit() override {
        LoggedCall(SampleMethod::Commit, this).Finish();
        RunCallBackScript(SampleMethod::Commit);
        // There is nothing to apply, since SetActiveTopology changes the table at once.
        return ScriptOf(SampleMethod::Commit).result;
    }

    HRESULT STDMETHODCALLTYPE SetConfiguration(IStream* pIStream, ULONG* pulStatus) override {
        LoggedCall call(SampleMethod::SetConfiguration, this);
        call.record.streamPointer = AsNumber(pIStream);
        call.record.statusPointer = AsNumber(pulStatus);
        call.Finish();
        RunCallBackScript(SampleMethod::SetConfiguration);

        const SampleMethodScript& script = ScriptOf(SampleMethod::SetConfiguration);
        // The stream is only logged, never read. The status is written whatever the result is, and
        // valueCount is not consulted for it.
        if (pulStatus) *pulStatus = script.hasValues ? script.values[0] : 0;
        return script.result;
    }

    HRESULT STDMETHODCALLTYPE GetProceedOnNewConfiguration() override {
        LoggedCall(SampleMethod::GetProceedOnNewConfiguration, this).Finish();
        RunCallBackScript(SampleMethod::GetProceedOnNewConfiguration);
        return ScriptOf(SampleMethod::GetProceedOnNewConfiguration).result;
    }

private:
    // Private, so that only Release can destroy the object.
    ~SampleViewHelper() {
        InterlockedDecrement(&Control->objectsAlive);
        // Goes last: at zero DllCanUnloadNow agrees to unloading, which unmaps the block used in
        // the line above.
        LiveObjects.fetch_sub(1);
    }

    volatile LONG refCount = 0;
};

// A write to the first page of the address space, which is never mapped:
// the access violation a broken helper gives its host, in every build (a
// null pointer would be the undefined-behaviour build's trap instead).
[[maybe_unused]] void CrashHere() {
    // NOLINTNEXTLINE(performance-no-int-to-ptr): an address no allocation can have is the point.
    static int* volatile nowhere = reinterpret_cast<int*>(sizeof(int));
    *nowhere = 1;
}

class SampleClassFactory final : public IClassFactory {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IClassFactory)) return E_NOINTERFACE;
        *ppv = static_cast<IClassFactory*>(this);
        return S_OK;
    }
    // The factory is a static object: its references do not keep the DLL loaded.
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }

    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        if (pUnkOuter) return CLASS_E_NOAGGREGATION;
        if constexpr (Fault == 1) CrashHere();
        if (FAILED(Control->createResult)) return Control->createResult;
        auto* helper = new (std::nothrow) SampleViewHelper();
        if (!helper) return E_OUTOFMEMORY;
        helper->AddRef();
        HRESULT hr = helper->FindInterface(riid, ppv);
        helper->Release();
        return hr;
    }

    // Locks and objects share one counter, so each lock must be matched by an unlock before the
    // DLL may unload.
    HRESULT STDMETHODCALLTYPE LockServer(BOOL fLock) override {
        if (fLock) {
            LiveObjects.fetch_add(1);
        } else {
            LiveObjects.fetch_sub(1);
        }
        return S_OK;
    }
};

SampleClassFactory ClassFactory;

// The text of a GUID has 38 characters with braces and hyphens, plus the terminator.
constexpr int GuidTextLength = 39;

void ClassKeyName(char (&name)[64], REFCLSID classId = HelperClsid) {
    wchar_t clsid[GuidTextLength];
    StringFromGUID2(classId, clsid, GuidTextLength);
    lstrcpyA(name, "CLSID\\");
    // Writes right behind the 6 characters of the prefix. The length of -1 converts the terminator
    // too, so 6 + 39 = 45 bytes of the 64 are used.
    WideCharToMultiByte(CP_ACP, 0, clsid, -1, name + 6, GuidTextLength, nullptr, nullptr);
}

// A null name sets the key's default value. The stored size includes the terminator, as REG_SZ
// data should.
LONG SetString(const UniqueRegKey& key, const char* name, const char* value) {
    return RegSetValueExA(key.Get(), name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value),
                          static_cast<DWORD>(lstrlenA(value) + 1));
}

HRESULT WriteRegistration() {
    char className[64];
    ClassKeyName(className);
    char path[MAX_PATH];
    DWORD length = GetModuleFileNameA(ThisModule, path, MAX_PATH);
    // A length equal to the buffer size means the path was cut, and a cut path must not be
    // registered.
    if (length == 0 || length == MAX_PATH) return E_FAIL;

    UniqueRegKey classKey;
    if (LONG err = classKey.Create(HKEY_CLASSES_ROOT, className, KEY_WRITE)) return HResultFromWin32(err);
    if (LONG err = SetString(classKey, nullptr, HelperDescription)) return HResultFromWin32(err);
    UniqueRegKey server;
    if (LONG err = server.Create(classKey.Get(), "InprocServer32", KEY_WRITE)) return HResultFromWin32(err);
    if (LONG err = SetString(server, nullptr, path)) return HResultFromWin32(err);
    // COM may then create and call the object directly in either kind of apartment, so its methods
    // must cope with several threads at once.
    if (LONG err = SetString(server, "ThreadingModel", "Both")) return HResultFromWin32(err);
    return S_OK;
}

// Keys that are already missing count as removed, so a second run succeeds too.
HRESULT RemoveRegistration() {
    char className[64];
    ClassKeyName(className);
    char serverName[96];
    lstrcpyA(serverName, className);
    lstrcatA(serverName, "\\InprocServer32");
    // A key with subkeys cannot be deleted, so the server key goes first.
    LONG err = RegDeleteKeyA(HKEY_CLASSES_ROOT, serverName);
    if (err != ERROR_SUCCESS && err != ERROR_FILE_NOT_FOUND) return HResultFromWin32(err);
    err = RegDeleteKeyA(HKEY_CLASSES_ROOT, className);
    if (err != ERROR_SUCCESS && err != ERROR_FILE_NOT_FOUND) return HResultFromWin32(err);
    return S_OK;
}
}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE hinstDLL, DWORD fdwReason, LPVOID lpvReserved) {
    if (fdwReason == DLL_PROCESS_ATTACH) {
        ThisModule = hinstDLL;
        DisableThreadLibraryCalls(hinstDLL);
        // The result needs no check: without a section, Control points to PrivateControl and
        // loading goes on.
        OpenControlBlock();
    } else if (fdwReason == DLL_PROCESS_DETACH) {
        CloseControlBlock();
        ReleaseCxxRuntimeReserve(lpvReserved);
    }
    return TRUE;
}

STDAPI DllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (!IsEqualCLSID(rclsid, HelperClsid)) return CLASS_E_CLASSNOTAVAILABLE;
    if constexpr (Fault == 2) CrashHere();
    if constexpr (Fault == 3) return E_OUTOFMEMORY;
    return ClassFactory.QueryInterface(riid, ppv);
}

STDAPI DllCanUnloadNow() {
    return LiveObjects.load() == 0 ? S_OK : S_FALSE;
}

// Whether the proxy's class key exists: the proxy registers its vendors
// before any entry of its own.
bool ProxyClassKeyExists() {
    char className[64];
    ClassKeyName(className, CLSID_ViewHelper);
    UniqueRegKey key;
    return key.Open(HKEY_CLASSES_ROOT, className, KEY_READ) == ERROR_SUCCESS;
}

STDAPI DllRegisterServer() {
    InterlockedIncrement(&Control->registerCalls);
    // Checked before this DLL writes its own keys, so the counter shows the order of the two
    // registrations.
    if (ProxyClassKeyExists()) InterlockedIncrement(&Control->registerCallsAfterProxyClass);
    return WriteRegistration();
}

STDAPI DllUnregisterServer() {
    // Counted before the attempt, so failed removals are included.
    InterlockedIncrement(&Control->unregisterCalls);
    return RemoveRegistration();
}
