// The DLL as a COM server, loaded with LoadLibrary as the COM runtime would:
// the class object, its cache, the module lock count and refused aggregation.
#include <windows.h>
#include <unknwn.h>
#include <gtest/gtest.h>
#include <wrl/client.h>

#include "tests/module/ContractFromC.h"
#include "tests/support/HResultAssertions.h"
#include "KelDuvex.h"
#include "tests/support/LoadedLibrary.h"
#include "routing/VendorClasses.h"

using Microsoft::WRL::ComPtr;

namespace {

constexpr IID IID_Unrelated = {0x12345678, 0x1234, 0x1234, {1, 2, 3, 4, 5, 6, 7, 8}};

// Loads the DLL afresh for each test, so each starts with an empty class-object
// cache and a lock count of 0; freeing it runs DLL_PROCESS_DETACH.
class ServerModule : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_HRESULT_EQ(dll.LoadResult(), S_OK);
        getClassObject = dll.Export<decltype(getClassObject)>("DllGetClassObject");
        canUnloadNow = dll.Export<decltype(canUnloadNow)>("DllCanUnloadNow");
        ASSERT_NE(getClassObject, nullptr);
        ASSERT_NE(canUnloadNow, nullptr);
    }
    void TearDown() override { dll.Free(); }

    ComPtr<IClassFactory> Factory() {
        ComPtr<IClassFactory> factory;
        EXPECT_HRESULT_EQ(getClassObject(CLSID_ViewHelper, IID_IClassFactory,
                                         reinterpret_cast<void**>(factory.GetAddressOf())),
                          S_OK);
        return factory;
    }

    LoadedLibrary dll = LoadedLibrary::BesideTests("keltmpxx.dll");
    HRESULT(STDAPICALLTYPE* getClassObject)(REFCLSID, REFIID, void**) = nullptr;
    HRESULT(STDAPICALLTYPE* canUnloadNow)() = nullptr;
};

TEST_F(ServerModule, UnknownClassIsNotAvailableAndLeavesOutPointerNull) {
    const CLSID classes[] = {CLSID_MakerViewHelper, IID_IViewHelper, GUID_NULL};
    for (const CLSID& clsid : classes) {
        void* out = reinterpret_cast<void*>(0x1);
        EXPECT_HRESULT_EQ(getClassObject(clsid, IID_IClassFactory, &out), CLASS_E_CLASSNOTAVAILABLE);
        EXPECT_EQ(out, nullptr);
    }
}

TEST_F(ServerModule, NullOutPointersGiveEPointer) {
    EXPECT_HRESULT_EQ(getClassObject(CLSID_ViewHelper, IID_IClassFactory, nullptr), E_POINTER);
    ComPtr<IClassFactory> factory = Factory();
    ASSERT_TRUE(factory);
    EXPECT_HRESULT_EQ(factory->QueryInterface(IID_IUnknown, nullptr), E_POINTER);
    EXPECT_HRESULT_EQ(factory->CreateInstance(nullptr, IID_IViewHelper, nullptr), E_POINTER);
    // The pointer is tested before the outer object.
    EXPECT_HRESULT_EQ(factory->CreateInstance(factory.Get(), IID_IUnknown, nullptr), E_POINTER);
}

TEST_F(ServerModule, EveryRequestReturnsTheSameCachedFactory) {
    ComPtr<IClassFactory> first = Factory();
    ComPtr<IClassFactory> second = Factory();
    ASSERT_TRUE(first);
    EXPECT_EQ(first.Get(), second.Get());

    ComPtr<IUnknown> unknown;
    ASSERT_HRESULT_EQ(getClassObject(CLSID_ViewHelper, IID_IUnknown, reinterpret_cast<void**>(unknown.GetAddressOf())),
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
    EXPECT_HRESULT_EQ(getClassObject(CLSID_ViewHelper, IID_Unrelated, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    // The refused request made the factory; the next one gets that same object,
    // which the table alone holds: the caller's AddRef is its second reference.
    ComPtr<IClassFactory> factory = Factory();
    ASSERT_TRUE(factory);
    EXPECT_EQ(factory->AddRef(), 3u);
    factory->Release();

    out = reinterpret_cast<void*>(0x1);
    EXPECT_HRESULT_EQ(factory->QueryInterface(IID_IViewHelper, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
}

TEST_F(ServerModule, LockServerCountsAndIsNotClamped) {
    ComPtr<IClassFactory> factory = Factory();
    ASSERT_TRUE(factory);
    // Holding the factory alone does not keep the DLL loaded.
    EXPECT_HRESULT_EQ(canUnloadNow(), S_OK);

    struct Step {
        BOOL lock;
        HRESULT canUnload;
    };
    const Step steps[] = {
        {TRUE, S_FALSE}, {TRUE, S_FALSE}, {FALSE, S_FALSE}, {FALSE, S_OK}, {FALSE, S_FALSE},  // the count is -1 now
        {TRUE, S_OK},
    };
    for (const Step& step : steps) {
        EXPECT_HRESULT_EQ(factory->LockServer(step.lock), S_OK);
        EXPECT_HRESULT_EQ(canUnloadNow(), step.canUnload) << "after LockServer(" << step.lock << ")";
    }
}

TEST_F(ServerModule, AggregationIsRefusedForEveryInterface) {
    ComPtr<IClassFactory> factory = Factory();
    ASSERT_TRUE(factory);
    const IID* asked[] = {&IID_IUnknown, &IID_IViewHelper, &IID_IClassFactory, &IID_Unrelated};
    for (const IID* iid : asked) {
        void* out = reinterpret_cast<void*>(0x1);
        EXPECT_HRESULT_EQ(factory->CreateInstance(factory.Get(), *iid, &out), CLASS_E_NOAGGREGATION);
        EXPECT_EQ(out, nullptr);
        EXPECT_HRESULT_EQ(canUnloadNow(), S_OK);
    }
}

// The contract header as a C client compiles it: the same identifiers, defined
// once for C and C++, and a C vtable that reaches the methods the C++ one does.
TEST_F(ServerModule, ContractHeaderServesCClients) {
    const ContractIdentifiers seen = ContractIdentifiersSeenFromC();
    struct IdentifierCase {
        const GUID* fromC;
        const GUID* fromCxx;
        const wchar_t* text;
    };
    const IdentifierCase identifiers[] = {
        {seen.viewHelperInterface, &IID_IViewHelper, L"{E85CCEF5-AAAA-47F0-B5E3-61F7AECDC4C1}"},
        {seen.viewHelperClass, &CLSID_ViewHelper, L"{5D1C7A20-3E84-4B6F-9A12-C47E0B93D6F1}"},
        {seen.typeLibrary, &LIBID_KELDUVEXLib, L"{0B6E29D4-71A3-4C58-8E0F-3D92A1B7C645}"},
    };
    for (const IdentifierCase& identifier : identifiers) {
        EXPECT_EQ(identifier.fromC, identifier.fromCxx) << identifier.text;
        wchar_t text[40] = {};
        EXPECT_EQ(StringFromGUID2(*identifier.fromCxx, text, 40), 39);
        EXPECT_STREQ(text, identifier.text);
    }

    ComPtr<IClassFactory> factory = Factory();
    ASSERT_TRUE(factory);
    ComPtr<IUnknown> object;
    ASSERT_HRESULT_EQ(factory->CreateInstance(nullptr, IID_IUnknown, reinterpret_cast<void**>(object.GetAddressOf())),
                      S_OK);
    IViewHelper* fromC = nullptr;
    ASSERT_HRESULT_EQ(QueryViewHelperFromC(object.Get(), &fromC), S_OK);
    ComPtr<IViewHelper> fromCxx;
    ASSERT_HRESULT_EQ(object.As(&fromCxx), S_OK);
    EXPECT_EQ(fromC, fromCxx.Get());
    // GetConnectedIDs checks its arguments before it looks for any device, so
    // its two refusals show that the call and its last argument arrived.
    wchar_t adapter[] = L"no such adapter";
    ULONG count = 0;
    EXPECT_HRESULT_EQ(GetConnectedIDsFromC(fromC, adapter, nullptr, 0), E_POINTER);
    EXPECT_HRESULT_EQ(GetConnectedIDsFromC(fromC, adapter, &count, 2), E_INVALIDARG);
    EXPECT_EQ(ReleaseViewHelperFromC(fromC), 2u);
}

}  // namespace
