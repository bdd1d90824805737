// The probe's report for a person reading a console.
#pragma once
#include <cstdio>

#include "ProbeReport.h"

void WriteTextReport(const ProbeReport& report, FILE* out);

// The one line for a class that is not registered, with how to register it.
void WriteNotRegisteredLine(FILE* out);
