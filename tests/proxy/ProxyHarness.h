// The DLL under test, loaded once with its display and driver imports
// redirected to FakeDisplaySystem and its allocations counted, plus the
// sample vendor helpers registered in the test's prefix.
#pragma once
#include <windows.h>
#include <wrl/client.h>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "tests/support/AllocationCounter.h"
#include "tests/support/HResultAssertions.h"
#include "tests/support/FakeDisplaySystem.h"
#include "tests/support/LoadedLibrary.h"
#include "tests/support/SampleHelperControl.h"
#include "tests/support/TestText.h"
#include "KelDuvex.h"

struct ProxyDll {
    LoadedLibrary library = LoadedLibrary::BesideTests("keltmpxx.dll");
    HRESULT(STDAPICALLTYPE* getClassObject)(REFCLSID, REFIID, void**) = nullptr;
    HRESULT(STDAPICALLTYPE* canUnloadNow)() = nullptr;
    bool fakesInstalled = false;
    std::vector<std::string> allocationImports;
};

// Loads and patches the DLL on first use.
const ProxyDll& Proxy();

// A maker device and an Intel device, as the fake enumeration reports them.
extern const FakeDevice MakerDevice;
extern const FakeDevice IntelDevice;

class ProxyTest : public testing::Test {
protected:
    void SetUp() override;

    // A new proxy object from the DLL's class factory.
    Microsoft::WRL::ComPtr<IViewHelper> NewProxy();
    // The helper log of a vendor.
    SampleHelperControl& Helper(SampleVendor vendor) { return vendor == SampleVendor::Maker ? maker : intel; }
    // Which vendor's helper answered method since the last reset: 0 maker,
    // 1 Intel, -1 neither, 2 both.
    int ServedBy(SampleMethod method);

    SampleHelperControl maker{SampleVendor::Maker};
    SampleHelperControl intel{SampleVendor::Intel};
};
