// CloneViewHelper's class object: made for the class table, LockServer counted.
#include "module/ClassFactory.h"

#include <new>

#include "module/InterfaceTable.h"
#include "lockcount/ModuleLockCount.h"

namespace {
// Hands out a reference-counted factory that passes instance requests to the creator function it
// was given. A new factory starts with a count of 0, and the AddRef inside a successful
// QueryInterface gives the caller the first reference. The Release that brings the count back to 0
// deletes the object. LockServer moves the module's count, not the object's own.
const InterfaceTableEntry ClassFactoryInterfaces[] = {
    {&IID_IClassFactory, 0},
    {nullptr, 0},
};
}  // namespace

HRESULT CreateClassFactory(InstanceCreator creator, REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    auto* factory = new (std::nothrow) ClassFactory(creator);
    if (!factory) return E_OUTOFMEMORY;
    HRESULT hr = factory->QueryInterface(riid, ppv);
    if (hr != S_OK) {
        // Nothing holds a reference yet, so the object goes without a Release.
        factory->Destroy();
        return hr;
    }
    return S_OK;
}

HRESULT STDMETHODCALLTYPE ClassFactory::QueryInterface(REFIID riid, void** ppv) {
    return QueryInterfaceFromTable(static_cast<IClassFactory*>(this), ClassFactoryInterfaces, riid, ppv);
}

ULONG STDMETHODCALLTYPE ClassFactory::AddRef() {
    return static_cast<ULONG>(InterlockedIncrement(&refCount));
}

ULONG STDMETHODCALLTYPE ClassFactory::Release() {
    LONG remaining = InterlockedDecrement(&refCount);
    if (remaining == 0) delete this;
    // Returns the local copy, because the object may already be gone.
    return static_cast<ULONG>(remaining);
}

HRESULT STDMETHODCALLTYPE ClassFactory::CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppvObject) {
    if (!ppvObject) return E_POINTER;
    *ppvObject = nullptr;
    // The one place aggregation is refused: for every interface, before
    // anything is made.
    if (pUnkOuter) return CLASS_E_NOAGGREGATION;
    return instanceCreator(riid, ppvObject);
}

HRESULT STDMETHODCALLTYPE ClassFactory::LockServer(BOOL fLock) {
    if (fLock) {
        IncrementLockCount();
    } else {
        DecrementLockCount();
    }
    return S_OK;
}
