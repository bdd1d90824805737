// A test's view of a sample helper's control block, and registering the
// sample libraries.
#include "tests/support/SampleHelperControl.h"

#include <cstring>
#include <cwchar>

#include "tests/support/LoadedLibrary.h"

// The section is named, so whichever side comes second gets the existing mapping and both work on
// the same bytes. If either step fails, block stays null, which IsOpen reports; the other methods
// use block unchecked.
SampleHelperControl::SampleHelperControl(SampleVendor vendor) {
    section = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                 static_cast<DWORD>(SampleControlSize), SampleControlName(vendor));
    if (!section) return;
    block = static_cast<SampleControlBlock*>(MapViewOfFile(section, FILE_MAP_WRITE, 0, 0, 0));
}

SampleHelperControl::~SampleHelperControl() {
    if (block) UnmapViewOfFile(block);
    if (section) CloseHandle(section);
}

// The magic is carried across the wipe. Zero doubles as the default script, since a result of 0 is
// S_OK and hasValues of 0 means no values were set.
void SampleHelperControl::Reset() {
    UINT32 magic = block->magic;
    std::memset(static_cast<void*>(block), 0, sizeof *block);
    block->magic = magic;
    block->version = SampleControlVersion;
    MemoryBarrier();
}

void SampleHelperControl::SetResult(SampleMethod method, HRESULT hr) {
    block->scripts[static_cast<UINT32>(method)].result = hr;
}

// Values past SampleScriptValueCapacity are dropped. An empty list still sets hasValues, which
// keeps "answer with no values" distinct from "not scripted".
void SampleHelperControl::SetValues(SampleMethod method, std::initializer_list<ULONG> values) {
    SampleMethodScript& script = block->scripts[static_cast<UINT32>(method)];
    ULONG count = 0;
    for (ULONG value : values) {
        if (count == SampleScriptValueCapacity) break;
        script.values[count++] = value;
    }
    script.valueCount = static_cast<LONG>(count);
    script.hasValues = 1;
}

void SampleHelperControl::SetCallBack(SampleMethod from, IViewHelper* target, SampleMethod method,
                                      SampleCallBackArguments arguments, const wchar_t* adapterName) {
    SampleCallBackScript& script = block->callBack;
    // wcsncpy leaves no terminator when the name fills the space, so the last element is set by
    // hand.
    wcsncpy(script.adapterName, adapterName, SampleAdapterNameCapacity - 1);
    script.adapterName[SampleAdapterNameCapacity - 1] = 0;
    script.method = static_cast<LONG>(method);
    script.arguments = static_cast<LONG>(arguments);
    script.target = static_cast<LONG64>(reinterpret_cast<INT_PTR>(target));
    MemoryBarrier();
    // Written last, behind the barrier, so that whoever sees the new from also finds the other
    // fields filled in.
    script.from = static_cast<LONG>(from);
}

// Shares callBack.from with SetCallBack, so the later of the two calls decides which method
// triggers both.
void SampleHelperControl::SetHold(SampleMethod from, DWORD milliseconds) {
    block->callBack.holdMilliseconds = static_cast<LONG>(milliseconds);
    MemoryBarrier();
    block->callBack.from = static_cast<LONG>(from);
}

std::vector<SampleCallRecord> SampleHelperControl::Calls() const {
    LONG64 next = block->nextCall;
    // The log is a ring. With a capacity of 8, nextCall 11 would give first 3, and call 9 would
    // sit in slot 1; the mask needs a power of two.
    LONG64 first = next > SampleLogCapacity ? next - SampleLogCapacity : 0;
    std::vector<SampleCallRecord> calls;
    for (LONG64 n = first; n < next; ++n) {
        const SampleCallRecord& record = block->log[n & (SampleLogCapacity - 1)];
        // A finished call n carries sequence n + 1, so a zeroed slot never passes for call 0, and
        // a slot holding another call is skipped.
        if (record.sequence == n + 1) calls.push_back(record);
    }
    return calls;
}

const char* SampleLibraryName(SampleVendor vendor) {
    return vendor == SampleVendor::Maker ? "keltmmxx.dll" : "igfxtmm.dll";
}

namespace {
HRESULT CallRegistrationEntry(SampleVendor vendor, const char* exportName) {
    return LoadedLibrary::BesideTests(SampleLibraryName(vendor)).CallEntryPoint(exportName);
}
}  // namespace

HRESULT RegisterSampleHelper(SampleVendor vendor) {
    return CallRegistrationEntry(vendor, "DllRegisterServer");
}

HRESULT UnregisterSampleHelper(SampleVendor vendor) {
    return CallRegistrationEntry(vendor, "DllUnregisterServer");
}
