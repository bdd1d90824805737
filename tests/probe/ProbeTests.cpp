// viewhelper-probe run as a user runs it: a separate process, against
// keltmpxx.dll registered with Wine's regsvr32 and the sample vendor helpers
// in system32, their answers scripted through the samples' control block.
#include <windows.h>
#include <gtest/gtest.h>
#include <wrl/client.h>

#include <cstring>
#include <string>
#include <vector>

#include "Guids.h"
#include "JsonReader.h"
#include "Processes.h"
#include "SampleHelperControl.h"
#include "SystemDirectory.h"
#include "TestPaths.h"
#include "VersionBlock.h"
#include "ViewHelper.h"

using Microsoft::WRL::ComPtr;

namespace {
constexpr int ExitAllWell = 0;
constexpr int ExitCallFailed = 1;
constexpr int ExitClassNotRegistered = 2;
constexpr int ExitUsage = 3;

struct Device {
    std::string name;
    std::string id;
    std::string key;
    std::wstring adapterName;
};

std::wstring Widen(const std::string& text) {
    std::wstring wide(text.size(), L'\0');
    int length = MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), wide.data(),
                                     static_cast<int>(wide.size()));
    wide.resize(static_cast<size_t>(length));
    return wide;
}

std::vector<Device> SystemDevices() {
    std::vector<Device> devices;
    for (DWORD i = 0; i < 16; ++i) {
        DISPLAY_DEVICEA reported = {};
        reported.cb = sizeof reported;
        if (!EnumDisplayDevicesA(nullptr, i, &reported, 0) || !reported.DeviceID[0]) break;
        devices.push_back({reported.DeviceName, reported.DeviceID, reported.DeviceKey, Widen(reported.DeviceKey)});
    }
    return devices;
}

ProcessResult RunProgram(const std::string& program, const std::vector<std::string>& args) {
    std::string commandLine = QuoteArgument(program);
    for (const std::string& arg : args) commandLine += " " + QuoteArgument(arg);
    return RunCapturingOutput(commandLine);
}

ProcessResult Probe(const std::vector<std::string>& args) {
    return RunProgram(BinaryPath("viewhelper-probe.exe"), args);
}

JsonValue ParseOrFail(const std::string& text) {
    JsonValue document;
    std::string error;
    EXPECT_TRUE(ParseJson(text, document, error)) << error << "\n" << text;
    return document;
}

std::string Join(const std::vector<ULONG>& ids) {
    std::string text;
    for (ULONG id : ids) text += (text.empty() ? "" : ",") + std::to_string(id);
    return text;
}

std::vector<ULONG> Ids(const JsonValue& list) {
    std::vector<ULONG> ids;
    for (const JsonValue& item : list.items) ids.push_back(static_cast<ULONG>(item.number));
    return ids;
}

// What the row-0 helper itself answers, asked directly in this process: the
// probe must show these same answers, passed through the proxy.
struct HelperAnswers {
    std::vector<ULONG> connected[2];  // by flags
    std::vector<ULONG> activeSource0;
};

std::vector<ULONG> AskHelperList(IViewHelper* helper, const std::wstring& adapter, bool topology, ULONG argument) {
    std::wstring name = adapter;
    ULONG ids[16] = {};
    ULONG count = 16;
    HRESULT hr = topology ? helper->GetActiveTopology(name.data(), argument, &count, ids)
                          : helper->GetConnectedIDs(name.data(), &count, ids, argument);
    EXPECT_EQ(hr, S_OK);
    return std::vector<ULONG>(ids, ids + (count < 16 ? count : 16));
}

class ProbeTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        // Held open for the whole suite, so the helpers' counts and scripts
        // survive between the processes that load them.
        maker = new SampleHelperControl(SampleVendor::Maker);
        intel = new SampleHelperControl(SampleVendor::Intel);
        // Where an installed driver package puts them, and the only place
        // keltmpxx.dll loads them from.
        makerLibrary = new SystemDirectoryFile("keltmmxx.dll", "keltmmxx.dll");
        intelLibrary = new SystemDirectoryFile("igfxtmm.dll", "igfxtmm.dll");
    }

    static void TearDownTestSuite() {
        SetRegistered(false);
        delete makerLibrary;
        delete intelLibrary;
        delete maker;
        delete intel;
    }

    void SetUp() override {
        ASSERT_TRUE(maker->IsOpen() && intel->IsOpen());
        SetRegistered(true);
        maker->Reset();
        intel->Reset();
    }

    static void SetRegistered(bool wanted) {
        if (registered == wanted) return;
        std::vector<std::string> args = {"/s", BinaryPath("keltmpxx.dll")};
        if (!wanted) args.insert(args.begin(), "/u");
        ProcessResult regsvr32 = RunProgram("regsvr32", args);
        ASSERT_TRUE(regsvr32.started);
        ASSERT_EQ(regsvr32.exitCode, 0u) << "regsvr32 " << (wanted ? "" : "/u ") << "keltmpxx.dll";
        registered = wanted;
    }

    static HelperAnswers AskRowZeroHelper(const std::wstring& adapter) {
        HelperAnswers answers;
        ComPtr<IViewHelper> helper;
        EXPECT_EQ(CoCreateInstance(CLSID_MakerViewHelper, nullptr, CLSCTX_INPROC_SERVER, IID_IViewHelper,
                                   reinterpret_cast<void**>(helper.GetAddressOf())),
                  S_OK);
        if (!helper) return answers;
        answers.connected[0] = AskHelperList(helper.Get(), adapter, false, 0);
        answers.connected[1] = AskHelperList(helper.Get(), adapter, false, 1);
        answers.activeSource0 = AskHelperList(helper.Get(), adapter, true, 0);
        maker->Reset();  // these calls are not the probe's
        return answers;
    }

    static SampleHelperControl* maker;
    static SampleHelperControl* intel;
    static SystemDirectoryFile* makerLibrary;
    static SystemDirectoryFile* intelLibrary;
    static bool registered;
};

SampleHelperControl* ProbeTest::maker = nullptr;
SampleHelperControl* ProbeTest::intel = nullptr;
SystemDirectoryFile* ProbeTest::makerLibrary = nullptr;
SystemDirectoryFile* ProbeTest::intelLibrary = nullptr;
bool ProbeTest::registered = false;

// A COM host thread of the test itself, for asking a helper directly.
struct ComApartment {
    ComApartment() { CoInitializeEx(nullptr, COINIT_MULTITHREADED); }
    ~ComApartment() { CoUninitialize(); }
};

TEST_F(ProbeTest, TextReportShowsEachDeviceItsRouteAndTheHelpersAnswers) {
    ComApartment com;
    std::vector<Device> devices = SystemDevices();
    ASSERT_FALSE(devices.empty());

    ProcessResult probe = Probe({});
    ASSERT_TRUE(probe.started);
    EXPECT_EQ(probe.exitCode, static_cast<DWORD>(ExitAllWell)) << probe.out << probe.err;
    EXPECT_EQ(probe.err, "");
    const std::string& out = probe.out;
    EXPECT_NE(out.find("CoCreateInstance for IViewHelper: 0x00000000 S_OK"), std::string::npos) << out;
    EXPECT_NE(out.find("Display devices (" + std::to_string(devices.size()) + "):"), std::string::npos) << out;
    for (size_t i = 0; i < devices.size(); ++i) {
        SCOPED_TRACE(devices[i].key);
        EXPECT_NE(out.find("[" + std::to_string(i) + "] " + devices[i].name), std::string::npos) << out;
        EXPECT_NE(out.find("DeviceID   " + devices[i].id + "\r\n"), std::string::npos) << out;
        EXPECT_NE(out.find("DeviceKey  " + devices[i].key + "\r\n"), std::string::npos) << out;
    }
    // Wine's one adapter carries neither vendor's hardware ID.
    EXPECT_NE(out.find("vendor     row 0, keltmmxx.dll (DeviceID matches neither vendor prefix"), std::string::npos)
        << out;

    HelperAnswers expected = AskRowZeroHelper(devices[0].adapterName);
    ASSERT_FALSE(expected.connected[0].empty());
    for (const std::string& line : std::vector<std::string>{
             "GetConnectedIDs(flags 0)\r\n        count: 0x00000000 S_OK",
          "-> " + std::to_string(expected.connected[0].size()) + "\r\n        IDs: 0x00000000 S_OK",
          "-> " + Join(expected.connected[0]) + "\r\n      GetConnectedIDs(flags 1)",
          "-> " + Join(expected.connected[1]) + "\r\n      GetActiveTopology(source 0)",
          std::string("targets: 0x00000000 S_OK"),
          "-> " + Join(expected.activeSource0) + "\r\n\r\nGetProceedOnNewConfiguration: 0x00000000 S_OK",
          std::string("Result: every call succeeded")}) {
        EXPECT_NE(out.find(line), std::string::npos) << "missing: " << line << "\n" << out;
    }
}

TEST_F(ProbeTest, JsonReportCarriesTheSameAnswers) {
    ComApartment com;
    std::vector<Device> devices = SystemDevices();
    ASSERT_FALSE(devices.empty());
    HelperAnswers expected = AskRowZeroHelper(devices[0].adapterName);

    ProcessResult probe = Probe({"--json"});
    ASSERT_TRUE(probe.started);
    EXPECT_EQ(probe.exitCode, static_cast<DWORD>(ExitAllWell)) << probe.out << probe.err;
    JsonValue doc = ParseOrFail(probe.out);

    EXPECT_EQ(doc["clsid"].text, "{5D1C7A20-3E84-4B6F-9A12-C47E0B93D6F1}");
    EXPECT_EQ(doc["create"]["hr"].text, "0x00000000");
    EXPECT_EQ(doc["create"]["name"].text, "S_OK");
    EXPECT_EQ(doc["registered"].kind, JsonValue::Kind::Bool);
    EXPECT_TRUE(doc["registered"].boolean);
    ASSERT_EQ(doc["devices"].items.size(), devices.size());
    for (size_t i = 0; i < devices.size(); ++i) {
        const JsonValue& device = doc["devices"][i];
        SCOPED_TRACE(devices[i].key);
        EXPECT_EQ(device["index"].number, static_cast<double>(i));
        // Backslashes and braces of the real names survive the escaping.
        EXPECT_EQ(device["deviceName"].text, devices[i].name);
        EXPECT_EQ(device["deviceId"].text, devices[i].id);
        EXPECT_EQ(device["deviceKey"].text, devices[i].key);
        EXPECT_EQ(device["vendorRow"].number, 0);
        EXPECT_EQ(device["vendorLibrary"].text, "keltmmxx.dll");
        EXPECT_EQ(device["routedBy"].text, "newObjectDefault");
        ASSERT_EQ(device["connectedIds"].items.size(), 2u);
        for (ULONG flags : {0u, 1u}) {
            const JsonValue& connected = device["connectedIds"][flags];
            EXPECT_EQ(connected["flags"].number, flags);
            EXPECT_EQ(connected["count"]["name"].text, "S_OK");
            EXPECT_FALSE(connected["count"]["failed"].boolean);
            EXPECT_EQ(connected["count"]["value"].number, expected.connected[flags].size());
            EXPECT_EQ(Ids(connected["list"]["ids"]), expected.connected[flags]) << "flags " << flags;
        }
        const JsonValue& topology = device["activeTopology"];
        EXPECT_EQ(topology["source"].number, 0);
        EXPECT_EQ(Ids(topology["list"]["ids"]), expected.activeSource0);
    }
    EXPECT_EQ(doc["proceedOnNewConfiguration"]["hr"].text, "0x00000000");
    EXPECT_TRUE(doc["setTopology"].IsNull());
    EXPECT_TRUE(doc["commit"].IsNull());
    EXPECT_EQ(doc["failedCalls"].number, 0);
    EXPECT_EQ(doc["exitStatus"].number, ExitAllWell);
}

// Read-only by default, and each list is asked for twice: the count with a
// null list, then the list with room for exactly that count.
TEST_F(ProbeTest, AsksCountThenListAndChangesNothingByDefault) {
    ProcessResult probe = Probe({});
    ASSERT_EQ(probe.exitCode, static_cast<DWORD>(ExitAllWell)) << probe.out << probe.err;
    EXPECT_EQ(maker->CallCount(SampleMethod::SetActiveTopology), 0);
    EXPECT_EQ(maker->CallCount(SampleMethod::Commit), 0);
    EXPECT_EQ(maker->CallCount(SampleMethod::SetConfiguration), 0);
    EXPECT_EQ(maker->CallCount(SampleMethod::GetProceedOnNewConfiguration), 1);

    std::vector<SampleCallRecord> lists;
    for (const SampleCallRecord& call : maker->Calls()) {
        if (call.method == static_cast<UINT32>(SampleMethod::GetConnectedIDs) ||
            call.method == static_cast<UINT32>(SampleMethod::GetActiveTopology)) {
            lists.push_back(call);
        }
    }
    ASSERT_EQ(lists.size() % 2, 0u);
    ASSERT_FALSE(lists.empty());
    for (size_t i = 0; i < lists.size(); i += 2) {
        SCOPED_TRACE(i);
        EXPECT_EQ(lists[i].method, lists[i + 1].method);
        EXPECT_EQ(lists[i].idPointer, 0u) << "the count is asked with a null list";
        EXPECT_EQ(lists[i].countIn, 0u);
        EXPECT_NE(lists[i + 1].idPointer, 0u);
        EXPECT_GT(lists[i + 1].countIn, 0u) << "the list is asked with room for the count";
    }
}

struct ChangeCase {
    const char* label;
    bool adapterByName;  // else by index 0
    bool commit;
};

const ChangeCase kChangeCases[] = {
    {"ByIndex", false, false},
    {"ByAdapterName", true, false},
    {"ByIndexWithCommit", false, true},
};

void PrintTo(const ChangeCase& c, std::ostream* os) { *os << c.label; }

class ProbeChange : public ProbeTest, public testing::WithParamInterface<ChangeCase> {};

TEST_P(ProbeChange, SetTopologyShowsBeforeAndAfter) {
    ComApartment com;
    const ChangeCase& c = GetParam();
    std::vector<Device> devices = SystemDevices();
    ASSERT_FALSE(devices.empty());
    HelperAnswers expected = AskRowZeroHelper(devices[0].adapterName);
    ASSERT_FALSE(expected.connected[0].empty());
    ULONG newTarget = expected.connected[0].back();
    ASSERT_NE(expected.activeSource0, std::vector<ULONG>{newTarget}) << "the change would not show";

    std::vector<std::string> args = {"--json", "--set-topology", c.adapterByName ? devices[0].key : "0", "0",
                                     std::to_string(newTarget)};
    if (c.commit) args.push_back("--commit");
    ProcessResult probe = Probe(args);
    EXPECT_EQ(probe.exitCode, static_cast<DWORD>(ExitAllWell)) << probe.out << probe.err;
    JsonValue doc = ParseOrFail(probe.out);

    const JsonValue& change = doc["setTopology"];
    EXPECT_EQ(change["adapterName"].text, devices[0].key);
    EXPECT_EQ(change["deviceIndex"].IsNull(), c.adapterByName);
    EXPECT_EQ(change["source"].number, 0);
    EXPECT_EQ(Ids(change["targets"]), std::vector<ULONG>{newTarget});
    EXPECT_EQ(Ids(change["before"]["list"]["ids"]), expected.activeSource0);
    EXPECT_EQ(change["set"]["name"].text, "S_OK");
    EXPECT_EQ(Ids(change["after"]["list"]["ids"]), std::vector<ULONG>{newTarget});

    ASSERT_EQ(maker->CallCount(SampleMethod::SetActiveTopology), 1);
    for (const SampleCallRecord& call : maker->Calls()) {
        if (call.method != static_cast<UINT32>(SampleMethod::SetActiveTopology)) continue;
        EXPECT_EQ(std::wstring(call.adapterName), devices[0].adapterName);
        EXPECT_EQ(call.sourceId, 0u);
        EXPECT_EQ(call.flagsOrCount, 1u);
    }
    EXPECT_EQ(maker->CallCount(SampleMethod::Commit), c.commit ? 1 : 0);
    if (c.commit) {
        EXPECT_EQ(doc["commit"]["name"].text, "S_OK");
    } else {
        EXPECT_TRUE(doc["commit"].IsNull());
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ProbeChange, testing::ValuesIn(kChangeCases),
                         [](const testing::TestParamInfo<ChangeCase>& info) { return info.param.label; });

TEST_F(ProbeTest, UnregisteredClassExitsTwoWithOneLineSayingHowToRegister) {
    SetRegistered(false);
    for (bool json : {false, true}) {
        SCOPED_TRACE(json ? "--json" : "text");
        ProcessResult probe = Probe(json ? std::vector<std::string>{"--json"} : std::vector<std::string>{});
        ASSERT_TRUE(probe.started);
        EXPECT_EQ(probe.exitCode, static_cast<DWORD>(ExitClassNotRegistered)) << probe.out << probe.err;
        EXPECT_NE(probe.err.find("is not registered"), std::string::npos) << probe.err;
        EXPECT_NE(probe.err.find("register it with: regsvr32 keltmpxx.dll"), std::string::npos) << probe.err;
        EXPECT_EQ(probe.err.find('\n'), probe.err.size() - 1) << "one line: " << probe.err;
        if (!json) {
            EXPECT_EQ(probe.out, "");
            continue;
        }
        JsonValue doc = ParseOrFail(probe.out);
        EXPECT_FALSE(doc["registered"].boolean);
        EXPECT_EQ(doc["create"]["hr"].text, "0x80040154");
        EXPECT_EQ(doc["create"]["name"].text, "REGDB_E_CLASSNOTREG");
        EXPECT_TRUE(doc["proceedOnNewConfiguration"].IsNull());
        EXPECT_EQ(doc["exitStatus"].number, ExitClassNotRegistered);
    }
    EXPECT_EQ(maker->TotalCalls(), 0);
}

// Where in the JSON report a scripted failure must show.
struct FailureCase {
    const char* label;
    SampleMethod method;
    HRESULT hr;
    const char* name;
    bool setTopology;
    const JsonValue& (*answer)(const JsonValue& doc);
};

const FailureCase kFailureCases[] = {
    {"ConnectedIds", SampleMethod::GetConnectedIDs, E_FAIL, "E_FAIL", false,
     [](const JsonValue& doc) -> const JsonValue& { return doc["devices"][0]["connectedIds"][0]["count"]; }},
    {"ActiveTopology", SampleMethod::GetActiveTopology, E_NOTIMPL, "E_NOTIMPL", false,
     [](const JsonValue& doc) -> const JsonValue& { return doc["devices"][0]["activeTopology"]["count"]; }},
    {"ProceedOnNewConfiguration", SampleMethod::GetProceedOnNewConfiguration, E_OUTOFMEMORY, "E_OUTOFMEMORY", false,
     [](const JsonValue& doc) -> const JsonValue& { return doc["proceedOnNewConfiguration"]; }},
    // The proxy hands the helper's failure back rather than reporting success.
    {"SetActiveTopology", SampleMethod::SetActiveTopology, E_ACCESSDENIED, "E_ACCESSDENIED", true,
     [](const JsonValue& doc) -> const JsonValue& { return doc["setTopology"]["set"]; }},
    // A helper that cannot be created: the per-adapter call reports why.
    {"HelperNotCreated", SampleMethod::None, E_ACCESSDENIED, "E_ACCESSDENIED", false,
     [](const JsonValue& doc) -> const JsonValue& { return doc["devices"][0]["connectedIds"][1]["count"]; }},
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.label; }

class ProbeFailure : public ProbeTest, public testing::WithParamInterface<FailureCase> {};

TEST_P(ProbeFailure, HelperFailureExitsOneAndShowsTheFailingAnswer) {
    const FailureCase& c = GetParam();
    if (c.method == SampleMethod::None) {
        maker->SetCreateResult(c.hr);
    } else {
        maker->SetResult(c.method, c.hr);
    }
    std::vector<std::string> args = {"--json"};
    if (c.setTopology) args.insert(args.end(), {"--set-topology", "0", "0", "1"});
    ProcessResult probe = Probe(args);
    ASSERT_TRUE(probe.started);
    EXPECT_EQ(probe.exitCode, static_cast<DWORD>(ExitCallFailed)) << probe.out << probe.err;

    JsonValue doc = ParseOrFail(probe.out);
    const JsonValue& answer = c.answer(doc);
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08lX", static_cast<unsigned long>(c.hr));
    EXPECT_EQ(answer["hr"].text, hex) << probe.out;
    EXPECT_EQ(answer["name"].text, c.name);
    EXPECT_TRUE(answer["failed"].boolean);
    EXPECT_GE(doc["failedCalls"].number, 1);
    EXPECT_EQ(doc["exitStatus"].number, ExitCallFailed);
    EXPECT_TRUE(doc["registered"].boolean);
}

INSTANTIATE_TEST_SUITE_P(Cases, ProbeFailure, testing::ValuesIn(kFailureCases),
                         [](const testing::TestParamInfo<FailureCase>& info) { return info.param.label; });

TEST_F(ProbeTest, TextReportCountsTheFailedCalls) {
    maker->SetResult(SampleMethod::GetConnectedIDs, E_FAIL);
    ProcessResult probe = Probe({});
    EXPECT_EQ(probe.exitCode, static_cast<DWORD>(ExitCallFailed)) << probe.out << probe.err;
    // Flags 0 and flags 1 each fail at the count; the list is then not asked.
    EXPECT_NE(probe.out.find("count: 0x80004005 E_FAIL"), std::string::npos) << probe.out;
    EXPECT_NE(probe.out.find("Result: 2 calls failed"), std::string::npos) << probe.out;
}

TEST_F(ProbeTest, MalformedCommandLinesExitThreeBeforeAnyCall) {
    const std::vector<std::string> cases[] = {
        {"--bogus"},
        {"--set-topology", "0", "0"},
        {"--set-topology", "0", "zero", "1"},
        {"--set-topology", "0", "0", "1,,2"},
        {"--set-topology", "0", "0", "-1"},
        {"--set-topology", "0", "0x100000000", "1"},
        {"--set-topology", "9", "0", "1"},  // no such device
    };
    for (const std::vector<std::string>& args : cases) {
        SCOPED_TRACE(args.back());
        ProcessResult probe = Probe(args);
        ASSERT_TRUE(probe.started);
        EXPECT_EQ(probe.exitCode, static_cast<DWORD>(ExitUsage)) << probe.out << probe.err;
        EXPECT_NE(probe.err.find("(try viewhelper-probe --help)"), std::string::npos) << probe.err;
        EXPECT_EQ(probe.out, "");
    }
    EXPECT_EQ(maker->TotalCalls(), 0);
}

TEST_F(ProbeTest, HelpDocumentsOptionsAndExitStatuses) {
    ProcessResult probe = Probe({"--help"});
    EXPECT_EQ(probe.exitCode, static_cast<DWORD>(ExitAllWell));
    for (const char* text : {"--json", "--set-topology ADAPTER SOURCE ID,ID,...", "--commit", "--help",
                             "GetConnectedIDs", "GetActiveTopology", "GetProceedOnNewConfiguration",
                             "2  the class is not registered (register it with: regsvr32 keltmpxx.dll)"}) {
        EXPECT_NE(probe.out.find(text), std::string::npos) << text;
    }
    EXPECT_EQ(maker->TotalCalls(), 0);
}

// The probe carries the DLL's version, so support can tell which release a
// probe belongs to from its file properties.
TEST(ProbeImage, VersionBlockCarriesTheProductVersion) {
    HMODULE probe = LoadLibraryExA(BinaryPath("viewhelper-probe.exe").c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(probe, nullptr);
    HRSRC found = FindResourceExA(probe, RT_VERSION, MAKEINTRESOURCEA(1), 0x0409);
    ASSERT_NE(found, nullptr);
    VersionNode root;
    ASSERT_TRUE(ParseVersionBlock(static_cast<const BYTE*>(LockResource(LoadResource(probe, found))),
                                  SizeofResource(probe, found), root));
    FreeLibrary(probe);

    ASSERT_EQ(root.value.size(), sizeof(VS_FIXEDFILEINFO));
    VS_FIXEDFILEINFO fixed;
    std::memcpy(&fixed, root.value.data(), sizeof fixed);
    EXPECT_EQ(fixed.dwFileVersionMS, 0x0006000Eu);
    EXPECT_EQ(fixed.dwFileVersionLS, 0x000B0015u);
    EXPECT_EQ(fixed.dwProductVersionMS, 0x0006000Eu);
    EXPECT_EQ(fixed.dwProductVersionLS, 0x000B0015u);
    EXPECT_EQ(fixed.dwFileType, static_cast<DWORD>(VFT_APP));

    const VersionNode* strings = root.Child(L"StringFileInfo");
    ASSERT_NE(strings, nullptr);
    const VersionNode* table = strings->Child(L"040904b0");
    ASSERT_NE(table, nullptr);
    for (auto [key, text] : {std::pair{L"FileVersion", L"6, 14, 11, 21"}, std::pair{L"ProductVersion", L"6, 14, 11, 21"},
                             std::pair{L"OriginalFilename", L"viewhelper-probe.exe"}}) {
        const VersionNode* entry = table->Child(key);
        ASSERT_NE(entry, nullptr) << key;
        EXPECT_EQ(entry->Text(), text);
    }
}
}  // namespace
