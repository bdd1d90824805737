// CloneViewHelper: the proxy object that routes each IViewHelper call to the
// vendor helper that owns the named display adapter, and asks the display
// driver for the state that changes two of the answers.
#pragma once
#include <windows.h>
#include <unknwn.h>
#include <wrl/client.h>

#include <atomic>

#include "DisplayDeviceInventory.h"
#include "DriverDisplayState.h"
#include "KelDuvex.h"
#include "KernelDisplayThunks.h"
#include "UniqueModule.h"
#include "VendorTable.h"

// Makes a new CloneViewHelper and returns its interface riid. The class factory
// refuses aggregation itself, so pUnkOuter is always null here.
HRESULT CreateCloneViewHelper(IUnknown* pUnkOuter, REFIID riid, void** ppv);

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
    friend HRESULT CreateCloneViewHelper(IUnknown*, REFIID, void**);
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
