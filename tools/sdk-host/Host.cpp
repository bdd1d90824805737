// sdk-host: creates CloneViewHelper by CLSID_CloneViewHelper, as any host would,
// and calls every method of IViewHelper once on the first display adapter,
// printing each HRESULT. It knows keltmpxx.dll only through the installed SDK.
// Exit status: 0 every call succeeded (and marshalling the pointer to another
// apartment was refused), 1 a call failed, 2 the class could not be created,
// 3 the host crashed. Its last line, "sdk-host: finished, status N", tells a
// run that reached its end from one that did not.
#include <windows.h>
#include <wrl/client.h>

#include <cstdio>
#include <vector>

#include "KelDuvexClass.h"
#include "WholeConfigurationFromC.h"

using Microsoft::WRL::ComPtr;

namespace {

class ComApartment {
public:
    ComApartment() : hr(CoInitializeEx(nullptr, COINIT_MULTITHREADED)) {}
    ~ComApartment() {
        if (SUCCEEDED(hr)) CoUninitialize();
    }
    ComApartment(const ComApartment&) = delete;
    ComApartment& operator=(const ComApartment&) = delete;
    HRESULT Result() const { return hr; }

private:
    HRESULT hr;
};

// Prints one answer; S_FALSE is an answer too (GetProceedOnNewConfiguration).
bool Report(const char* call, HRESULT hr) {
    std::printf("%-38s 0x%08lX\n", call, static_cast<unsigned long>(hr));
    return SUCCEEDED(hr);
}

// The per-adapter methods name an adapter by the DeviceKey the system reports.
bool FirstAdapter(DISPLAY_DEVICEW& device) {
    device = {};
    device.cb = sizeof device;
    return EnumDisplayDevicesW(nullptr, 0, &device, 0) != FALSE;
}

// Asks for the count first, then for that many IDs.
template <class Ask>
bool AskList(const char* call, Ask ask, std::vector<ULONG>& ids) {
    ULONG count = 0;
    if (!Report(call, ask(&count, nullptr))) return false;
    ids.assign(count, 0);
    if (count == 0) return true;
    bool listed = Report(call, ask(&count, ids.data()));
    ids.resize(count < ids.size() ? count : ids.size());
    return listed;
}

bool CallEveryMethod(IViewHelper* helper, LPWSTR adapter) {
    bool ok = true;
    std::vector<ULONG> connected;
    ok &= AskList(
        "GetConnectedIDs", [&](ULONG* count, ULONG* ids) { return helper->GetConnectedIDs(adapter, count, ids, 0); },
        connected);

    std::vector<ULONG> active;
    ok &= AskList(
        "GetActiveTopology(source 0)",
        [&](ULONG* count, ULONG* ids) { return helper->GetActiveTopology(adapter, 0, count, ids); }, active);
    // Sets the topology the adapter already has: every method called, nothing changed.
    if (!active.empty()) {
        ok &= Report("SetActiveTopology(source 0)",
                     helper->SetActiveTopology(adapter, 0, static_cast<ULONG>(active.size()), active.data()));
    }

    ok &= Report("Commit (from C)", CommitFromC(helper));
    ComPtr<IStream> configuration;
    if (!Report("CreateStreamOnHGlobal", CreateStreamOnHGlobal(nullptr, TRUE, &configuration))) return false;
    ULONG status = 0;
    ok &= Report("SetConfiguration (from C)", SetConfigurationFromC(helper, configuration.Get(), &status));
    ok &= Report("GetProceedOnNewConfiguration (from C)", GetProceedOnNewConfigurationFromC(helper));
    ComPtr<IViewHelper> fromC;
    ok &= Report("CoCreateInstance(CLSID_CloneViewHelper) (from C)", CreateCloneViewHelperFromC(&fromC));
    return ok;
}

// An exit status is believed only from a run that reached its end: some
// platforms (Wine) let a crashed process exit with status 0.
LONG WINAPI EndOnCrash(EXCEPTION_POINTERS* exception) {
    std::fprintf(stderr, "sdk-host: unhandled exception 0x%08lX\n",
                 static_cast<unsigned long>(exception->ExceptionRecord->ExceptionCode));
    std::fflush(stderr);
    TerminateProcess(GetCurrentProcess(), 3);
    return EXCEPTION_CONTINUE_SEARCH;
}

int CallTheHelper() {
    ComApartment com;
    if (FAILED(com.Result())) return Report("CoInitializeEx", com.Result()), 2;

    ComPtr<IViewHelper> helper;
    HRESULT hr = CoCreateInstance(CLSID_CloneViewHelper, nullptr, CLSCTX_INPROC_SERVER, IID_IViewHelper,
                                  reinterpret_cast<void**>(helper.GetAddressOf()));
    if (!Report("CoCreateInstance(CLSID_CloneViewHelper)", hr)) return 2;

    DISPLAY_DEVICEW adapter;
    if (!FirstAdapter(adapter)) {
        std::printf("no display adapter\n");
        return 1;
    }
    std::printf("adapter %ls\n", adapter.DeviceKey);
    bool ok = CallEveryMethod(helper.Get(), adapter.DeviceKey);
    // No proxy/stub exists for IViewHelper: the pointer cannot be marshalled
    // to another apartment, and COM says so instead of handing out a proxy.
    ComPtr<IStream> marshalled;
    ok &= !Report("CoMarshalInterThreadInterfaceInStream",
                  CoMarshalInterThreadInterfaceInStream(IID_IViewHelper, helper.Get(), &marshalled));
    return ok ? 0 : 1;
}

}  // namespace

int main() {
    SetUnhandledExceptionFilter(EndOnCrash);
    const int status = CallTheHelper();
    std::printf("sdk-host: finished, status %d\n", status);
    return status;
}
