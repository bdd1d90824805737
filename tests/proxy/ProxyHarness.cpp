// Loading and patching the DLL for the proxy tests; the fixture's set-up.
#include "tests/proxy/ProxyHarness.h"

#include <objbase.h>

#include "tests/support/HResultAssertions.h"
#include "KelDuvex.h"

using Microsoft::WRL::ComPtr;

// Routing depends on the start of the DeviceID: VEN_6A2F goes to the maker's row 0 and VEN_8086 to
// Intel's row 1. The third string is the device key, which tests widen and pass as the adapter
// name.
const FakeDevice MakerDevice = {
    "\\\\.\\DISPLAY1", "PCI\\VEN_6A2F&DEV_0A10&SUBSYS_00000000&REV_01",
    "\\Registry\\Machine\\System\\CurrentControlSet\\Control\\Video\\{6A2F0001-0000-0000-0000-000000000000}\\0000"};
const FakeDevice IntelDevice = {
    "\\\\.\\DISPLAY2", "PCI\\VEN_8086&DEV_9A49&SUBSYS_00000000&REV_01",
    "\\Registry\\Machine\\System\\CurrentControlSet\\Control\\Video\\{80860001-0000-0000-0000-000000000000}\\0000"};

const ProxyDll& Proxy() {
    // A function-local static is initialised once, even when several threads arrive together. A
    // failed load is kept too, with both function pointers null, and SetUp then reports it in
    // every test.
    static ProxyDll dll = [] {
        ProxyDll loaded;
        if (!loaded.library.IsLoaded()) return loaded;
        loaded.getClassObject = loaded.library.Export<decltype(loaded.getClassObject)>("DllGetClassObject");
        loaded.canUnloadNow = loaded.library.Export<decltype(loaded.canUnloadNow)>("DllCanUnloadNow");
        loaded.fakesInstalled = FakeDisplaySystem::Install(loaded.library.Get());
        // The export must be resolved first, since the fake calls it while gdi32 is being freed.
        if (loaded.canUnloadNow) FakeDisplaySystem::AskAtGdi32Free(loaded.canUnloadNow);
        loaded.allocationImports = AllocationCounter::Install(loaded.library.Get());
        return loaded;
    }();
    return dll;
}

void ProxyTest::SetUp() {
    const ProxyDll& dll = Proxy();
    ASSERT_HRESULT_EQ(dll.library.LoadResult(), S_OK);
    ASSERT_TRUE(dll.getClassObject && dll.canUnloadNow);
    ASSERT_TRUE(dll.fakesInstalled);
    // Still in place: a fake out of its slot would let the real system answer.
    ASSERT_TRUE(FakeDisplaySystem::ExpectInPlace());
    ASSERT_TRUE(maker.IsOpen() && intel.IsOpen());
    ASSERT_HRESULT_EQ(RegisterSampleHelper(SampleVendor::Maker), S_OK);
    ASSERT_HRESULT_EQ(RegisterSampleHelper(SampleVendor::Intel), S_OK);
    FakeDisplaySystem::Reset();
    FakeDisplaySystem::SetDevices({MakerDevice, IntelDevice});
    maker.Reset();
    intel.Reset();
}

ComPtr<IViewHelper> ProxyTest::NewProxy() {
    ComPtr<IClassFactory> factory;
    EXPECT_HRESULT_EQ(Proxy().getClassObject(CLSID_ViewHelper, IID_IClassFactory,
                                             reinterpret_cast<void**>(factory.GetAddressOf())),
                      S_OK);
    ComPtr<IViewHelper> proxy;
    if (factory) {
        EXPECT_HRESULT_EQ(factory->CreateInstance(nullptr, IID_IViewHelper,
                                                  reinterpret_cast<void**>(proxy.GetAddressOf())),
                          S_OK);
    }
    return proxy;
}

int ProxyTest::ServedBy(SampleMethod method) {
    bool byMaker = maker.CallCount(method) > 0;
    bool byIntel = intel.CallCount(method) > 0;
    // Tested first, or a call that reached both helpers would pass as the maker's.
    if (byMaker && byIntel) return 2;
    if (byMaker) return 0;
    if (byIntel) return 1;
    return -1;
}
