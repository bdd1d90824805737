// Scripting and observing the sample vendor helpers from a test, through the
// shared control block of SampleControl.h.
#pragma once
#include <windows.h>
#include <initializer_list>
#include <vector>

#include "samples/SampleControl.h"

struct IViewHelper;

class SampleHelperControl {
public:
    // Opens the vendor's block, creating it if no helper library has yet.
    explicit SampleHelperControl(SampleVendor vendor);
    ~SampleHelperControl();
    SampleHelperControl(const SampleHelperControl&) = delete;
    SampleHelperControl& operator=(const SampleHelperControl&) = delete;

    bool IsOpen() const { return block != nullptr; }
    SampleControlBlock& Block() { return *block; }

    // Back to the defaults: every method returns S_OK from the own topology,
    // objects are made, counts and log are empty.
    void Reset();
    void SetResult(SampleMethod method, HRESULT hr);
    void SetValues(SampleMethod method, std::initializer_list<ULONG> values);
    void SetCreateResult(HRESULT hr) { block->createResult = hr; }
    void SetQueryInterfaceResult(HRESULT hr) { block->queryInterfaceResult = hr; }
    // Has a call of `from` call `method` on target first (see SampleCallBackScript).
    void SetCallBack(SampleMethod from, IViewHelper* target, SampleMethod method, SampleCallBackArguments arguments,
                     const wchar_t* adapterName);
    // Has a call of `from` sleep before it answers.
    void SetHold(SampleMethod from, DWORD milliseconds);
    const SampleCallBackScript& CallBack() const { return block->callBack; }

    // The finished calls still in the log, oldest first.
    std::vector<SampleCallRecord> Calls() const;
    LONG CallCount(SampleMethod method) const { return block->callsByMethod[static_cast<UINT32>(method)]; }
    LONG TotalCalls() const { return static_cast<LONG>(block->nextCall); }
    LONG RegisterCalls() const { return block->registerCalls; }
    LONG UnregisterCalls() const { return block->unregisterCalls; }
    LONG RegisterCallsAfterProxyClass() const { return block->registerCallsAfterProxyClass; }
    LONG ObjectsCreated() const { return block->objectsCreated; }
    LONG ObjectsAlive() const { return block->objectsAlive; }

private:
    HANDLE section = nullptr;
    SampleControlBlock* block = nullptr;
};

// The library file of a vendor's sample helper, beside the test program.
const char* SampleLibraryName(SampleVendor vendor);

// Loads a sample library, calls its DllRegisterServer or DllUnregisterServer
// and frees it again.
HRESULT RegisterSampleHelper(SampleVendor vendor);
HRESULT UnregisterSampleHelper(SampleVendor vendor);
