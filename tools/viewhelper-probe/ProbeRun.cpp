// The probe's calls on the proxy, and the vendor helpers' class objects.
#include "tools/viewhelper-probe/ProbeRun.h"

#include <wrl/client.h>

#include <algorithm>

#include "KelDuvex.h"
#include "routing/VendorTable.h"

using Microsoft::WRL::ComPtr;

namespace {
struct Steps {
    ProbeSteps& sink;
    const ProbeReport& report;
};

// A helper that reports an absurd count gets room for this many IDs and no
// more, so a wrong answer cannot make the probe allocate without bound.
constexpr ULONG MaxIdsAsked = 1024;

// One call: announced with its slot marked, then answered.
template <typename Ask>
void Make(Steps& steps, const std::wstring& step, HRESULT& slot, Ask ask) {
    slot = E_PENDING;
    steps.sink.Begin(step, steps.report, &slot);
    slot = ask();
}

void AskList(Steps& steps, const std::wstring& step, IdQuery& query,
             HRESULT (*ask)(IViewHelper*, const std::wstring&, ULONG, ULONG*, ULONG*), IViewHelper* proxy,
             const std::wstring& adapter, ULONG argument) {
    query.count = 0;
    Make(steps, step + L", count", query.countCall.hr,
         [&] { return ask(proxy, adapter, argument, &query.count, nullptr); });
    if (FAILED(query.countCall.hr) || query.count == 0) return;
    ULONG capacity = std::min(query.count, MaxIdsAsked);
    query.ids.assign(capacity, 0);
    ULONG written = capacity;
    query.listAsked = true;
    Make(steps, step + L", list", query.listCall.hr,
         [&] { return ask(proxy, adapter, argument, &written, query.ids.data()); });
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

void QueryActiveTopology(Steps& steps, const std::wstring& step, IdQuery& query, IViewHelper* proxy,
                         const std::wstring& adapter, ULONG source) {
    AskList(steps, step + L"GetActiveTopology(source " + std::to_wstring(source) + L")", query, AskActiveTopology,
            proxy, adapter, source);
}

void ProbeDevice(Steps& steps, IViewHelper* proxy, DeviceReport& device) {
    std::wstring on = L" on device [" + std::to_wstring(device.device.index) + L"]";
    // Each answer is in its place before the next call, so a report taken
    // at any step holds every answer before it.
    device.connectedIds.reserve(2);
    for (ULONG flags : {0UL, 1UL}) {
        ConnectedIdsAnswer& connected = device.connectedIds.emplace_back();
        connected.flags = flags;
        AskList(steps, L"GetConnectedIDs(flags " + std::to_wstring(flags) + L")" + on, connected.answer,
                AskConnectedIds, proxy, device.device.adapterName, flags);
    }
    device.activeTopologyAsked = true;
    QueryActiveTopology(steps, L"", device.activeTopology, proxy, device.device.adapterName, device.topologySource);
}

void ChangeTopology(Steps& steps, IViewHelper* proxy, TopologyChangeReport& change) {
    change.asked = true;
    QueryActiveTopology(steps, L"before the change: ", change.before, proxy, change.adapterName,
                        change.request.sourceId);
    // The proxy refuses a null target list even for a count of 0.
    std::vector<ULONG> targets = change.request.targetIds;
    ULONG none = 0;
    ULONG* list = targets.empty() ? &none : targets.data();
    std::wstring name = change.adapterName;
    Make(steps, L"SetActiveTopology", change.setCall.hr, [&] {
        return proxy->SetActiveTopology(name.data(), change.request.sourceId, static_cast<ULONG>(targets.size()), list);
    });
    QueryActiveTopology(steps, L"after the change: ", change.after, proxy, change.adapterName, change.request.sourceId);
}

const DisplayDevice* DeviceAt(const std::vector<DeviceReport>& devices, ULONG index) {
    for (const DeviceReport& report : devices) {
        if (report.device.index == index) return &report.device;
    }
    return nullptr;
}
// Each vendor helper's class object, asked for as keltmpxx.dll's CoCreateInstance
// asks for it, without making a helper.
void AskVendorClassObjects(Steps& steps, Diagnosis& diagnosis) {
    for (VendorDiagnosis& vendor : diagnosis.vendors) {
        ComPtr<IClassFactory> factory;
        HRESULT& slot = vendor.classObjectHr.emplace();
        Make(steps, L"asking " + vendor.library + L" (row " + std::to_wstring(vendor.row) + L") for its class object",
             slot, [&] {
                 return CoGetClassObject(VendorTable[vendor.row].helperClsid, CLSCTX_INPROC_SERVER, nullptr,
                                         IID_IClassFactory, reinterpret_cast<void**>(factory.GetAddressOf()));
             });
    }
}

void AskProxy(Steps& steps, const ProbeOptions& options, ProbeReport& report) {
    ComPtr<IViewHelper> proxy;
    report.createAsked = true;
    Make(steps, L"creating the class (CoCreateInstance)", report.create.hr, [&] {
        return CoCreateInstance(CLSID_ViewHelper, nullptr, CLSCTX_INPROC_SERVER, IID_IViewHelper,
                                reinterpret_cast<void**>(proxy.GetAddressOf()));
    });
    if (FAILED(report.create.hr)) return;

    for (DeviceReport& device : report.devices) ProbeDevice(steps, proxy.Get(), device);
    if (report.topologyChange) ChangeTopology(steps, proxy.Get(), *report.topologyChange);
    if (options.commit) Make(steps, L"Commit", report.commit.emplace().hr, [&] { return proxy->Commit(); });
    Make(steps, L"GetProceedOnNewConfiguration", report.proceed.emplace().hr,
         [&] { return proxy->GetProceedOnNewConfiguration(); });
    HRESULT released = S_OK;
    Make(steps, L"releasing the proxy object", released, [&] {
        proxy.Reset();
        return S_OK;
    });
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

void RunProbe(const ProbeOptions& options, ProbeReport& report, ProbeSteps& sink) {
    Steps steps{sink, report};
    AskProxy(steps, options, report);
    AskVendorClassObjects(steps, report.diagnosis);
}
