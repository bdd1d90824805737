// The probe's report as one JSON document, for scripts.
#pragma once
#include <string>

#include "tools/viewhelper-probe/ProbeReport.h"

// The exit status is written into the document so a script reading only the
// output knows the verdict too.
std::string JsonReportText(const ProbeReport& report);
