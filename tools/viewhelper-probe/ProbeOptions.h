// The probe's command line: what it is asked to do, read from the UTF-16
// arguments, with numbers in exactly the forms the usage text gives.
#pragma once
#include <windows.h>
#include <optional>
#include <string>
#include <vector>

// How --set-topology names its adapter: a device index, or the adapter name
// (DeviceKey) itself, passed to the proxy exactly as typed.
struct AdapterArgument {
    std::optional<ULONG> deviceIndex;
    std::wstring name;  // when not an index
};

struct TopologyChange {
    AdapterArgument adapter;
    ULONG sourceId = 0;
    std::vector<ULONG> targetIds;
};

struct ProbeOptions {
    bool help = false;
    bool version = false;
    bool json = false;
    bool commit = false;
    std::optional<TopologyChange> setTopology;
};

// Fills options from the arguments after the program name; on a malformed
// command line returns false and sets error to a one-line reason that names
// the argument at fault.
bool ParseProbeOptions(const std::vector<std::wstring>& args, ProbeOptions& options, std::wstring& error);

// A number as the usage text allows it: decimal digits, or 0x (or 0X) and hex
// digits, from 0 to 4294967295, nothing before or after. Leading zeros do not
// make a number octal: 010 is ten.
bool ParseNumber(const std::wstring& text, ULONG& value);

// The --help text.
const wchar_t* ProbeUsage();

// "viewhelper-probe 6.14.11.21", the line --version prints.
std::wstring ProbeVersionLine();
