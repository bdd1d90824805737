// The driver-state request block, and CloneViewHelper::QueryDriverDisplayState:
// the proxy object's own operation that sends the block to the driver through
// the entry points the object stores.
#include "DriverDisplayState.h"

#include <cstring>

#include "CloneViewHelper.h"
#include "ProcAddress.h"

namespace {
struct RequestField {
    UINT32 offset;
    UINT32 value;
};

// What the driver reads; every other byte is 0.
constexpr RequestField RequestFields[] = {
    {0, 2},
    {4, 0x00010002},
    {72, DriverStateRequestSize},
    {76, 0x80},
    {80, 0x00010000},
    {84, 0x02000000},
    {88, 1},
    {208, 0x10},
    {212, 0x00110041},
    {224, 0x0C},
    {DriverStateAnswerOffset, 0},
    {232, 0},
};

const char OpenAdapterName[] = "D3DKMTOpenAdapterFromGdiDisplayName";
const char EscapeName[] = "D3DKMTEscape";
const char CloseAdapterName[] = "D3DKMTCloseAdapter";
}  // namespace

void BuildDriverStateRequest(DriverStateRequest& request) {
    std::memset(request.bytes, 0, sizeof request.bytes);
    for (const RequestField& field : RequestFields) {
        std::memcpy(request.bytes + field.offset, &field.value, sizeof field.value);
    }
}

DriverDisplayState DriverStateAnswer(const DriverStateRequest& request) {
    DriverDisplayState state;
    std::memcpy(&state, request.bytes + DriverStateAnswerOffset, sizeof state);
    return state;
}

// Never fails: a driver that cannot be asked reads as state 0. The entry
// points are looked up at every query, so a gdi32 without them costs nothing
// more than the lookups.
DriverDisplayState CloneViewHelper::QueryDriverDisplayState() {
    DriverStateRequest request;
    BuildDriverStateRequest(request);
    HMODULE gdi32 = gdi32Module.Get();
    if (!gdi32) return 0;

    pfnOpenAdapterFromGdiDisplayName = ProcAddress<OpenAdapterFromGdiDisplayNameFn>(gdi32, OpenAdapterName);
    pfnEscape = ProcAddress<EscapeFn>(gdi32, EscapeName);
    pfnCloseAdapter = ProcAddress<CloseAdapterFn>(gdi32, CloseAdapterName);
    if (!pfnOpenAdapterFromGdiDisplayName || !pfnEscape || !pfnCloseAdapter) return 0;

    DisplayDeviceRecord& first = records[0];
    WidenDeviceText(first.device.DeviceName, sizeof first.device.DeviceName, first.openAdapter.DeviceName,
                    ARRAYSIZE(first.openAdapter.DeviceName));
    if (pfnOpenAdapterFromGdiDisplayName(&first.openAdapter) < 0) return 0;

    D3DKMT_ESCAPE escape = {};
    escape.hAdapter = first.openAdapter.hAdapter;
    escape.hDevice = 0;
    escape.Type = D3DKMT_ESCAPE_DRIVERPRIVATE;
    escape.Flags = D3DKMT_ESCAPEFLAG_HARDWAREACCESS;
    escape.pPrivateDriverData = request.bytes;
    escape.PrivateDriverDataSize = DriverStateRequestSize;
    escape.hContext = 0;
    pfnEscape(&escape);

    D3DKMT_CLOSEADAPTER close = {first.openAdapter.hAdapter};
    pfnCloseAdapter(&close);
    return DriverStateAnswer(request);
}
