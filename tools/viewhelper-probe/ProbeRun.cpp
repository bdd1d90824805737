#include "ProbeRun.h"

#include <wrl/client.h>

#include <algorithm>

#include "KelDuvex.h"

using Microsoft::WRL::ComPtr;

namespace {
// A helper that reports an absurd count gets room for this many IDs and no
// more, so a wrong answer cannot make the probe allocate without bound.
constexpr ULONG MaxIdsAsked = 1024;

void AskList(IdQuery& query, HRESULT (*ask)(IViewHelper*, const std::wstring&, ULONG, ULONG*, ULONG*),
             IViewHelper* proxy, const std::wstring& adapter, ULONG argument) {
    query.count = 0;
    query.countHr = ask(proxy, adapter, argument, &query.count, nullptr);
    if (FAILED(query.countHr) || query.count == 0) return;
    ULONG capacity = std::min(query.count, MaxIdsAsked);
    query.ids.assign(capacity, 0);
    ULONG written = capacity;
    query.listAsked = true;
    query.listHr = ask(proxy, adapter, argument, &written, query.ids.data());
    query.ids.resize(SUCCEEDED(query.listHr) ? std::min(written, capacity) : 0);
}

HRESULT AskConnectedIds(IViewHelper* proxy, const std::wstring& adapter, ULONG flags, ULONG* count, ULONG* ids) {
    std::wstring name = adapter;  // the interface takes a writable name: give each call its own copy
    return proxy->GetConnectedIDs(name.data(), count, ids, flags);
}

HRESULT AskActiveTopology(IViewHelper* proxy, const std::wstring& adapter, ULONG source, ULONG* count,
                          ULONG* ids) {
    std::wstring name = adapter;
    return proxy->GetActiveTopology(name.data(), source, count, ids);
}

IdQuery QueryActiveTopology(IViewHelper* proxy, const std::wstring& adapter, ULONG source) {
    IdQuery query;
    AskList(query, AskActiveTopology, proxy, adapter, source);
    return query;
}

void ProbeDevice(IViewHelper* proxy, DeviceReport& device) {
    for (ULONG flags : {0UL, 1UL}) {
        ConnectedIdsAnswer connected;
        connected.flags = flags;
        AskList(connected.answer, AskConnectedIds, proxy, device.device.adapterName, flags);
        device.connectedIds.push_back(std::move(connected));
    }
    device.activeTopology = QueryActiveTopology(proxy, device.device.adapterName, device.topologySource);
}

void ChangeTopology(IViewHelper* proxy, TopologyChangeReport& change) {
    change.before = QueryActiveTopology(proxy, change.adapterName, change.request.sourceId);
    // The proxy refuses a null target list even for a count of 0.
    std::vector<ULONG> targets = change.request.targetIds;
    ULONG none = 0;
    ULONG* list = targets.empty() ? &none : targets.data();
    std::wstring name = change.adapterName;
    change.setHr = proxy->SetActiveTopology(name.data(), change.request.sourceId,
                                            static_cast<ULONG>(targets.size()), list);
    change.after = QueryActiveTopology(proxy, change.adapterName, change.request.sourceId);
}

bool IsDeviceIndex(const std::string& text) {
    return !text.empty() && text.size() <= 9 && std::all_of(text.begin(), text.end(), [](char c) {
        return c >= '0' && c <= '9';
    });
}
}  // namespace

bool ResolveTopologyAdapter(const TopologyChange& change, const std::vector<DeviceReport>& devices,
                            TopologyChangeReport& resolved, std::string& error) {
    resolved.request = change;
    if (!IsDeviceIndex(change.adapter)) {
        resolved.adapterName = WidenAnsi(change.adapter);
        return true;
    }
    DWORD index = static_cast<DWORD>(std::stoul(change.adapter));
    auto device = std::find_if(devices.begin(), devices.end(),
                               [index](const DeviceReport& d) { return d.device.index == index; });
    if (device == devices.end()) {
        error = "--set-topology: no display device with index " + change.adapter + " (the system reports " +
                std::to_string(devices.size()) + ")";
        return false;
    }
    resolved.deviceIndex = index;
    resolved.adapterName = device->device.adapterName;
    return true;
}

void RunProbe(const ProbeOptions& options, ProbeReport& report) {
    ComPtr<IViewHelper> proxy;
    report.createHr = CoCreateInstance(CLSID_ViewHelper, nullptr, CLSCTX_INPROC_SERVER, IID_IViewHelper,
                                       reinterpret_cast<void**>(proxy.GetAddressOf()));
    if (FAILED(report.createHr)) return;

    for (DeviceReport& device : report.devices) ProbeDevice(proxy.Get(), device);
    if (report.topologyChange) ChangeTopology(proxy.Get(), *report.topologyChange);
    if (options.commit) report.commitHr = proxy->Commit();
    report.proceedHr = proxy->GetProceedOnNewConfiguration();
}
