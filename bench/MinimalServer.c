/* The benchmark's reference for loading: a minimal in-process server of the
   same class, written in C, that does the work one GetConnectedIDs requires
   and nothing more (both vendor helpers made and released, the devices
   enumerated, the adapter's row found by its device key, one call). It links
   no runtime beyond the system's and imports no OLE Automation. The row
   prefixes and classes are those of routing's VendorTable. */
#define COBJMACROS
#include <windows.h>
#include <objbase.h>
#include <string.h>

#include "KelDuvex.h"

/* Serves one class through hand-written vtables: DllGetClassObject hands out a static factory,
   whose CreateInstance allocates a counted Helper. Each GetConnectedIDs call makes both vendor
   helpers anew, finds the row of the adapter, forwards the call to that row's helper and releases
   both. Nothing is cached between calls, so each one bears the full cost. The remaining operations
   of the interface answer E_NOTIMPL. */
static const CLSID MakerHelper = {0xA7F3D180, 0x2C4B, 0x4E96, {0xB5, 0xD8, 0x19, 0xE6, 0xC0, 0xF2, 0xA4, 0x73}};
static const CLSID IntelHelper = {0x6C4BE3D5, 0x831A, 0x42ED, {0xAA, 0x62, 0x2A, 0xEB, 0x34, 0xC8, 0xCB, 0xA4}};
static const char IntelPrefix[] = "PCI\\VEN_8086";

typedef struct {
    /* Must stay the first member: the methods cast the interface pointer straight to Helper, and
       HelperRelease frees the block through it. */
    IViewHelper iface;
    LONG refs;
} Helper;

static HRESULT STDMETHODCALLTYPE HelperQueryInterface(IViewHelper* This, REFIID riid, void** ppv) {
    if (!IsEqualIID(riid, &IID_IUnknown) && !IsEqualIID(riid, &IID_IViewHelper)) {
        *ppv = NULL;
        return E_NOINTERFACE;
    }
    *ppv = This;
    /* This reference belongs to the caller, who has to release it. */
    IViewHelper_AddRef(This);
    return S_OK;
}

static ULONG STDMETHODCALLTYPE HelperAddRef(IViewHelper* This) {
    return (ULONG)InterlockedIncrement(&((Helper*)This)->refs);
}

static ULONG STDMETHODCALLTYPE HelperRelease(IViewHelper* This) {
    /* The count is kept in a local, since the object may be gone by the time it is returned. */
    LONG refs = InterlockedDecrement(&((Helper*)This)->refs);
    if (refs == 0) CoTaskMemFree(This);
    return (ULONG)refs;
}

static HRESULT STDMETHODCALLTYPE HelperGetConnectedIDs(IViewHelper* This, LPWSTR adapter, ULONG* count, ULONG* ids,
                                                       ULONG flags) {
    /* The position is the row: 0 for the maker, 1 for Intel, the same numbers the prefix test
       below yields. */
    const CLSID* classes[2] = {&MakerHelper, &IntelHelper};
    IViewHelper* helpers[2] = {NULL, NULL};
    DISPLAY_DEVICEA device;
    /* One WCHAR for each byte of DeviceKey, enough for the converted key with its terminator. */
    WCHAR key[sizeof device.DeviceKey];
    int adapterRow = -1;
    HRESULT hr;
    (void)This;
    for (int row = 0; row < 2; ++row) {
        IViewHelper* created = NULL;
        /* A helper that cannot be made leaves its entry NULL; this becomes an error only if the
           adapter turns out to belong to that row. */
        if (CoCreateInstance(classes[row], NULL, CLSCTX_INPROC_SERVER, &IID_IViewHelper, (void**)&created) == S_OK) {
            IViewHelper_QueryInterface(created, &IID_IViewHelper, (void**)&helpers[row]);
            IViewHelper_Release(created);
        }
    }
    for (DWORD i = 0; i < 16; ++i) {
        /* EnumDisplayDevicesA requires the structure's size to be set before the call. */
        device.cb = sizeof device;
        if (!EnumDisplayDevicesA(NULL, i, &device, 0) || device.DeviceID[0] == '\0') break;
        MultiByteToWideChar(CP_ACP, 0, device.DeviceKey, -1, key, (int)(sizeof key / sizeof key[0]));
        /* sizeof counts the terminator, so one less compares the 12 characters of the prefix and
           ignores what follows them in the ID. */
        int row = strncmp(device.DeviceID, IntelPrefix, sizeof IntelPrefix - 1) == 0 ? 1 : 0;
        /* The first matching key decides the row. The loop still goes on to the last device, so
           the work does not depend on where the adapter stands. */
        if (adapterRow < 0 && wcscmp(key, adapter) == 0) adapterRow = row;
    }
    /* An unknown adapter is reported before a missing helper; only a known row is used as an
       index. */
    if (adapterRow < 0) hr = E_INVALIDARG;
    else if (!helpers[adapterRow]) hr = REGDB_E_CLASSNOTREG;
    else hr = IViewHelper_GetConnectedIDs(helpers[adapterRow], adapter, count, ids, flags);
    for (int row = 0; row < 2; ++row) {
        if (helpers[row]) IViewHelper_Release(helpers[row]);
    }
    return hr;
}

static HRESULT STDMETHODCALLTYPE HelperGetActiveTopology(IViewHelper* This, LPWSTR adapter, ULONG source, ULONG* count,
                                                         ULONG* targets) {
    (void)This, (void)adapter, (void)source, (void)count, (void)targets;
    return E_NOTIMPL;
}

static HRESULT STDMETHODCALLTYPE HelperSetActiveTopology(IViewHelper* This, LPWSTR adapter, ULONG source, ULONG count,
                                                         ULONG* targets) {
    (void)This, (void)adapter, (void)source, (void)count, (void)targets;
    return E_NOTIMPL;
}

static HRESULT STDMETHODCALLTYPE HelperCommit(IViewHelper* This) {
    (void)This;
    return E_NOTIMPL;
}

static HRESULT STDMETHODCALLTYPE HelperSetConfiguration(IViewHelper* This, IStream* stream, ULONG* status) {
    (void)This, (void)stream, (void)status;
    return E_NOTIMPL;
}

static HRESULT STDMETHODCALLTYPE HelperGetProceedOnNewConfiguration(IViewHelper* This) {
    (void)This;
    return E_NOTIMPL;
}

/* The initialisers are positional, so their order must be that of the methods in IViewHelper's
   vtable. */
static const IViewHelperVtbl HelperVtbl = {
    HelperQueryInterface,
    HelperAddRef,
    HelperRelease,
    HelperGetConnectedIDs,
    HelperGetActiveTopology,
    HelperSetActiveTopology,
    HelperCommit,
    HelperSetConfiguration,
    HelperGetProceedOnNewConfiguration,
};

static HRESULT STDMETHODCALLTYPE FactoryQueryInterface(IClassFactory* This, REFIID riid, void** ppv) {
    if (!IsEqualIID(riid, &IID_IUnknown) && !IsEqualIID(riid, &IID_IClassFactory)) {
        *ppv = NULL;
        return E_NOINTERFACE;
    }
    *ppv = This;
    /* No reference is counted, because the factory is static and never freed; FactoryAddRef and
       FactoryRelease return constants for the same reason. */
    return S_OK;
}

static ULONG STDMETHODCALLTYPE FactoryAddRef(IClassFactory* This) {
    (void)This;
    return 2;
}

static ULONG STDMETHODCALLTYPE FactoryRelease(IClassFactory* This) {
    (void)This;
    return 1;
}

static HRESULT STDMETHODCALLTYPE FactoryCreateInstance(IClassFactory* This, IUnknown* outer, REFIID riid, void** ppv) {
    Helper* helper;
    HRESULT hr;
    (void)This;
    *ppv = NULL;
    if (outer) return CLASS_E_NOAGGREGATION;
    helper = (Helper*)CoTaskMemAlloc(sizeof *helper);
    if (!helper) return E_OUTOFMEMORY;
    helper->iface.lpVtbl = (IViewHelperVtbl*)&HelperVtbl;
    helper->refs = 1;
    /* The new object starts with one reference; a successful query makes it two and the release
       below leaves the caller's one. If the interface is refused, that release drops the count to
       zero and frees the object. */
    hr = IViewHelper_QueryInterface(&helper->iface, riid, ppv);
    IViewHelper_Release(&helper->iface);
    return hr;
}

static HRESULT STDMETHODCALLTYPE FactoryLockServer(IClassFactory* This, BOOL lock) {
    (void)This, (void)lock;
    return S_OK;
}

static const IClassFactoryVtbl FactoryVtbl = {FactoryQueryInterface, FactoryAddRef, FactoryRelease,
                                              FactoryCreateInstance, FactoryLockServer};
static IClassFactory Factory = {(IClassFactoryVtbl*)&FactoryVtbl};

HRESULT WINAPI DllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv) {
    if (!IsEqualCLSID(rclsid, &CLSID_ViewHelper)) return CLASS_E_CLASSNOTAVAILABLE;
    return IClassFactory_QueryInterface(&Factory, riid, ppv);
}

HRESULT WINAPI DllCanUnloadNow(void) {
    /* Tells COM to keep the DLL loaded when it looks for unused servers; an explicit FreeLibrary
       does not ask. */
    return S_FALSE;
}
