// IViewHelper: the clone-view helper interface. The proxy implements it and so
// does each vendor's helper object; the vtable order below is the contract.
#pragma once
#include <windows.h>
#include <objidl.h>
#include "Guids.h"

struct IViewHelper : public IUnknown {
    // Per-adapter methods: wszAdaptorName is the DeviceKey of a display device.
    virtual HRESULT STDMETHODCALLTYPE GetConnectedIDs(LPWSTR wszAdaptorName, ULONG* pulCount,
                                                      ULONG* pulID, ULONG ulFlags) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetActiveTopology(LPWSTR wszAdaptorName, ULONG ulSourceID,
                                                        ULONG* pulCount, ULONG* pulTargetID) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetActiveTopology(LPWSTR wszAdaptorName, ULONG ulSourceID,
                                                        ULONG ulCount, ULONG* pulTargetID) = 0;
    // Whole-configuration methods.
    virtual HRESULT STDMETHODCALLTYPE Commit() = 0;
    virtual HRESULT STDMETHODCALLTYPE SetConfiguration(IStream* pIStream, ULONG* pulStatus) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetProceedOnNewConfiguration() = 0;
};

__CRT_UUID_DECL(IViewHelper, 0xE85CCEF5, 0xAAAA, 0x47F0, 0xB5, 0xE3, 0x61, 0xF7, 0xAE, 0xCD, 0xC4, 0xC1)
