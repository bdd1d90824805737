// The probe as a host: creates the proxy through COM and asks it everything
// the options call for. COM must be initialised on the calling thread.
#pragma once
#include <string>

#include "ProbeReport.h"

// Finds the adapter name that --set-topology names: a device index or a full
// adapter name. Returns false with a reason when an index names no device.
bool ResolveTopologyAdapter(const TopologyChange& change, const std::vector<DeviceReport>& devices,
                            TopologyChangeReport& resolved, std::wstring& error);

// Fills the report's answers. If the class cannot be created, only the
// creation is set and no further call is made.
void RunProbe(const ProbeOptions& options, ProbeReport& report);
