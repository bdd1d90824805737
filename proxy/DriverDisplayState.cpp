// The driver-state request block: the bytes the driver reads and where it
// writes its answer.
#include "proxy/DriverDisplayState.h"

#include <cstring>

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
