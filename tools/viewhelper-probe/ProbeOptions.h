// The probe's command line.
#pragma once
#include <windows.h>
#include <optional>
#include <string>
#include <vector>

// What --set-topology asks for. The adapter is a device index when it is all
// digits, otherwise the adapter name (DeviceKey) itself.
struct TopologyChange {
    std::string adapter;
    ULONG sourceId = 0;
    std::vector<ULONG> targetIds;
};

struct ProbeOptions {
    bool help = false;
    bool json = false;
    bool commit = false;
    std::optional<TopologyChange> setTopology;
};

// Exit statuses, as --help documents them.
constexpr int ExitAllWell = 0;
constexpr int ExitCallFailed = 1;
constexpr int ExitClassNotRegistered = 2;
constexpr int ExitUsage = 3;

// Fills options from argv; on a malformed command line returns false and
// sets error to a one-line reason.
bool ParseProbeOptions(int argc, char** argv, ProbeOptions& options, std::string& error);

// The --help text.
const char* ProbeUsage();
