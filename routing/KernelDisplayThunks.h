// The kernel-mode display thunks that gdi32 exports, with the argument blocks
// they take. Defined here rather than taken from a driver-kit header; the
// layouts are the platform's (natural alignment, 64-bit pointers).
#pragma once
#include <windows.h>
#include <cstddef>

using NTSTATUS_VALUE = LONG;  // negative is failure

struct D3DKMT_OPENADAPTERFROMGDIDISPLAYNAME {
    WCHAR DeviceName[32];  // in: GDI device name, NUL-terminated
    UINT32 hAdapter;       // out
    LUID AdapterLuid;      // out
    UINT32 VidPnSourceId;  // out
};

constexpr UINT32 D3DKMT_ESCAPE_DRIVERPRIVATE = 0;
constexpr UINT32 D3DKMT_ESCAPEFLAG_HARDWAREACCESS = 1u << 0;

struct D3DKMT_ESCAPE {
    UINT32 hAdapter;
    UINT32 hDevice;
    UINT32 Type;   // D3DKMT_ESCAPE_DRIVERPRIVATE
    UINT32 Flags;  // D3DKMT_ESCAPEFLAG_*
    void* pPrivateDriverData;
    UINT32 PrivateDriverDataSize;
    UINT32 hContext;
};

struct D3DKMT_CLOSEADAPTER {
    UINT32 hAdapter;
};

static_assert(sizeof(D3DKMT_OPENADAPTERFROMGDIDISPLAYNAME) == 80);
static_assert(offsetof(D3DKMT_OPENADAPTERFROMGDIDISPLAYNAME, hAdapter) == 64);
static_assert(offsetof(D3DKMT_OPENADAPTERFROMGDIDISPLAYNAME, VidPnSourceId) == 76);
static_assert(sizeof(D3DKMT_ESCAPE) == 32);
static_assert(offsetof(D3DKMT_ESCAPE, pPrivateDriverData) == 16);
static_assert(offsetof(D3DKMT_ESCAPE, hContext) == 28);

using OpenAdapterFromGdiDisplayNameFn = NTSTATUS_VALUE(APIENTRY*)(D3DKMT_OPENADAPTERFROMGDIDISPLAYNAME*);
using EscapeFn = NTSTATUS_VALUE(APIENTRY*)(const D3DKMT_ESCAPE*);
using CloseAdapterFn = NTSTATUS_VALUE(APIENTRY*)(const D3DKMT_CLOSEADAPTER*);
