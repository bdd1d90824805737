// Every allocation of an operation failing in turn: the operation runs with
// its first allocation failing, then its second, and so on, until a run makes
// fewer allocations than the number to fail. Each run must fail cleanly
// (E_OUTOFMEMORY, nothing left allocated, no handle or registry key left open)
// or, where it reports success, have done all of its work; a registration that
// failed must be undone whole by unregistering. The DLL runs as built against
// the real registry, COM and display device; the registry script engine also
// runs linked into this program, where only the call under test is counted.
#include <windows.h>
#include <objbase.h>
#include <wrl/client.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/AllocationCounter.h"
#include "hostplatform/ComInitialization.h"
#include "tests/support/DisplayAdapters.h"
#include "tests/support/HResultAssertions.h"
#include "KelDuvex.h"
#include "tests/support/LoadedLibrary.h"
#include "tests/support/ImportPatch.h"
#include "scriptengine/Interpreter.h"
#include "tests/support/LinkerMap.h"
#include "platform/ProcAddress.h"
#include "tests/support/ProcessResources.h"
#include "tests/support/RegistryDump.h"
#include "tests/support/RegistryKeyCounter.h"
#include "tests/support/SampleHelperControl.h"
#include "scriptengine/ScriptEngine.h"
#include "tests/support/ServerWithLargeValues.h"
#include "tests/support/SystemDirectory.h"
#include "tests/support/TestPaths.h"
#include "tests/support/TestText.h"
#include "routing/VendorClasses.h"

using Microsoft::WRL::ComPtr;

namespace {
// A bound that only an operation that never stops allocating reaches.
constexpr LONG RunawayAllocations = 100000;

// Where the allocation sites lie, so that a walk can say which object each
// failed allocation was made from.
LinkerMap& DllCode() {
    static LinkerMap map;
    return map;
}

LinkerMap& ProgramCode() {
    static LinkerMap map;
    return map;
}

std::string FunctionName(const std::string& import) {
    return import.substr(import.find('!') + 1);
}

// By name: the allocators, the string duplicators (_strdup) and the
// critical section set-up that the platform fails for want of memory.
// TlsAlloc takes an index, not memory.
bool TakesMemory(const std::string& function) {
    std::string lower;
    for (char c : function) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower == "tlsalloc") return false;
    const bool duplicator = lower.size() > 3 && lower.compare(lower.size() - 3, 3, "dup") == 0;
    return lower.find("alloc") != std::string::npos || duplicator || lower == "initializecriticalsectionandspincount";
}

// One operation under the walk. Every allocation it makes is failed in turn.
struct Walk {
    std::string name;
    // The code that names the sites.
    const LinkerMap* code;
    // The counted part.
    std::function<HRESULT()> run;
    // After each run, uncounted: checks that need the operation's own view
    // (that a success did all of its work) and puts things back.
    std::function<void(HRESULT hr)> settle;
    // Blocks a successful run keeps by design.
    std::function<std::vector<const void*>(const AllocationCounter::Run& run)> kept;
    // The fewest allocation sites the walk must meet: a walk that meets none
    // of what it counts proves nothing, unless meeting none is the point.
    int sitesAtLeast = 1;
    // Whether the operation opens registry keys: then a walk whose key
    // counter saw none is no proof that every key opened was closed.
    bool opensKeys = false;
    // The patched module, whose counters must still be in place at the end:
    // null for the program itself.
    HMODULE module = nullptr;
};

struct WalkResult {
    int sites = 0;
    // Registry keys opened in all the runs together.
    LONG keysOpened = 0;
    // Runs that met their failure and still succeeded, with all work done.
    int survived = 0;
    // Where the failed allocations were called from, by object.
    std::map<std::string, int> failedIn;
};

std::string ShortObjectName(const std::string& object) {
    return object.empty() ? "unnamed code" : LinkerMap::FileName(object);
}

void PrintWalk(const std::string& name, const WalkResult& result) {
    std::printf("%s: %d allocation sites failed in turn", name.c_str(), result.sites);
    const char* separator = " (";
    for (const auto& [object, count] : result.failedIn) {
        std::printf("%s%d in %s", separator, count, object.c_str());
        separator = ", ";
    }
    if (!result.failedIn.empty()) std::printf(")");
    if (result.survived) std::printf("; %d of them survived with the work done", result.survived);
    if (result.keysOpened) std::printf("; %ld registry keys opened, all closed", static_cast<long>(result.keysOpened));
    std::printf("\n");
}

void ExpectCleanRun(const Walk& walk, LONG failing, HRESULT hr, const AllocationCounter::Run& run) {
    if (run.failed) {
        EXPECT_TRUE(hr == E_OUTOFMEMORY || SUCCEEDED(hr))
            << "allocation " << failing << " failed, the result is 0x" << std::hex << hr;
    } else {
        EXPECT_HRESULT_EQ(hr, S_OK) << "no allocation failed";
    }
    std::vector<const void*> allowed;
    if (SUCCEEDED(hr) && walk.kept) allowed = walk.kept(run);
    std::string leaked;
    for (const AllocationCounter::Block& block : run.unfreed) {
        if (std::find(allowed.begin(), allowed.end(), block.address) != allowed.end()) continue;
        leaked += "\n  taken in " + ShortObjectName(walk.code->ObjectAt(block.caller));
    }
    EXPECT_TRUE(leaked.empty()) << "blocks not freed:" << leaked;
}

// Walks the operation's allocation sites in order, each in a run of its own.
WalkResult WalkAllocationSites(const Walk& walk) {
    WalkResult result;
    bool completed = false;
    for (LONG failing = 1; !completed && failing < RunawayAllocations; ++failing) {
        SCOPED_TRACE(walk.name + ", allocation " + std::to_string(failing) + " failing");
        const DWORD handlesBefore = ProcessOpenHandles();
        RegistryKeyCounter::Reset();
        AllocationCounter::StartFailing(failing);
        const HRESULT hr = walk.run();
        const AllocationCounter::Run run = AllocationCounter::Finish();
        const LONG opened = RegistryKeyCounter::KeysOpened();
        const LONG closed = RegistryKeyCounter::KeysClosed();
        const bool metFailure = run.allocations >= failing;

        ExpectCleanRun(walk, failing, hr, run);
        EXPECT_EQ(opened, closed) << "registry keys left open";
        result.keysOpened += opened;
        if (walk.settle) walk.settle(hr);
        EXPECT_EQ(ProcessOpenHandles(), handlesBefore) << "handles left open";
        if (run.failed) {
            ++result.sites;
            ++result.failedIn[ShortObjectName(walk.code->ObjectAt(run.caller))];
            if (SUCCEEDED(hr)) ++result.survived;
        }
        completed = !metFailure;
        if (testing::Test::HasFailure()) return result;
    }
    EXPECT_TRUE(completed) << walk.name << " never ran to its end";
    // A count of nothing is no count: a walk must meet what it counts, with
    // the counters still in their slots at its end.
    EXPECT_GE(result.sites, walk.sitesAtLeast) << walk.name << ": the walk met too few allocations";
    if (walk.opensKeys) {
        EXPECT_GT(result.keysOpened, 0) << walk.name << ": the key counter saw no key opened";
        EXPECT_TRUE(RegistryKeyCounter::ExpectInPlace()) << walk.name;
    }
    EXPECT_TRUE(AllocationCounter::ExpectInPlace(walk.module ? walk.module : GetModuleHandleA(nullptr))) << walk.name;
    PrintWalk(walk.name, result);
    return result;
}

// A DLL of ours loaded with its allocation imports patched; the patches go
// before the DLL does.
struct PatchedDll {
    LoadedLibrary module;
    std::vector<std::string> allocationImports;
    HRESULT(STDAPICALLTYPE* getClassObject)(REFCLSID, REFIID, void**) = nullptr;
    HRESULT(STDAPICALLTYPE* canUnloadNow)() = nullptr;
    HRESULT(STDAPICALLTYPE* registerServer)() = nullptr;
    HRESULT(STDAPICALLTYPE* unregisterServer)() = nullptr;

    ~PatchedDll() { AllocationCounter::Uninstall(module.Get()); }
    PatchedDll(const PatchedDll&) = delete;
    PatchedDll& operator=(const PatchedDll&) = delete;

    explicit PatchedDll(const std::string& path) : module(path) {
        if (!module.IsLoaded()) return;
        allocationImports = AllocationCounter::Install(module.Get());
        getClassObject = module.Export<decltype(getClassObject)>("DllGetClassObject");
        canUnloadNow = module.Export<decltype(canUnloadNow)>("DllCanUnloadNow");
        registerServer = module.Export<decltype(registerServer)>("DllRegisterServer");
        unregisterServer = module.Export<decltype(unregisterServer)>("DllUnregisterServer");
    }

    HRESULT ClassFactory(ComPtr<IClassFactory>& factory) const {
        if (!getClassObject) return E_UNEXPECTED;
        return getClassObject(CLSID_ViewHelper, IID_IClassFactory,
                              reinterpret_cast<void**>(factory.ReleaseAndGetAddressOf()));
    }
};

PatchedDll& Dll() {
    static PatchedDll dll(BinaryPath("keltmpxx.dll"));
    return dll;
}

class AllocationFailure : public testing::Test {
protected:
    static void SetUpTestSuite() {
        PatchedDll& dll = Dll();
        if (!dll.module.IsLoaded()) return;
        DllCode().Load(dll.module.Get(), BinaryPath("keltmpxx.map"));
    }

    void SetUp() override {
        ASSERT_HRESULT_EQ(com.Result(), S_OK);
        PatchedDll& dll = Dll();
        ASSERT_TRUE(dll.module.IsLoaded());
        ASSERT_TRUE(dll.getClassObject && dll.canUnloadNow && dll.registerServer && dll.unregisterServer);
        // Whatever the DLL imports to take memory, the walks must see.
        for (const std::string& import : ImportedFunctions(dll.module.Get())) {
            if (!TakesMemory(FunctionName(import))) continue;
            EXPECT_TRUE(
                std::any_of(dll.allocationImports.begin(), dll.allocationImports.end(),
                            [&](const std::string& patched) { return FunctionName(patched) == FunctionName(import); }))
                << import << " is not patched";
        }
        EXPECT_NE(std::find(dll.allocationImports.begin(), dll.allocationImports.end(), "msvcrt.dll!free"),
                  dll.allocationImports.end());
        ASSERT_FALSE(DllCode().ObjectAt(reinterpret_cast<const void*>(dll.getClassObject)).empty())
            << "the linker map does not describe the DLL";
        ASSERT_TRUE(RegistryKeyCounter::Install(dll.module.Get()));
    }

    ComInitialization com{COINIT_MULTITHREADED};
};

// The cache of the class factory starts empty only once per load of the DLL,
// so this walk runs first.
TEST_F(AllocationFailure, ClassObjectCreation) {
    PatchedDll& dll = Dll();
    IClassFactory* handedOut = nullptr;
    Walk walk{"DllGetClassObject", &DllCode(), {}, {}, {}};
    walk.module = dll.module.Get();
    walk.run = [&] {
        ComPtr<IClassFactory> factory;
        HRESULT hr = dll.ClassFactory(factory);
        handedOut = factory.Get();
        return hr;
    };
    walk.settle = [&](HRESULT hr) { EXPECT_EQ(handedOut != nullptr, SUCCEEDED(hr)); };
    // The cached factory is the one block a success keeps.
    walk.kept = [&](const AllocationCounter::Run&) { return std::vector<const void*>{handedOut}; };
    WalkResult result = WalkAllocationSites(walk);
    EXPECT_GE(result.sites, 1) << "the factory was already cached: the walk must run first";
}

TEST_F(AllocationFailure, InstanceCreation) {
    PatchedDll& dll = Dll();
    ComPtr<IClassFactory> factory;
    ASSERT_HRESULT_EQ(dll.ClassFactory(factory), S_OK);
    bool madeObject = false;
    Walk walk{"CreateInstance", &DllCode(), {}, {}, {}};
    walk.module = dll.module.Get();
    walk.run = [&] {
        ComPtr<IViewHelper> proxy;
        HRESULT hr = factory->CreateInstance(nullptr, IID_IViewHelper, reinterpret_cast<void**>(proxy.GetAddressOf()));
        madeObject = proxy != nullptr;
        return hr;
    };
    walk.settle = [&](HRESULT hr) {
        EXPECT_EQ(madeObject, SUCCEEDED(hr));
        // A failed creation must not keep the DLL loaded.
        EXPECT_HRESULT_EQ(dll.canUnloadNow(), S_OK);
    };
    WalkAllocationSites(walk);
}

struct ProxyCall {
    const char* name;
    HRESULT (*call)(IViewHelper* proxy, std::wstring& adapter);
};

const ProxyCall ProxyCalls[] = {
    {"GetConnectedIDs",
     [](IViewHelper* proxy, std::wstring& adapter) {
         ULONG count = 4, ids[4] = {};
         return proxy->GetConnectedIDs(adapter.data(), &count, ids, 0);
     }},
    {"GetActiveTopology",
     [](IViewHelper* proxy, std::wstring& adapter) {
         ULONG count = 4, ids[4] = {};
         return proxy->GetActiveTopology(adapter.data(), 0, &count, ids);
     }},
    {"SetActiveTopology",
     [](IViewHelper* proxy, std::wstring& adapter) {
         ULONG ids[1] = {};
         return proxy->SetActiveTopology(adapter.data(), 0, 0, ids);
     }},
    {"Commit", [](IViewHelper* proxy, std::wstring&) { return proxy->Commit(); }},
    {"SetConfiguration",
     [](IViewHelper* proxy, std::wstring&) {
         ULONG status = 0;
         return proxy->SetConfiguration(nullptr, &status);
     }},
    {"GetProceedOnNewConfiguration",
     [](IViewHelper* proxy, std::wstring&) { return proxy->GetProceedOnNewConfiguration(); }},
};

TEST_F(AllocationFailure, ProxyOperations) {
    ASSERT_HRESULT_EQ(RegisterSampleHelper(SampleVendor::Maker), S_OK);
    ASSERT_HRESULT_EQ(RegisterSampleHelper(SampleVendor::Intel), S_OK);
    SampleHelperControl maker(SampleVendor::Maker);
    ASSERT_TRUE(maker.IsOpen());
    maker.Reset();
    std::wstring adapter = FirstAdapterName();
    ASSERT_FALSE(adapter.empty());
    ComPtr<IClassFactory> factory;
    ASSERT_HRESULT_EQ(Dll().ClassFactory(factory), S_OK);
    ComPtr<IViewHelper> proxy;
    ASSERT_HRESULT_EQ(factory->CreateInstance(nullptr, IID_IViewHelper, reinterpret_cast<void**>(proxy.GetAddressOf())),
                      S_OK);

    for (const ProxyCall& call : ProxyCalls) {
        // Once without a failure first, so that COM has set up what it keeps.
        ASSERT_HRESULT_EQ(call.call(proxy.Get(), adapter), S_OK) << call.name;
        const LONG callsBefore = maker.TotalCalls();
        Walk walk{call.name, &DllCode(), {}, {}, {}};
        walk.module = Dll().module.Get();
        // The calls pass on to the vendor's helper, and most take no memory
        // of their own; the counter's slots are checked at the walk's end.
        walk.sitesAtLeast = 0;
        walk.run = [&] { return call.call(proxy.Get(), adapter); };
        walk.settle = [&](HRESULT hr) {
            // A success went through to the vendor helper.
            if (SUCCEEDED(hr)) {
                EXPECT_GT(maker.TotalCalls(), callsBefore) << call.name;
            }
        };
        WalkAllocationSites(walk);
    }
    proxy.Reset();
    EXPECT_EQ(maker.ObjectsAlive(), 0);
}

// Registration and unregistration walks, with the sample vendor helpers in
// the system directory, starting with nothing registered.
class RegistrationAllocationFailure : public AllocationFailure {
protected:
    void SetUp() override {
        AllocationFailure::SetUp();
        if (HasFatalFailure()) return;
        for (SampleVendor vendor : {SampleVendor::Maker, SampleVendor::Intel}) UnregisterSampleHelper(vendor);
    }

    // Every key that registration touches: the class, the ProgIDs, the type
    // library, the interface, the vendor helpers' classes and the key of the
    // large values.
    static std::string RegistrationKeys() {
        std::string dump;
        std::vector<std::string> keys = {"CLSID\\" + GuidText(CLSID_ViewHelper),
                                         "KelProxyDuvex.CloneViewHelper.1",
                                         "KelProxyDuvex.CloneViewHelper",
                                         "TypeLib\\" + GuidText(LIBID_KELDUVEXLib),
                                         "Interface\\" + GuidText(IID_IViewHelper),
                                         ServerWithLargeValues::Key,
                                         "CLSID\\" + GuidText(CLSID_MakerViewHelper),
                                         "CLSID\\" + GuidText(CLSID_IntelViewHelper)};
        for (const std::string& key : keys) dump += key + ":\n" + DumpRegistryTree(HKEY_CLASSES_ROOT, key);
        return dump;
    }

    void WalkRegistration(PatchedDll& dll, const std::string& label) {
        ASSERT_TRUE(RegistryKeyCounter::Install(dll.module.Get()));
        const std::string unregistered = RegistrationKeys();
        ASSERT_HRESULT_EQ(dll.registerServer(), S_OK);
        const std::string registered = RegistrationKeys();
        ASSERT_NE(registered, unregistered);
        ASSERT_HRESULT_EQ(dll.unregisterServer(), S_OK);
        ASSERT_EQ(RegistrationKeys(), unregistered);

        Walk registering{"DllRegisterServer, " + label, &DllCode(), {}, {}, {}};
        registering.opensKeys = true;
        registering.module = dll.module.Get();
        registering.run = [&] { return dll.registerServer(); };
        registering.settle = [&](HRESULT hr) {
            if (SUCCEEDED(hr)) {
                EXPECT_EQ(RegistrationKeys(), registered) << "a success with work missing";
            }
            // Whatever either result, unregistering undoes the attempt whole.
            dll.unregisterServer();
            EXPECT_EQ(RegistrationKeys(), unregistered) << "unregistering left the registry changed";
        };
        WalkAllocationSites(registering);

        Walk unregistering{"DllUnregisterServer, " + label, &DllCode(), {}, {}, {}};
        unregistering.opensKeys = true;
        unregistering.module = dll.module.Get();
        unregistering.run = [&] { return dll.unregisterServer(); };
        unregistering.settle = [&](HRESULT hr) {
            if (SUCCEEDED(hr)) {
                EXPECT_EQ(RegistrationKeys(), unregistered) << "a success with work missing";
            } else {
                // The next attempt finishes the work.
                dll.unregisterServer();
                EXPECT_EQ(RegistrationKeys(), unregistered);
            }
            // Registered again for the next run.
            EXPECT_HRESULT_EQ(dll.registerServer(), S_OK);
        };
        ASSERT_HRESULT_EQ(dll.registerServer(), S_OK);
        WalkAllocationSites(unregistering);
        EXPECT_HRESULT_EQ(dll.unregisterServer(), S_OK);
        EXPECT_EQ(RegistrationKeys(), unregistered);
    }

    SystemDirectoryFile makerLibrary{SampleLibraryName(SampleVendor::Maker), SampleLibraryName(SampleVendor::Maker)};
    SystemDirectoryFile intelLibrary{SampleLibraryName(SampleVendor::Intel), SampleLibraryName(SampleVendor::Intel)};
};

TEST_F(RegistrationAllocationFailure, TheRealScript) {
    WalkRegistration(Dll(), "the real script");
}

TEST_F(RegistrationAllocationFailure, AScriptWithLargeValues) {
    ServerWithLargeValues copy(BinaryPath("keltmpxx.dll"));
    ASSERT_TRUE(copy.IsReady());
    {
        PatchedDll dll(copy.path);
        ASSERT_TRUE(dll.module.IsLoaded());
        ASSERT_NE(dll.module.Get(), Dll().module.Get());
        ASSERT_TRUE(DllCode().Load(dll.module.Get(), BinaryPath("keltmpxx.map")));
        ASSERT_HRESULT_EQ(dll.registerServer(), S_OK);
        const std::string values = DumpRegistryTree(HKEY_CLASSES_ROOT, ServerWithLargeValues::Key);
        EXPECT_NE(values.find("\"Binary\" REG_BINARY a5 a5"), std::string::npos) << values;
        EXPECT_NE(values.find("\"Multi\" REG_MULTI_SZ 6d 6d"), std::string::npos) << values;
        ASSERT_HRESULT_EQ(dll.unregisterServer(), S_OK);
        WalkRegistration(dll, "large B and M values");
        // The key counter's patches move back before the copy is freed.
        ASSERT_TRUE(RegistryKeyCounter::Install(Dll().module.Get()));
    }
    // Back to the DLL the other walks use.
    ASSERT_TRUE(DllCode().Load(Dll().module.Get(), BinaryPath("keltmpxx.map")));
}

// The engine linked into this program: only AddScriptReplacement is counted.
struct ReplacementCase {
    const char* label;
    std::wstring name;
    std::wstring value;
    // Entries the engine holds before the call; seven fill the map's arrays
    // (they grow to 1, 3, 7, 15 entries).
    int earlier;
    // Allocation sites the walk must meet. A call of long texts into a map
    // with room has three (the name made 8-bit, the map's copies of name and
    // value); into a full map also each of the two grown arrays.
    int sitesAtLeast;
};

const ReplacementCase ReplacementCases[] = {
    {"short name and value into an empty map", L"Module", L"C:\\x.dll", 0, 1},
    // Names and values too long for any inline storage, and a map that must
    // move its entries to grow.
    {"long name and value into a full map", std::wstring(1500, L'N'), std::wstring(3000, L'v'), 7, 5},
};

// This program's own imports patched, once, and its linker map read.
bool PatchProgram() {
    static const bool patched = [] {
        HMODULE self = GetModuleHandleA(nullptr);
        if (!ProgramCode().Load(self, BinaryPath("allocation_failure_tests.map"))) return false;
        const std::vector<std::string> names = AllocationCounter::Install(self);
        return std::find(names.begin(), names.end(), "msvcrt.dll!malloc") != names.end();
    }();
    return patched;
}

TEST(ScriptEngineAllocationFailure, AddScriptReplacement) {
    ASSERT_TRUE(PatchProgram());
    for (const ReplacementCase& c : ReplacementCases) {
        std::unique_ptr<ScriptEngine> engine;
        const std::string name(c.name.begin(), c.name.end());
        auto prepare = [&] {
            engine = std::make_unique<ScriptEngine>();
            EXPECT_HRESULT_EQ(engine->MakeScriptEngine(), S_OK);
            for (int i = 0; i < c.earlier; ++i) {
                EXPECT_HRESULT_EQ(engine->AddScriptReplacement((L"Earlier" + std::to_wstring(i)).c_str(), L"e"), S_OK);
            }
        };
        prepare();
        Walk walk{std::string("AddScriptReplacement, ") + c.label, &ProgramCode(), {}, {}, {}};
        walk.run = [&] { return engine->AddScriptReplacement(c.name.c_str(), c.value.c_str()); };
        walk.settle = [&](HRESULT hr) {
            LPCOLESTR found = engine->LookupReplacement(name.c_str());
            if (SUCCEEDED(hr)) {
                EXPECT_TRUE(found && c.value == found) << "a success with work missing";
            } else {
                EXPECT_EQ(found, nullptr) << "a failed call added its entry";
            }
            for (int i = 0; i < c.earlier; ++i) {
                LPCOLESTR earlier = engine->LookupReplacement(("Earlier" + std::to_string(i)).c_str());
                EXPECT_TRUE(earlier && std::wstring(earlier) == L"e") << "an earlier entry was lost";
            }
            prepare();
        };
        // A success keeps its copies in the map, until the engine goes.
        walk.kept = [](const AllocationCounter::Run& run) {
            std::vector<const void*> held;
            for (const AllocationCounter::Block& block : run.unfreed) held.push_back(block.address);
            return held;
        };
        EXPECT_GE(WalkAllocationSites(walk).sites, c.sitesAtLeast) << c.label;
    }
}

// Memory running out inside a script run, at one chosen allocation, and the
// rules for each place: the engine's out-of-memory condition ends the run at
// once, with no undo pass for the block it interrupted and nothing more
// removed in unregister mode; a plain E_OUTOFMEMORY from a statement (a
// number's buffer) is an ordinary failure, whose block is undone; a failed
// undo pass reports the block's own failure, unless memory ran out in it.
// The scripts work beneath HKCU\KelDuvexOutOfMemory.
constexpr const char* OutOfMemoryKey = "KelDuvexOutOfMemory";
const std::string Missing = "(missing)\n";
// Fails no allocation: a row about the results, not the memory.
constexpr LONG NoneFails = -1;

struct OutOfMemoryRow {
    const char* label;
    BOOL mode;
    // The tree beneath the key before the run (a dump), or Missing.
    std::string before;
    // The statements of the key's block.
    std::string block;
    // Counted back from the last allocation a clean run makes: 0 is the last.
    LONG fromTheEnd;
    // The object that makes the failing call.
    const char* failedIn;
    HRESULT expected;
    std::string after;
    // A replacement the engine holds, for %Big% in the block.
    std::wstring big;
};

void PrintTo(const OutOfMemoryRow& row, std::ostream* out) {
    *out << row.label;
}

std::string Repeated(const char* text, int times) {
    std::string repeated;
    for (int i = 0; i < times; ++i) repeated += text;
    return repeated;
}

// Longer than the 259 bytes a key name copy holds on the stack.
const std::string LongKeyName(300, 'k');

const OutOfMemoryRow OutOfMemoryRows[] = {
    {"a B value's heap buffer: no undo pass, the key stays",
     RegisterMode,
     Missing,
     "val Big = b '" + Repeated("5a", 300) + "'",
     0,
     "Interpreter.cpp.obj",
     E_OUTOFMEMORY,
     "",
     {}},
    {"an M value's heap buffer: no undo pass, the key stays",
     RegisterMode,
     Missing,
     "val Big = m '" + std::string(300, 'm') + "'",
     0,
     "Interpreter.cpp.obj",
     E_OUTOFMEMORY,
     "",
     {}},
    // Over 511 characters, the number's text is widened in a heap buffer.
    {"a D value's heap buffer: a plain failure, the block undone",
     RegisterMode,
     Missing,
     "val Number = d '" + std::string(600, '0') + "7'",
     0,
     "Interpreter.cpp.obj",
     E_OUTOFMEMORY,
     Missing,
     {}},
    {"the key name copy in a nested unregister block: nothing more removed",
     UnregisterMode,
     "Outer\n",
     "Outer { " + LongKeyName + " }",
     0,
     "Interpreter.cpp.obj",
     E_OUTOFMEMORY,
     "Outer\n",
     {}},
    // The long name cannot be created, so the block goes through its undo
    // pass, whose copy of the name is the allocation that fails.
    {"the undo pass: E_OUTOFMEMORY, not the block's failure, and the undo stops",
     RegisterMode,
     Missing,
     LongKeyName,
     0,
     "Interpreter.cpp.obj",
     E_OUTOFMEMORY,
     "",
     {}},
    // The block fails on the number; its undo pass then fails on the broken
    // "val =" that register mode never reached.
    {"an undo pass that fails: the block's own failure",
     RegisterMode,
     Missing,
     "val Number = d 'abc' val =",
     NoneFails,
     nullptr,
     DISP_E_TYPEMISMATCH,
     Missing,
     {}},
    // A replacement more than twice the script's length makes the expanded
    // text grow; the growth fails, and the text is still freed.
    {"the expanded text's growth", RegisterMode, Missing, "val Text = s '%Big%'", 0, "ScriptTextBuffer.cpp.obj",
     E_OUTOFMEMORY, Missing, std::wstring(3000, L'g')},
};

class ScriptOutOfMemory : public testing::TestWithParam<OutOfMemoryRow> {};

TEST_P(ScriptOutOfMemory, EndsTheRunAsItsPlaceRequires) {
    ASSERT_TRUE(PatchProgram());
    const OutOfMemoryRow& row = GetParam();
    const std::string script = std::string("HKCU\r\n{\r\n\t") + OutOfMemoryKey + "\r\n\t{\r\n\t\t" + row.block +
                               "\r\n\t}\r\n}\r\n";
    auto prepare = [&] {
        DeleteRegistryTree(HKEY_CURRENT_USER, OutOfMemoryKey);
        if (row.before != Missing) WriteRegistryTree(HKEY_CURRENT_USER, OutOfMemoryKey, row.before);
        ASSERT_EQ(DumpRegistryTree(HKEY_CURRENT_USER, OutOfMemoryKey), row.before);
    };
    ScriptEngine engine;
    ASSERT_HRESULT_EQ(engine.MakeScriptEngine(), S_OK);
    if (!row.big.empty()) {
        ASSERT_HRESULT_EQ(engine.AddScriptReplacement(L"Big", row.big.c_str()), S_OK);
    }

    LONG failing = 0;
    if (row.fromTheEnd != NoneFails) {
        prepare();
        AllocationCounter::Start();
        static_cast<void>(engine.RunScriptText(script.c_str(), row.mode));
        const LONG allocations = AllocationCounter::Stop();
        failing = allocations - row.fromTheEnd;
        ASSERT_GE(failing, 1) << "a clean run makes " << allocations << " allocations";
    }
    prepare();
    AllocationCounter::StartFailing(failing);
    const HRESULT hr = engine.RunScriptText(script.c_str(), row.mode);
    const AllocationCounter::Run run = AllocationCounter::Finish();
    if (row.failedIn) {
        ASSERT_TRUE(run.failed);
        EXPECT_EQ(ShortObjectName(ProgramCode().ObjectAt(run.caller)), row.failedIn);
    }
    EXPECT_HRESULT_EQ(hr, row.expected);
    EXPECT_TRUE(run.unfreed.empty()) << run.unfreed.size() << " blocks not freed";
    EXPECT_EQ(DumpRegistryTree(HKEY_CURRENT_USER, OutOfMemoryKey), row.after);
    DeleteRegistryTree(HKEY_CURRENT_USER, OutOfMemoryKey);
}

INSTANTIATE_TEST_SUITE_P(Rows, ScriptOutOfMemory, testing::ValuesIn(OutOfMemoryRows));
}  // namespace
