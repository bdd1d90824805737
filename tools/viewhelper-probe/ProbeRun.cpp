// The probe's calls on the proxy, and the vendor helpers' class objects.
#include "ProbeRun.h"

#include <wrl/client.h>

#include <algorithm>

#include "KelDuvex.h"
#include "VendorTable.h"

using Microsoft::WRL::ComPtr;

namespace {
// A helper that reports an absurd count gets room for this many IDs and no
// more, so a wrong answer cannot make the probe allocate without bound.
constexpr ULONG MaxIdsAsked = 1024;

// Both questions share this function through ask, whose argument is the flags for AskConnectedIds
// and the source for AskActiveTopology.
void AskList(IdQuery& query, HRESULT (*ask)(IViewHelper*, const std::wstring&, ULONG, ULONG*, ULONG*),
             IViewHelper* proxy, const std::wstring& adapter, ULONG argument) {
    query.count = 0;
    query.countCall.hr = ask(proxy, adapter, argument, &query.count, nullptr);
    if (FAILED(query.countCall.hr) || query.count == 0) return;
    // The reported count stays in query.count, and only the room is limited. A count of 5000 is
    // kept for the report while 1024 IDs are asked for.
    ULONG capacity = std::min(query.count, MaxIdsAsked);
    query.ids.assign(capacity, 0);
    ULONG written = capacity;
    query.listAsked = true;
    query.listCall.hr = ask(proxy, adapter, argument, &written, query.ids.data());
    // The second call may report more than it had room for. With a capacity of 4 and written at
    // 10, the smaller number keeps 4 entries; resizing to 10 would add zeros the proxy never gave.
    // A failed call leaves no IDs.
    query.ids.resize(SUCCEEDED(query.listCall.hr) ? std::min(written, capacity) : 0);
}

HRESULT AskConnectedIds(IViewHelper* proxy, const std::wstring& adapter, ULONG flags, ULONG* count, ULONG* ids) {
    std::wstring name = adapter;  // the interface takes a writable name: give each call its own copy
    return proxy->GetConnectedIDs(name.data(), count, ids, flags);
}

HRESULT AskActiveTopology(IViewHelper* proxy, const std::wstring& adapter, ULONG source, ULONG* count, ULONG* ids) {
    std::wstring name = adapter;
    return proxy->GetActiveTopology(name.data(), source, count, ids);
}

IdQuery QueryActiveTopology(IViewHelper* proxy, const std::wstring& adapter, ULONG source) {
    IdQuery query;
    AskList(query, AskActiveTopology, proxy, adapter, source);
    return query;
}

// The answers are appended, so this must run once per device, or the flag pairs would appear
// twice.
void ProbeDevice(IViewHelper* proxy, DeviceReport& device) {
    for (ULONG flags : {0UL, 1UL}) {
        ConnectedIdsAnswer connected;
        connected.flags = flags;
        AskList(connected.answer, AskConnectedIds, proxy, device.device.adapterName, flags);
        device.connectedIds.push_back(std::move(connected));
    }
    device.activeTopology = QueryActiveTopology(proxy, device.device.adapterName, device.topologySource);
}

// The topology is read on both sides of the change, with the same adapter and source so that the
// two can be compared. The second reading is made even when the change failed.
void ChangeTopology(IViewHelper* proxy, TopologyChangeReport& change) {
    change.before = QueryActiveTopology(proxy, change.adapterName, change.request.sourceId);
    // The proxy refuses a null target list even for a count of 0.
    std::vector<ULONG> targets = change.request.targetIds;
    ULONG none = 0;
    // The count passed on stays 0 for an empty list; none only supplies an address that is not
    // null.
    ULONG* list = targets.empty() ? &none : targets.data();
    std::wstring name = change.adapterName;
    change.setCall.hr = proxy->SetActiveTopology(name.data(), change.request.sourceId,
                                                 static_cast<ULONG>(targets.size()), list);
    change.after = QueryActiveTopology(proxy, change.adapterName, change.request.sourceId);
}

// Devices are found by their stored index, not by position. The pointer leads into the caller's
// vector.
const DisplayDevice* DeviceAt(const std::vector<DeviceReport>& devices, ULONG index) {
    for (const DeviceReport& report : devices) {
        if (report.device.index == index) return &report.device;
    }
    return nullptr;
}
}  // namespace

// Only an index can fail here. A name that matches no device still returns true, goes to the proxy
// as typed, and is left for the match to explain.
bool ResolveTopologyAdapter(const TopologyChange& change, const std::vector<DeviceReport>& devices,
                            TopologyChangeReport& resolved, std::wstring& error) {
    resolved.request = change;
    if (change.adapter.deviceIndex) {
        ULONG index = *change.adapter.deviceIndex;
        const DisplayDevice* device = DeviceAt(devices, index);
        if (!device) {
            error = L"--set-topology: no display device with index " + std::to_wstring(index) +
                    L" (the system reports " + std::to_wstring(devices.size()) + L")";
            return false;
        }
        resolved.deviceIndex = index;
        resolved.adapterName = device->adapterName;
    } else {
        resolved.adapterName = change.adapter.name;
    }
    resolved.match = MatchAdapterName(resolved.adapterName, DisplayDevicesOf(devices));
    return true;
}

// Each vendor helper's class object, asked for as keltmpxx.dll's CoCreateInstance
// asks for it, without making a helper.
void AskVendorClassObjects(Diagnosis& diagnosis) {
    // The diagnosis must have been read before this, since its vendors are what is looped over and
    // its rows index VendorTable. Reading it afterwards would overwrite the results stored here.
    // The factory is declared inside the loop, so each class object is released before the next is
    // asked for.
    for (VendorDiagnosis& vendor : diagnosis.vendors) {
        ComPtr<IClassFactory> factory;
        vendor.classObjectHr = CoGetClassObject(VendorTable[vendor.row].helperClsid, CLSCTX_INPROC_SERVER, nullptr,
                                                IID_IClassFactory, reinterpret_cast<void**>(factory.GetAddressOf()));
    }
}

void RunProbe(const ProbeOptions& options, ProbeReport& report) {
    // The vendors are asked before the proxy is created, so their results are recorded even when
    // the creation fails.
    AskVendorClassObjects(report.diagnosis);
    ComPtr<IViewHelper> proxy;
    report.create.hr = CoCreateInstance(CLSID_ViewHelper, nullptr, CLSCTX_INPROC_SERVER, IID_IViewHelper,
                                        reinterpret_cast<void**>(proxy.GetAddressOf()));
    if (FAILED(report.create.hr)) return;

    // The devices are asked before any change, so their answers show the state the run found.
    // Commit must follow ChangeTopology, as the usage text promises.
    for (DeviceReport& device : report.devices) ProbeDevice(proxy.Get(), device);
    if (report.topologyChange) ChangeTopology(proxy.Get(), *report.topologyChange);
    // Filling the optional marks the call as made, so that JudgeProbe judges and counts it.
    if (options.commit) report.commit.emplace().hr = proxy->Commit();
    report.proceed.emplace().hr = proxy->GetProceedOnNewConfiguration();
}
