#include "CloneViewHelper.h"

// The proxy object arrives with the routing code; until then no instance can be made.
HRESULT CreateCloneViewHelper(IUnknown* /*pUnkOuter*/, REFIID /*riid*/, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    return E_NOTIMPL;
}
