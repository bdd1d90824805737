// The DLL as a COM server, loaded with LoadLibrary as the COM runtime would:
// the class object, its cache, the module lock count and refused aggregation.
#include <windows.h>
#include <unknwn.h>
#include <gtest/gtest.h>
#include <wrl/client.h>

#include "Guids.h"
#include "ProcAddress.h"
#include "TestPaths.h"

using Microsoft::WRL::ComPtr;

namespace {

constexpr IID IID_Unrelated = {0x12345678, 0x1234, 0x1234, {1, 2, 3, 4, 5, 6, 7, 8}};

// Loads the DLL afresh for each test, so each starts with an empty class-object
// cache and a lock count of 0; freeing it runs DLL_PROCESS_DETACH.
class ServerModule : public ::testing::Test {
protected:
    void SetUp() override {
        dll = LoadLibraryA(BinaryPath("keltmpxx.dll").c_str());
        ASSERT_NE(dll, nullptr) << GetLastError();
        getClassObject = ProcAddress<decltype(getClassObject)>(dll, "DllGetClassObject");
        canUnloadNow = ProcAddress<decltype(canUnloadNow)>(dll, "DllCanUnloadNow");
        ASSERT_NE(getClassObject, nullptr);
        ASSERT_NE(canUnloadNow, nullptr);
    }
    void TearDown() override {
        if (dll) FreeLibrary(dll);
    }

    ComPtr<IClassFactory> Factory() {
        ComPtr<IClassFactory> factory;
        EXPECT_EQ(getClassObject(CLSID_CloneViewHelper, IID_IClassFactory,
                                 reinterpret_cast<void**>(factory.GetAddressOf())),
                  S_OK);
        return factory;
    }

    HMODULE dll = nullptr;
    HRESULT(STDAPICALLTYPE* getClassObject)(REFCLSID, REFIID, void**) = nullptr;
    HRESULT(STDAPICALLTYPE* canUnloadNow)() = nullptr;
};

TEST_F(ServerModule, UnknownClassIsNotAvailableAndLeavesOutPointerNull) {
    const CLSID classes[] = {CLSID_MakerViewHelper, IID_IViewHelper, GUID_NULL};
    for (const CLSID& clsid : classes) {
        void* out = reinterpret_cast<void*>(0x1);
        EXPECT_EQ(getClassObject(clsid, IID_IClassFactory, &out), CLASS_E_CLASSNOTAVAILABLE);
        EXPECT_EQ(out, nullptr);
    }
}

TEST_F(ServerModule, NullOutPointersGiveEPointer) {
    EXPECT_EQ(getClassObject(CLSID_CloneViewHelper, IID_IClassFactory, nullptr), E_POINTER);
    ComPtr<IClassFactory> factory = Factory();
    ASSERT_TRUE(factory);
    EXPECT_EQ(factory->QueryInterface(IID_IUnknown, nullptr), E_POINTER);
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_IViewHelper, nullptr), E_POINTER);
    // The pointer is tested before the outer object.
    EXPECT_EQ(factory->CreateInstance(factory.Get(), IID_IUnknown, nullptr), E_POINTER);
}

TEST_F(ServerModule, EveryRequestReturnsTheSameCachedFactory) {
    ComPtr<IClassFactory> first = Factory();
    ComPtr<IClassFactory> second = Factory();
    ASSERT_TRUE(first);
    EXPECT_EQ(first.Get(), second.Get());

    ComPtr<IUnknown> unknown;
    ASSERT_EQ(getClassObject(CLSID_CloneViewHelper, IID_IUnknown,
                             reinterpret_cast<void**>(unknown.GetAddressOf())),
              S_OK);
    EXPECT_EQ(unknown.Get(), static_cast<IUnknown*>(first.Get()));

    // With the callers' references gone the class table still holds one.
    second.Reset();
    unknown.Reset();
    IClassFactory* raw = first.Detach();
    EXPECT_EQ(raw->Release(), 1u);
}

TEST_F(ServerModule, OtherInterfaceIsRefusedAndTheFactoryStaysCached) {
    void* out = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(getClassObject(CLSID_CloneViewHelper, IID_Unrelated, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    // The refused request made the factory; the next one gets that same object,
    // which the table alone holds: the caller's AddRef is its second reference.
    ComPtr<IClassFactory> factory = Factory();
    ASSERT_TRUE(factory);
    EXPECT_EQ(factory->AddRef(), 3u);
    factory->Release();

    out = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(factory->QueryInterface(IID_IViewHelper, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
}

TEST_F(ServerModule, LockServerCountsAndIsNotClamped) {
    ComPtr<IClassFactory> factory = Factory();
    ASSERT_TRUE(factory);
    // Holding the factory alone does not keep the DLL loaded.
    EXPECT_EQ(canUnloadNow(), S_OK);

    struct Step { BOOL lock; HRESULT canUnload; };
    const Step steps[] = {
        {TRUE, S_FALSE}, {TRUE, S_FALSE}, {FALSE, S_FALSE}, {FALSE, S_OK},
        {FALSE, S_FALSE},  // the count is -1 now
        {TRUE, S_OK},
    };
    for (const Step& step : steps) {
        EXPECT_EQ(factory->LockServer(step.lock), S_OK);
        EXPECT_EQ(canUnloadNow(), step.canUnload) << "after LockServer(" << step.lock << ")";
    }
}

TEST_F(ServerModule, AggregationIsRefusedForEveryInterface) {
    ComPtr<IClassFactory> factory = Factory();
    ASSERT_TRUE(factory);
    const IID* asked[] = {&IID_IUnknown, &IID_IViewHelper, &IID_IClassFactory, &IID_Unrelated};
    for (const IID* iid : asked) {
        void* out = reinterpret_cast<void*>(0x1);
        EXPECT_EQ(factory->CreateInstance(factory.Get(), *iid, &out), CLASS_E_NOAGGREGATION);
        EXPECT_EQ(out, nullptr);
        EXPECT_EQ(canUnloadNow(), S_OK);
    }
}

}  // namespace
