// The proxy object: the class, its operation wrapper, the routing of each
// call and the driver state query.
#include "proxy/CloneViewHelper.h"

#include <wrl/client.h>

#include <atomic>
#include <new>

#include "routing/DisplayDeviceInventory.h"
#include "proxy/DriverDisplayState.h"
#include "KelDuvex.h"
#include "routing/KernelDisplayThunks.h"
#include "lockcount/ModuleLockCount.h"
#include "platform/ProcAddress.h"
#include "platform/UniqueModule.h"
#include "routing/VendorTable.h"

class CloneViewHelper final : public IViewHelper {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;

    HRESULT STDMETHODCALLTYPE GetConnectedIDs(LPWSTR wszAdaptorName, ULONG* pulCount, ULONG* pulID,
                                              ULONG ulFlags) override;
    HRESULT STDMETHODCALLTYPE GetActiveTopology(LPWSTR wszAdaptorName, ULONG ulSourceID, ULONG* pulCount,
                                                ULONG* pulTargetID) override;
    HRESULT STDMETHODCALLTYPE SetActiveTopology(LPWSTR wszAdaptorName, ULONG ulSourceID, ULONG ulCount,
                                                ULONG* pulTargetID) override;
    HRESULT STDMETHODCALLTYPE Commit() override;
    HRESULT STDMETHODCALLTYPE SetConfiguration(IStream* pIStream, ULONG* pulStatus) override;
    HRESULT STDMETHODCALLTYPE GetProceedOnNewConfiguration() override;

private:
    friend HRESULT CreateCloneViewHelper(REFIID, void**);
    friend class VendorHelperBinding;

    CloneViewHelper() = default;
    ~CloneViewHelper() = default;
    void Destroy();

    // Each of the six operations is its argument tests, then one of these two
    // around its work: the operation's turn, the helpers bound and released,
    // and for an operation on one adapter the route to that adapter's helper.
    // work() answers the operation's HRESULT; work(record, helper) gets the
    // adapter's record and its vendor's helper.
    template <typename Work>
    HRESULT RunOperation(Work work);
    template <typename Work>
    HRESULT RunAdapterOperation(const WCHAR* wszAdaptorName, Work work);

    void BindVendorHelpers();
    void ReleaseVendorHelpers();
    void RefreshDevices();
    // Refreshes the devices and picks the bound helper of the named adapter's
    // row; a failure says why there is none.
    HRESULT RouteToAdapter(const WCHAR* wszAdaptorName, const DisplayDeviceRecord** record, IViewHelper** helper);
    template <typename Call>
    HRESULT CallHelpersInRowOrder(Call call);
    DriverDisplayState QueryDriverDisplayState();

    volatile LONG refCount = 0;
    UINT32 deviceCount = 0;
    UINT32 helpersBound = 0;
    Microsoft::WRL::ComPtr<IViewHelper> helpers[VendorCount];
    // Why each slot is empty while bound: what creating that row's helper gave.
    HRESULT helperResults[VendorCount] = {};
    DisplayDeviceRecord records[MaxDisplayDevices] = {};
    UniqueModule gdi32Module;
    OpenAdapterFromGdiDisplayNameFn pfnOpenAdapterFromGdiDisplayName = nullptr;
    EscapeFn pfnEscape = nullptr;
    CloseAdapterFn pfnCloseAdapter = nullptr;
    // The driver state query's open of the first device's adapter. It stays
    // with the object between queries: only its device name is written before
    // each open.
    D3DKMT_OPENADAPTERFROMGDIDISPLAYNAME openAdapter = {};
    DriverDisplayState lastDriverState = 0;
    // Held for each of the six operations: one object may be called from
    // several threads, and the operations share the fields above.
    SRWLOCK operationLock = SRWLOCK_INIT;
    // The thread that holds operationLock, 0 while none does. An SRWLOCK cannot
    // tell its holder from another thread, so a nested call on the holder's
    // thread would wait for itself; this id lets it be turned away instead.
    // Not thread_local: that storage is allocated per thread here, and the
    // runtime aborts when the allocation fails.
    std::atomic<DWORD> operationOwner{0};
};

namespace {
// Set on destruction: far from 0, so an AddRef/Release pair during teardown
// cannot bring the count to 0 a second time.
constexpr LONG DestroyedRefCount = static_cast<LONG>(0xC0000001);

constexpr UINT32 IntelRow = 1;

// One operation's turn at the object. Another thread's call waits for the lock;
// a call from the thread that already holds it (a vendor helper calling back,
// or a message pumped during its call) is refused at once, since waiting would
// never end. The owner id is only ever set to the current thread's id by the
// current thread, so reading it back equal to ours means we hold the lock.
class OperationTurn {
public:
    OperationTurn(SRWLOCK& held, std::atomic<DWORD>& heldBy) : lock(held), owner(heldBy) {
        DWORD self = GetCurrentThreadId();
        if (owner.load(std::memory_order_relaxed) == self) return;
        AcquireSRWLockExclusive(&lock);
        owner.store(self, std::memory_order_relaxed);
        taken = true;
    }
    ~OperationTurn() {
        if (!taken) return;
        owner.store(0, std::memory_order_relaxed);
        ReleaseSRWLockExclusive(&lock);
    }
    OperationTurn(const OperationTurn&) = delete;
    OperationTurn& operator=(const OperationTurn&) = delete;

    HRESULT Result() const { return taken ? S_OK : HRESULT_FROM_WIN32(ERROR_POSSIBLE_DEADLOCK); }

private:
    SRWLOCK& lock;
    std::atomic<DWORD>& owner;
    bool taken = false;
};

const char OpenAdapterName[] = "D3DKMTOpenAdapterFromGdiDisplayName";
const char EscapeName[] = "D3DKMTEscape";
const char CloseAdapterName[] = "D3DKMTCloseAdapter";

UniqueModule LoadGdi32() {
    return UniqueModule(LoadLibraryExA("gdi32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32));
}
}  // namespace

// Binds both vendor helpers for one operation and releases them on every way out.
class VendorHelperBinding {
public:
    explicit VendorHelperBinding(CloneViewHelper& bound) : helper(bound) { helper.BindVendorHelpers(); }
    ~VendorHelperBinding() { helper.ReleaseVendorHelpers(); }
    VendorHelperBinding(const VendorHelperBinding&) = delete;
    VendorHelperBinding& operator=(const VendorHelperBinding&) = delete;

private:
    CloneViewHelper& helper;
};

HRESULT CreateCloneViewHelper(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    auto* object = new (std::nothrow) CloneViewHelper();
    if (!object) return E_OUTOFMEMORY;
    // Not an error if it fails: the driver then reads as state 0.
    object->gdi32Module = LoadGdi32();
    IncrementLockCount();
    HRESULT hr = object->QueryInterface(riid, ppv);
    if (hr != S_OK) {
        object->Destroy();
        return hr;
    }
    return S_OK;
}

// The lock count drops last: once it is 0 the host may unload this DLL, so
// nothing of the object (nor its gdi32 load) may be left to do by then.
void CloneViewHelper::Destroy() {
    refCount = DestroyedRefCount;
    delete this;
    DecrementLockCount();
}

HRESULT STDMETHODCALLTYPE CloneViewHelper::QueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IViewHelper)) return E_NOINTERFACE;
    *ppv = static_cast<IViewHelper*>(this);
    AddRef();
    return S_OK;
}

ULONG STDMETHODCALLTYPE CloneViewHelper::AddRef() {
    return static_cast<ULONG>(InterlockedIncrement(&refCount));
}

ULONG STDMETHODCALLTYPE CloneViewHelper::Release() {
    LONG remaining = InterlockedDecrement(&refCount);
    if (remaining == 0) Destroy();
    return static_cast<ULONG>(remaining);
}

// CoCreateInstance's pointer is swapped for one from a second QueryInterface,
// so each slot holds exactly the reference the object asked for itself.
void CloneViewHelper::BindVendorHelpers() {
    if (helpersBound) return;
    for (UINT32 row = 0; row < VendorCount; ++row) {
        Microsoft::WRL::ComPtr<IViewHelper> created;
        HRESULT hr = CoCreateInstance(VendorTable[row].helperClsid, nullptr, CLSCTX_INPROC_SERVER, IID_IViewHelper,
                                      reinterpret_cast<void**>(created.GetAddressOf()));
        if (hr == S_OK && created) {
            hr = created->QueryInterface(IID_IViewHelper,
                                         reinterpret_cast<void**>(helpers[row].ReleaseAndGetAddressOf()));
            if (hr != S_OK) helpers[row].Reset();
        }
        // An empty slot must explain itself with a failure, never a success code.
        helperResults[row] = helpers[row] ? S_OK : (FAILED(hr) ? hr : E_NOINTERFACE);
    }
    helpersBound = 1;
}

void CloneViewHelper::ReleaseVendorHelpers() {
    for (UINT32 row = 0; row < VendorCount; ++row) {
        helpers[row].Reset();
        helperResults[row] = S_OK;
    }
    helpersBound = 0;
}

void CloneViewHelper::RefreshDevices() {
    deviceCount = EnumerateDisplayDevices(records);
}

HRESULT CloneViewHelper::RouteToAdapter(const WCHAR* wszAdaptorName, const DisplayDeviceRecord** record,
                                        IViewHelper** helper) {
    RefreshDevices();
    *record = FindAdapterRecord(records, deviceCount, wszAdaptorName);
    if (!*record) return E_INVALIDARG;
    UINT32 row = (*record)->vendorIndex;
    *helper = helpers[row].Get();
    return *helper ? S_OK : helperResults[row];
}

// Every operation's opening and closing, in this order: the turn (a nested
// call is answered 0x8007046B), then both helpers bound for the work and
// released after it on every way out.
template <typename Work>
HRESULT CloneViewHelper::RunOperation(Work work) {
    OperationTurn turn(operationLock, operationOwner);
    if (HRESULT hr = turn.Result(); FAILED(hr)) return hr;
    VendorHelperBinding binding(*this);
    return work();
}

// An operation on one adapter: the work gets the adapter's record and its
// vendor's bound helper, or never runs when there is none.
template <typename Work>
HRESULT CloneViewHelper::RunAdapterOperation(const WCHAR* wszAdaptorName, Work work) {
    return RunOperation([&] {
        const DisplayDeviceRecord* record;
        IViewHelper* helper;
        if (HRESULT hr = RouteToAdapter(wszAdaptorName, &record, &helper); FAILED(hr)) return hr;
        return work(*record, helper);
    });
}

HRESULT STDMETHODCALLTYPE CloneViewHelper::GetConnectedIDs(LPWSTR wszAdaptorName, ULONG* pulCount, ULONG* pulID,
                                                           ULONG ulFlags) {
    if (!pulCount || !wszAdaptorName) return E_POINTER;
    if (ulFlags != 0 && ulFlags != 1) return E_INVALIDARG;
    return RunAdapterOperation(wszAdaptorName, [&](const DisplayDeviceRecord&, IViewHelper* helper) {
        return helper->GetConnectedIDs(wszAdaptorName, pulCount, pulID, ulFlags);
    });
}

// For an Intel adapter the driver state can hide the topology: the count is
// zeroed after the helper answered, whatever it answered.
HRESULT STDMETHODCALLTYPE CloneViewHelper::GetActiveTopology(LPWSTR wszAdaptorName, ULONG ulSourceID, ULONG* pulCount,
                                                             ULONG* pulTargetID) {
    if (!pulCount || !wszAdaptorName) return E_POINTER;
    return RunAdapterOperation(wszAdaptorName, [&](const DisplayDeviceRecord& record, IViewHelper* helper) {
        HRESULT result = helper->GetActiveTopology(wszAdaptorName, ulSourceID, pulCount, pulTargetID);
        if (record.vendorIndex == IntelRow && QueryDriverDisplayState() == DriverStateIntelTopologyHidden) {
            *pulCount = 0;
        }
        return result;
    });
}

HRESULT STDMETHODCALLTYPE CloneViewHelper::SetActiveTopology(LPWSTR wszAdaptorName, ULONG ulSourceID, ULONG ulCount,
                                                             ULONG* pulTargetID) {
    if (!pulTargetID || !wszAdaptorName) return E_POINTER;
    return RunAdapterOperation(wszAdaptorName, [&](const DisplayDeviceRecord&, IViewHelper* helper) {
        return helper->SetActiveTopology(wszAdaptorName, ulSourceID, ulCount, pulTargetID);
    });
}

// Row 0 first; the first answer other than S_OK (S_FALSE too) ends the walk.
// A row whose helper was not created is skipped.
template <typename Call>
HRESULT CloneViewHelper::CallHelpersInRowOrder(Call call) {
    HRESULT result = S_OK;
    for (UINT32 row = 0; row < VendorCount; ++row) {
        IViewHelper* helper = helpers[row].Get();
        if (!helper) continue;
        result = call(helper);
        if (result != S_OK) break;
    }
    return result;
}

// Never fails: a driver that cannot be asked reads as state 0. The entry
// points are looked up at every query, so a gdi32 without them costs nothing
// more than the lookups.
DriverDisplayState CloneViewHelper::QueryDriverDisplayState() {
    DriverStateRequest request;
    BuildDriverStateRequest(request);
    HMODULE gdi32 = gdi32Module.Get();
    if (!gdi32) return 0;

    pfnOpenAdapterFromGdiDisplayName = ProcAddress<OpenAdapterFromGdiDisplayNameFn>(gdi32, OpenAdapterName);
    pfnEscape = ProcAddress<EscapeFn>(gdi32, EscapeName);
    pfnCloseAdapter = ProcAddress<CloseAdapterFn>(gdi32, CloseAdapterName);
    if (!pfnOpenAdapterFromGdiDisplayName || !pfnEscape || !pfnCloseAdapter) return 0;

    const DisplayDeviceRecord& first = records[0];
    WidenDeviceText(first.device.DeviceName, sizeof first.device.DeviceName, openAdapter.DeviceName,
                    ARRAYSIZE(openAdapter.DeviceName));
    if (pfnOpenAdapterFromGdiDisplayName(&openAdapter) < 0) return 0;

    D3DKMT_ESCAPE escape = {};
    escape.hAdapter = openAdapter.hAdapter;
    escape.hDevice = 0;
    escape.Type = D3DKMT_ESCAPE_DRIVERPRIVATE;
    escape.Flags = D3DKMT_ESCAPEFLAG_HARDWAREACCESS;
    escape.pPrivateDriverData = request.bytes;
    escape.PrivateDriverDataSize = DriverStateRequestSize;
    escape.hContext = 0;
    pfnEscape(&escape);

    D3DKMT_CLOSEADAPTER close = {openAdapter.hAdapter};
    pfnCloseAdapter(&close);
    return DriverStateAnswer(request);
}

HRESULT STDMETHODCALLTYPE CloneViewHelper::Commit() {
    return RunOperation([this] { return CallHelpersInRowOrder([](IViewHelper* helper) { return helper->Commit(); }); });
}

// Both helpers get the caller's two pointers as they are; the stream is not
// rewound between them and no reference to it is kept.
HRESULT STDMETHODCALLTYPE CloneViewHelper::SetConfiguration(IStream* pIStream, ULONG* pulStatus) {
    return RunOperation([&] {
        return CallHelpersInRowOrder(
            [pIStream, pulStatus](IViewHelper* helper) { return helper->SetConfiguration(pIStream, pulStatus); });
    });
}

// A change of driver state since this object last asked answers S_FALSE,
// whatever the helpers said; a new object compares with state 0.
HRESULT STDMETHODCALLTYPE CloneViewHelper::GetProceedOnNewConfiguration() {
    return RunOperation([this] {
        RefreshDevices();
        HRESULT result =
            CallHelpersInRowOrder([](IViewHelper* helper) { return helper->GetProceedOnNewConfiguration(); });
        DriverDisplayState state = QueryDriverDisplayState();
        if (state != lastDriverState) {
            lastDriverState = state;
            result = S_FALSE;
        }
        return result;
    });
}
