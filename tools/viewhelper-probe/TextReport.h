// The probe's report for a person reading a console.
#pragma once
#include <string>

#include "tools/viewhelper-probe/ProbeReport.h"

// The whole report, lines ending in \n. For a class that is not registered
// its first line is the one that says how to register it.
std::wstring TextReport(const ProbeReport& report);

// The one line for a class that is not registered, with how to register it,
// without its line break.
std::wstring NotRegisteredLine(const ProbeReport& report);
