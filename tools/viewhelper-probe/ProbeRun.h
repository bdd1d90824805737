// The probe as a host: creates the proxy through COM and asks it everything
// the options call for. COM must be initialised on the calling thread.
#pragma once
#include <string>

#include "tools/viewhelper-probe/ProbeReport.h"

// Finds the adapter name that --set-topology names: a device index or a full
// adapter name. Returns false with a reason when an index names no device.
bool ResolveTopologyAdapter(const TopologyChange& change, const std::vector<DeviceReport>& devices,
                            TopologyChangeReport& resolved, std::wstring& error);

// Told before each call of the run what the call is, with the report as it
// stands and the slot the call's answer will go to, so that a report taken
// at a crash shows every answer before it and which call it was.
class ProbeSteps {
public:
    virtual ~ProbeSteps() = default;
    virtual void Begin(const std::wstring& step, const ProbeReport& report, const HRESULT* pending) = 0;
};

// Fills the report's answers. If the class cannot be created, only the
// creation is set and no further call is made. The vendor helpers' class
// objects are asked for last.
void RunProbe(const ProbeOptions& options, ProbeReport& report, ProbeSteps& steps);
