// The class object of CloneViewHelper. Its references do not keep the DLL
// loaded; only LockServer(TRUE) does.
#pragma once
#include <windows.h>
#include <unknwn.h>
#include <objbase.h>

// Makes an instance of a class that is never aggregated.
using InstanceCreator = HRESULT (*)(REFIID riid, void** ppv);

class ClassFactory final : public IClassFactory {
public:
    explicit ClassFactory(InstanceCreator creator) : instanceCreator(creator) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppvObject) override;
    HRESULT STDMETHODCALLTYPE LockServer(BOOL fLock) override;

    // Frees an object that no reference holds.
    void Destroy() { delete this; }

private:
    ~ClassFactory() = default;

    volatile LONG refCount = 0;
    InstanceCreator instanceCreator;
};

HRESULT CreateClassFactory(InstanceCreator creator, REFIID riid, void** ppv);
