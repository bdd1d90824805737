// The driver display state: one 32-bit value the display driver writes into a
// private escape block. 0 whenever the driver could not be asked.
#pragma once
#include <windows.h>

using DriverDisplayState = UINT32;

constexpr UINT32 DriverStateRequestSize = 236;
constexpr UINT32 DriverStateAnswerOffset = 228;
// The state in which Intel adapters report no active targets.
constexpr DriverDisplayState DriverStateIntelTopologyHidden = 2;

// The private-data block handed to the driver, built afresh for every query.
struct DriverStateRequest {
    BYTE bytes[DriverStateRequestSize];
};

// 236 zero bytes with the request's fixed fields; the answer field is 0.
void BuildDriverStateRequest(DriverStateRequest& request);

// The state the driver wrote at the answer offset.
DriverDisplayState DriverStateAnswer(const DriverStateRequest& request);
