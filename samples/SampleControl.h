// The control block of a sample vendor helper library: a named shared-memory
// section through which a host scripts what the helper answers and reads what
// it was asked, from the same process or from another one on the same session.
//
// The section lives while any process holds it open. The library opens (or
// creates) it when it loads; a host that wants counts across other processes
// (regsvr32, a probe) opens it first and keeps it open.
//
// Everything here is written with interlocked operations or plain aligned
// stores; nothing takes a lock, so many threads may call a helper at once.
#pragma once
#include <windows.h>

enum class SampleVendor : UINT32 {
    Maker = 0,
    Intel = 1
};

// Section names; one per vendor library.
inline constexpr const wchar_t* SampleControlNames[] = {
    L"Local\\KelViewHelperSample.keltmmxx",
    L"Local\\KelViewHelperSample.igfxtmm",
};

inline const wchar_t* SampleControlName(SampleVendor vendor) {
    return SampleControlNames[static_cast<UINT32>(vendor)];
}

// The IViewHelper methods, numbered from 1 so that 0 means "no call".
enum class SampleMethod : UINT32 {
    None = 0,
    GetConnectedIDs = 1,
    GetActiveTopology = 2,
    SetActiveTopology = 3,
    Commit = 4,
    SetConfiguration = 5,
    GetProceedOnNewConfiguration = 6,
};
inline constexpr UINT32 SampleMethodCount = 6;

inline constexpr UINT32 SampleControlMagic = 0x4B565348;  // "HSVK"
inline constexpr UINT32 SampleControlVersion = 3;
inline constexpr UINT32 SampleScriptValueCapacity = 8;
inline constexpr UINT32 SampleLogCapacity = 1024;  // a power of two
inline constexpr UINT32 SampleAdapterNameCapacity = 128;

// What one method answers. A zeroed script means: return S_OK and answer from
// the helper's own topology.
struct SampleMethodScript {
    volatile LONG result;  // HRESULT to return
    // 1: answer with values instead of the topology, also when result is a
    // failure. GetConnectedIDs and GetActiveTopology report the valueCount IDs
    // as their list; SetConfiguration writes values[0] to *pulStatus.
    volatile LONG hasValues;
    volatile LONG valueCount;
    ULONG values[SampleScriptValueCapacity];
};

// One call as the helper saw it on entry. Pointer fields hold the values the
// caller passed; fields a method does not take are 0.
struct SampleCallRecord {
    volatile LONG64 sequence;  // call number + 1, stored last: 0 while being written
    UINT32 method;             // SampleMethod
    UINT32 threadId;
    UINT32 processId;
    UINT32 sourceId;            // ulSourceID
    UINT32 flagsOrCount;        // ulFlags of GetConnectedIDs, ulCount of SetActiveTopology
    UINT32 countIn;             // *pulCount on entry (0 if pulCount is null)
    UINT64 object;              // the helper object that was called
    UINT64 adapterNamePointer;  // wszAdaptorName
    UINT64 countPointer;        // pulCount
    UINT64 idPointer;           // pulID / pulTargetID
    UINT64 streamPointer;       // pIStream
    UINT64 statusPointer;       // pulStatus
    // Drawn from the counter that both libraries share (SampleCallOrder), so
    // that calls to the two vendors' helpers can be put in order; 0 when the
    // counter could not be opened.
    UINT64 callOrder;
    WCHAR adapterName[SampleAdapterNameCapacity];  // copy of wszAdaptorName, cut to fit
};

// The arguments a call back passes.
enum class SampleCallBackArguments : UINT32 {
    // A valid call: the adapter name of the script, a count and an ID list of
    // the helper's own (one ID for SetActiveTopology), flags 0, a null stream.
    Valid = 0,
    NullPointers = 1,  // the adapter name and the count or ID pointer null
    BadFlags = 2,      // Valid, but GetConnectedIDs gets flags 2
};

// What every count and ID of a call back holds before the call, so that a
// call which wrote nothing can be told from one that did.
inline constexpr ULONG SampleCallBackUntouched = 0xC0FFEE00;

// What a call of method `from` does before it answers: when target is set,
// it calls `method` on target and keeps what it saw (a call back into the
// caller from inside a method); then, when holdMilliseconds is set, it sleeps
// that long. The target is an IViewHelper of the process that sets it (a
// pointer means nothing in another one); the helper borrows it and takes no
// reference, so the host keeps it alive while the script is set.
struct SampleCallBackScript {
    volatile LONG64 target;   // IViewHelper*, 0: no call back
    volatile LONG from;       // SampleMethod
    volatile LONG method;     // SampleMethod
    volatile LONG arguments;  // SampleCallBackArguments
    volatile LONG holdMilliseconds;
    WCHAR adapterName[SampleAdapterNameCapacity];
    // Written by the helper.
    volatile LONG calls;
    volatile LONG result;      // HRESULT of the last call back
    ULONG countAfter;          // the count (or status) after it
    ULONG firstIdAfter;        // the first ID after it
    volatile LONG holdsEnded;  // holds slept to the end
};

struct SampleControlBlock {
    UINT32 magic;    // SampleControlMagic once initialised
    UINT32 version;  // SampleControlVersion
    volatile LONG registerCalls;
    volatile LONG unregisterCalls;
    volatile LONG objectsCreated;
    volatile LONG objectsAlive;
    // HRESULT the class factory's CreateInstance returns instead of making an
    // object (0: make it).
    volatile LONG createResult;
    // HRESULT that QueryInterface for IViewHelper returns on an existing object
    // (0: answer it). The factory's own lookup is not affected.
    volatile LONG queryInterfaceResult;
    volatile LONG callsByMethod[SampleMethodCount + 1];  // indexed by SampleMethod
    // Calls of DllRegisterServer that found the proxy's class key already
    // there (HKCR\CLSID\{CLSID_ViewHelper}).
    volatile LONG registerCallsAfterProxyClass;
    SampleMethodScript scripts[SampleMethodCount + 1];  // indexed by SampleMethod
    volatile LONG64 nextCall;                           // calls made so far; the log holds the last SampleLogCapacity
    SampleCallRecord log[SampleLogCapacity];
    SampleCallBackScript callBack;
};

inline constexpr SIZE_T SampleControlSize = sizeof(SampleControlBlock);

// The one counter of calls across both libraries, in a section of its own
// that each library holds open while it is loaded.
inline constexpr const wchar_t* SampleCallOrderName = L"Local\\KelViewHelperSample.order";

struct SampleCallOrder {
    volatile LONG64 callsSoFar;
};

// The helper's own topology, the same for every adapter name: three connected
// targets (base, base + 1, base + 2) and two sources. A new adapter has source 0
// showing target base and source 1 showing base + 1; SetActiveTopology changes
// that for the life of the library in the process. GetConnectedIDs with
// flags 1 lists only the targets that some source shows.
inline constexpr UINT32 SampleConnectedTargetCount = 3;
inline constexpr UINT32 SampleSourceCount = 2;
inline constexpr ULONG SampleTargetBase[] = {0x1100, 0x2100};  // by SampleVendor
