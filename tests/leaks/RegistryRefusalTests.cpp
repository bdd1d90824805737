// Every registry call of a registration refused in turn: DllRegisterServer
// and DllUnregisterServer run with their first registry call answering
// ERROR_ACCESS_DENIED, then their second, and so on, until a run makes no
// call to refuse. A locked key, a user without rights or a full hive can make
// any of them fail. Whatever call is refused:
// - a registration that reports success has written everything; one that
//   fails returns the refused call's HRESULT and leaves none of the class,
//   its ProgIDs or the type library, as the undo pass takes away what the
//   failing block wrote;
// - an unregistration that reports success has removed everything; after one
//   that fails, a second removes everything.
// The DLL runs as built against the real registry and COM; only its imports
// of the registry functions (and the key deletion it looks up) are patched.
#include <windows.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "hostplatform/ComInitialization.h"
#include "tests/support/HResultAssertions.h"
#include "tests/support/ImportPatch.h"
#include "KelDuvex.h"
#include "tests/support/LoadedLibrary.h"
#include "tests/support/ProcessResources.h"
#include "tests/support/RegistryDump.h"
#include "tests/support/RegistryKeyCounter.h"
#include "tests/support/RegistryRefusal.h"
#include "tests/support/SampleHelperControl.h"
#include "tests/support/ServerWithLargeValues.h"
#include "tests/support/SystemDirectory.h"
#include "tests/support/TestPaths.h"
#include "tests/support/TestText.h"
#include "routing/VendorClasses.h"

namespace {
// A bound that only a registration that never stops calling the registry reaches.
constexpr LONG RunawayCalls = 10000;
constexpr HRESULT Refusal = HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED);

// The keys of the class's own registration, each dumped.
struct ClassKeys {
    std::string classId, progId, versionIndependentProgId, typeLibrary, largeValues;

    static ClassKeys Read() {
        return {DumpRegistryTree(HKEY_CLASSES_ROOT, "CLSID\\" + GuidText(CLSID_ViewHelper)),
                DumpRegistryTree(HKEY_CLASSES_ROOT, "KelProxyDuvex.CloneViewHelper.1"),
                DumpRegistryTree(HKEY_CLASSES_ROOT, "KelProxyDuvex.CloneViewHelper"),
                DumpRegistryTree(HKEY_CLASSES_ROOT, "TypeLib\\" + GuidText(LIBID_KELDUVEXLib)),
                DumpRegistryTree(HKEY_CLASSES_ROOT, ServerWithLargeValues::Key)};
    }
    // Every key a registration touches, the vendor helpers' classes included.
    static std::string All() {
        ClassKeys keys = Read();
        return keys.classId + keys.progId + keys.versionIndependentProgId + keys.typeLibrary + keys.largeValues +
               DumpRegistryTree(HKEY_CLASSES_ROOT, "CLSID\\" + GuidText(CLSID_MakerViewHelper)) +
               DumpRegistryTree(HKEY_CLASSES_ROOT, "CLSID\\" + GuidText(CLSID_IntelViewHelper));
    }
};

const std::string Missing = "(missing)\n";

// A DLL of ours with its registry imports under the refusal injector (and,
// beneath it, the key counter).
struct RefusedDll {
    LoadedLibrary module;
    bool counting = false;
    std::vector<std::string> patched;
    HRESULT(STDAPICALLTYPE* registerServer)() = nullptr;
    HRESULT(STDAPICALLTYPE* unregisterServer)() = nullptr;

    explicit RefusedDll(const std::string& path) : module(path) {
        if (!module.IsLoaded()) return;
        counting = RegistryKeyCounter::Install(module.Get());
        patched = RegistryRefusal::Install(module.Get());
        registerServer = module.Export<decltype(registerServer)>("DllRegisterServer");
        unregisterServer = module.Export<decltype(unregisterServer)>("DllUnregisterServer");
    }
    ~RefusedDll() {
        RegistryRefusal::Uninstall(module.Get());
        RegistryKeyCounter::Uninstall();
    }
    RefusedDll(const RefusedDll&) = delete;
    RefusedDll& operator=(const RefusedDll&) = delete;
};

// One mode of one script under the walk.
struct RefusalWalk {
    std::string name;
    std::function<HRESULT()> run;
    // Before each run, unrefused: puts the registry in the state the run starts from.
    std::function<void()> prepare;
    // After each run, unrefused: the outcome rules, and the way back.
    std::function<void(HRESULT hr, const RegistryRefusal::Run& run)> settle;
};

struct RefusalResult {
    // Registry calls of the run that met no refusal.
    LONG calls = 0;
    int refusals = 0;
    // Refused runs that still reported success (the call's failure was one
    // the operation may pass over, such as a key to delete that was not there).
    int survived = 0;
    RegistryRefusal::Run whole;
};

void PrintWalk(const std::string& name, const RefusalResult& result) {
    std::printf("%s: %ld registry calls, each refused in turn (", name.c_str(), static_cast<long>(result.calls));
    const char* separator = "";
    for (const auto& [function, count] : result.whole.callsOf) {
        std::printf("%s%ld %s", separator, static_cast<long>(count), function.c_str());
        separator = ", ";
    }
    std::printf("); %d of the refused runs reported success\n", result.survived);
}

RefusalResult WalkRegistryCalls(const RefusalWalk& walk) {
    RefusalResult result;
    for (LONG refusing = 1; refusing < RunawayCalls; ++refusing) {
        SCOPED_TRACE(walk.name + ", registry call " + std::to_string(refusing) + " refused");
        walk.prepare();
        if (testing::Test::HasFailure()) return result;
        const DWORD handlesBefore = ProcessOpenHandles();
        RegistryKeyCounter::Reset();
        RegistryRefusal::StartRefusing(refusing);
        const HRESULT hr = walk.run();
        const RegistryRefusal::Run run = RegistryRefusal::Finish();
        EXPECT_EQ(RegistryKeyCounter::KeysOpened(), RegistryKeyCounter::KeysClosed()) << "registry keys left open";
        EXPECT_EQ(ProcessOpenHandles(), handlesBefore) << "handles left open";
        if (!run.refused) {
            EXPECT_HRESULT_EQ(hr, S_OK) << "no call was refused";
            EXPECT_GT(RegistryKeyCounter::KeysOpened(), 0) << "the key counter saw nothing";
            walk.settle(hr, run);
            result.calls = run.calls;
            result.whole = run;
            PrintWalk(walk.name, result);
            return result;
        }
        ++result.refusals;
        if (SUCCEEDED(hr)) ++result.survived;
        walk.settle(hr, run);
        if (testing::Test::HasFailure()) return result;
    }
    ADD_FAILURE() << walk.name << " never ran to its end";
    return result;
}

// A script, and the fewest registry calls each mode can make on it: one per
// key and per value written, or per key opened and key deleted (a deleted
// key's values go with it). Whatever the engine's pattern of calls, it
// cannot do with fewer.
struct ScriptCase {
    const char* label;
    bool largeValues;
    LONG registerCallsAtLeast;
    LONG unregisterCallsAtLeast;
};

// The DLL's script: 9 keys and 9 values written; 9 keys opened and 8 keys
// deleted (CLSID is NoRemove). The large-value block adds 1 key and 2
// values; 1 open and 1 key deletion.
const ScriptCase ScriptCases[] = {
    {"the real script", false, 18, 17},
    {"large B and M values first", true, 21, 19},
};

void PrintTo(const ScriptCase& script, std::ostream* out) {
    *out << script.label;
}

class RegistryRefusalWalk : public testing::TestWithParam<ScriptCase> {
protected:
    void SetUp() override {
        ASSERT_HRESULT_EQ(com.Result(), S_OK);
        for (SampleVendor vendor : {SampleVendor::Maker, SampleVendor::Intel}) UnregisterSampleHelper(vendor);
        if (GetParam().largeValues) {
            copy = std::make_unique<ServerWithLargeValues>(BinaryPath("keltmpxx.dll"),
                                                           ServerWithLargeValues::Block::BeforeTheScript);
            ASSERT_TRUE(copy->IsReady());
        }
        dll = std::make_unique<RefusedDll>(copy ? copy->path : BinaryPath("keltmpxx.dll"));
        ASSERT_TRUE(dll->module.IsLoaded());
        ASSERT_TRUE(dll->registerServer && dll->unregisterServer);
        ASSERT_TRUE(dll->counting);
        // Whatever registry function the DLL imports, the walk must refuse it.
        for (const std::string& import : ImportedFunctions(dll->module.Get())) {
            const std::string dll = import.substr(0, import.find('!'));
            const std::string function = import.substr(import.find('!') + 1);
            if (lstrcmpiA(dll.c_str(), "advapi32.dll") != 0 || function.rfind("Reg", 0) != 0 ||
                function == "RegCloseKey") {
                continue;
            }
            EXPECT_TRUE(RegistryRefusal::Intercepts(function)) << import << " is not refused by the walk";
        }
        unregistered = ClassKeys::All();
        ASSERT_HRESULT_EQ(dll->registerServer(), S_OK);
        registered = ClassKeys::All();
        registeredKeys = ClassKeys::Read();
        ASSERT_NE(registered, unregistered);
        ASSERT_NE(registeredKeys.classId, Missing);
        ASSERT_HRESULT_EQ(dll->unregisterServer(), S_OK);
        ASSERT_EQ(ClassKeys::All(), unregistered);
    }

    void TearDown() override {
        if (dll) dll->unregisterServer();
        dll.reset();
    }

    ComInitialization com{COINIT_MULTITHREADED};
    SystemDirectoryFile makerLibrary{SampleLibraryName(SampleVendor::Maker), SampleLibraryName(SampleVendor::Maker)};
    SystemDirectoryFile intelLibrary{SampleLibraryName(SampleVendor::Intel), SampleLibraryName(SampleVendor::Intel)};
    std::unique_ptr<ServerWithLargeValues> copy;
    std::unique_ptr<RefusedDll> dll;
    std::string unregistered, registered;
    ClassKeys registeredKeys;
};

TEST_P(RegistryRefusalWalk, RegistrationIsWholeOrUndone) {
    const ScriptCase& script = GetParam();
    RefusalWalk walk{std::string("DllRegisterServer, ") + script.label, {}, {}, {}};
    walk.run = [&] { return dll->registerServer(); };
    walk.prepare = [&] { ASSERT_EQ(ClassKeys::All(), unregistered); };
    walk.settle = [&](HRESULT hr, const RegistryRefusal::Run& run) {
        if (SUCCEEDED(hr)) {
            EXPECT_EQ(ClassKeys::All(), registered) << "a success with work missing";
        } else {
            EXPECT_HRESULT_EQ(hr, Refusal) << run.refusedFunction << " was refused";
            const ClassKeys left = ClassKeys::Read();
            EXPECT_EQ(left.classId, Missing) << run.refusedFunction << " was refused";
            EXPECT_EQ(left.progId, Missing) << run.refusedFunction << " was refused";
            EXPECT_EQ(left.versionIndependentProgId, Missing) << run.refusedFunction << " was refused";
            EXPECT_EQ(left.typeLibrary, Missing) << run.refusedFunction << " was refused";
            // The large values' block runs first: undone, or whole when the
            // class's block after it failed.
            EXPECT_TRUE(left.largeValues == Missing || left.largeValues == registeredKeys.largeValues)
                << run.refusedFunction << " was refused; left:\n"
                << left.largeValues;
        }
        dll->unregisterServer();
        EXPECT_EQ(ClassKeys::All(), unregistered) << "unregistering left the registry changed";
    };
    const RefusalResult result = WalkRegistryCalls(walk);
    if (HasFailure()) return;
    EXPECT_GE(result.calls, script.registerCallsAtLeast) << "the walk met fewer registry calls than the script needs";
}

TEST_P(RegistryRefusalWalk, UnregistrationIsWholeOrFinishedByTheNext) {
    const ScriptCase& script = GetParam();
    RefusalWalk walk{std::string("DllUnregisterServer, ") + script.label, {}, {}, {}};
    walk.run = [&] { return dll->unregisterServer(); };
    walk.prepare = [&] {
        ASSERT_HRESULT_EQ(dll->registerServer(), S_OK);
        ASSERT_EQ(ClassKeys::All(), registered);
    };
    walk.settle = [&](HRESULT hr, const RegistryRefusal::Run& run) {
        if (SUCCEEDED(hr)) {
            EXPECT_EQ(ClassKeys::All(), unregistered) << "a success with work left";
            return;
        }
        EXPECT_HRESULT_EQ(hr, Refusal) << run.refusedFunction << " was refused";
        dll->unregisterServer();
        EXPECT_EQ(ClassKeys::All(), unregistered) << "a second unregistration left the registry changed";
    };
    const RefusalResult result = WalkRegistryCalls(walk);
    if (HasFailure()) return;
    EXPECT_GE(result.calls, script.unregisterCallsAtLeast) << "the walk met fewer registry calls than the script needs";
}

INSTANTIATE_TEST_SUITE_P(Scripts, RegistryRefusalWalk, testing::ValuesIn(ScriptCases),
                         [](const testing::TestParamInfo<ScriptCase>& info) {
                             return info.param.largeValues ? std::string("LargeValuesFirst")
                                                           : std::string("TheRealScript");
                         });
}  // namespace
