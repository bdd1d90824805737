// CloneViewHelper: the proxy object that routes each IViewHelper call to the
// vendor helper that owns the named display adapter, and asks the display
// driver for the state that changes two of the answers. The class itself is
// the proxy's own; the module knows it by this one function.
#pragma once
#include <windows.h>
#include <unknwn.h>

// Makes a new CloneViewHelper and returns its interface riid. The class is
// never aggregated: the class factory refuses an outer object before it asks.
HRESULT CreateCloneViewHelper(REFIID riid, void** ppv);
