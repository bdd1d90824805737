// viewhelper-probe run as a user runs it: a separate process, against
// keltmpxx.dll registered with Wine's regsvr32 and the sample vendor helpers
// in system32, their answers scripted through the samples' control block.
#include <windows.h>
#include <gtest/gtest.h>
#include <wrl/client.h>

#include <cstring>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "ComInitialization.h"
#include "JsonReader.h"
#include "KelDuvex.h"
#include "Processes.h"
#include "RegistryDump.h"
#include "SampleHelperControl.h"
#include "SavedRegistryTree.h"
#include "SystemDirectory.h"
#include "TestPaths.h"
#include "LoadedLibrary.h"
#include "VendorClasses.h"
#include "Version.h"
#include "VersionBlock.h"

using Microsoft::WRL::ComPtr;

namespace {
constexpr int ExitAllWell = 0;
constexpr int ExitCallFailed = 1;
constexpr int ExitClassNotRegistered = 2;
constexpr int ExitUsage = 3;

struct Device {
    std::string name;
    std::string description;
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
        devices.push_back({reported.DeviceName, reported.DeviceString, reported.DeviceID, reported.DeviceKey,
                           Widen(reported.DeviceKey)});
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

// For arguments outside the ANSI code page: the command line goes as UTF-16.
ProcessResult ProbeWide(const std::vector<std::wstring>& args) {
    std::wstring commandLine = QuoteArgument(Widen(BinaryPath("viewhelper-probe.exe")));
    for (const std::wstring& arg : args) commandLine += L" " + QuoteArgument(arg);
    return RunCapturingOutput(commandLine);
}

JsonValue ParseOrFail(const std::string& text) {
    JsonValue document;
    std::string error;
    EXPECT_TRUE(ParseJson(text, document, error)) << error << "\n" << text;
    return document;
}

std::string Utf8(const std::wstring& text) {
    int length = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                                     nullptr);
    std::string utf8(static_cast<size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), utf8.data(), length, nullptr,
                        nullptr);
    return utf8;
}

// The probe's text, redirected, is UTF-8 in CR LF lines; every line, the last
// included, ends in CR LF.
std::vector<std::string> Lines(const std::string& out) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = out.find("\r\n", start)) != std::string::npos; start = end + 2) {
        lines.push_back(out.substr(start, end - start));
    }
    EXPECT_EQ(start, out.size()) << "text after the last line break: " << out.substr(start);
    return lines;
}

// Each expected line appears whole, after the one before it.
void ExpectLinesInOrder(const std::vector<std::string>& lines, const std::vector<std::string>& expected) {
    size_t at = 0;
    for (const std::string& line : expected) {
        while (at < lines.size() && lines[at] != line) ++at;
        if (at == lines.size()) {
            ADD_FAILURE() << "missing, or out of order: '" << line << "'";
            return;
        }
        ++at;
    }
}

// How the probe prints an answer: hex, name, the system's message.
std::string AnswerText(HRESULT hr, const char* name) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08lX", static_cast<unsigned long>(hr));
    wchar_t* message = nullptr;
    FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                   nullptr, static_cast<DWORD>(hr), 0, reinterpret_cast<wchar_t*>(&message), 0, nullptr);
    std::wstring text = message ? message : L"";
    LocalFree(message);
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) text.pop_back();
    return std::string(hex) + " " + name + (text.empty() ? "" : " (" + Utf8(text) + ")");
}

std::string GuidText(const GUID& guid) {
    wchar_t text[40];
    StringFromGUID2(guid, text, 40);
    return Utf8(text);
}

const std::string kClassKey = "CLSID\\" + GuidText(CLSID_ViewHelper);
const std::string kIntelClassKey = "CLSID\\" + GuidText(CLSID_IntelViewHelper);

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

// The vendor row line of a device that carries neither vendor's hardware ID,
// as Wine's one adapter does.
const char* const kNeitherPrefixRoute =
    "      vendor     row 0, keltmmxx.dll (DeviceID matches neither vendor prefix: a new proxy object serves it "
    "from row 0)";

std::vector<std::string> DeviceLines(const Device& device, size_t index) {
    return {"  [" + std::to_string(index) + "] " + device.name + "  \"" + device.description + "\"",
            "      DeviceID   " + device.id, "      DeviceKey  " + device.key, kNeitherPrefixRoute};
}

// The diagnosis of the suite's installation: keltmpxx.dll registered from
// beside the tests, the sample helpers in the system directory.
std::vector<std::string> InstalledDiagnosisLines() {
    std::string server = BinaryPath("keltmpxx.dll") + " (file present, version " KELTMPXX_VERSION_DOTTED ")";
    std::vector<std::string> lines = {
        "Diagnosis (read from the registry and the files):",
        "  CloneViewHelper",
        "    class " + GuidText(CLSID_ViewHelper) + ": registered",
        "      InprocServer32  " + server,
        "      ThreadingModel  both",
        "  type library " + GuidText(LIBID_KELDUVEXLib) + ": registered, version 1.0",
        "    file  " + server,
    };
    const struct {
        const char* row;
        const char* library;
        const CLSID& clsid;
    } vendors[] = {{"0", "keltmmxx.dll", CLSID_MakerViewHelper}, {"1", "igfxtmm.dll", CLSID_IntelViewHelper}};
    for (const auto& vendor : vendors) {
        std::string file = SystemDirectoryPath(vendor.library) + " (file present, version none)";
        lines.insert(lines.end(), {std::string("  vendor row ") + vendor.row + ", " + vendor.library,
                                   "    system directory  " + file,
                                   "    class " + GuidText(vendor.clsid) + ": registered",
                                   "      InprocServer32  " + file, "      ThreadingModel  Both"});
    }
    return lines;
}

TEST_F(ProbeTest, TextReportShowsEachDeviceItsRouteTheHelpersAnswersAndTheDiagnosis) {
    ComInitialization com{COINIT_MULTITHREADED};
    std::vector<Device> devices = SystemDevices();
    ASSERT_FALSE(devices.empty());

    std::vector<std::string> expected = {
        "CloneViewHelper " + GuidText(CLSID_ViewHelper) + ", CoCreateInstance for IViewHelper: " +
            AnswerText(S_OK, "S_OK"),
        "", "Display devices (" + std::to_string(devices.size()) + "):"};
    std::string ok = AnswerText(S_OK, "S_OK");
    for (size_t i = 0; i < devices.size(); ++i) {
        std::vector<std::string> device = DeviceLines(devices[i], i);
        expected.insert(expected.end(), device.begin(), device.end());
        HelperAnswers answers = AskRowZeroHelper(devices[i].adapterName);
        ASSERT_FALSE(answers.connected[0].empty() || answers.connected[1].empty() || answers.activeSource0.empty());
        for (int flags : {0, 1}) {
            expected.insert(expected.end(),
                            {"      GetConnectedIDs(flags " + std::to_string(flags) + ")",
                             "        count: " + ok + " -> " + std::to_string(answers.connected[flags].size()),
                             "        IDs: " + ok + " -> " + Join(answers.connected[flags])});
        }
        expected.insert(expected.end(),
                        {"      GetActiveTopology(source 0)",
                         "        count: " + ok + " -> " + std::to_string(answers.activeSource0.size()),
                         "        targets: " + ok + " -> " + Join(answers.activeSource0)});
    }
    expected.insert(expected.end(), {"", "GetProceedOnNewConfiguration: " + ok, ""});
    std::vector<std::string> diagnosis = InstalledDiagnosisLines();
    expected.insert(expected.end(), diagnosis.begin(), diagnosis.end());
    expected.insert(expected.end(), {"", "Result: every call succeeded"});

    ProcessResult probe = Probe({});
    ASSERT_TRUE(probe.started);
    EXPECT_EQ(probe.exitCode, static_cast<DWORD>(ExitAllWell)) << probe.out << probe.err;
    EXPECT_EQ(probe.err, "");
    EXPECT_EQ(Lines(probe.out), expected) << probe.out;
}

TEST_F(ProbeTest, JsonReportCarriesTheSameAnswers) {
    ComInitialization com{COINIT_MULTITHREADED};
    std::vector<Device> devices = SystemDevices();
    ASSERT_FALSE(devices.empty());
    HelperAnswers expected = AskRowZeroHelper(devices[0].adapterName);

    ProcessResult probe = Probe({"--json"});
    ASSERT_TRUE(probe.started);
    EXPECT_EQ(probe.exitCode, static_cast<DWORD>(ExitAllWell)) << probe.out << probe.err;
    JsonValue doc = ParseOrFail(probe.out);

    EXPECT_EQ(doc["schemaVersion"].number, 1);
    EXPECT_EQ(doc["probeVersion"].text, KELTMPXX_VERSION_DOTTED);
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
        EXPECT_EQ(device["adapterName"].text, Utf8(devices[i].adapterName));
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
    ComInitialization com{COINIT_MULTITHREADED};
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
    EXPECT_EQ(change["matchedDevice"].number, 0);
    EXPECT_EQ(change["matchedDevice"].kind, JsonValue::Kind::Number);
    EXPECT_TRUE(change["candidates"].items.empty());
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

const std::string kNotRegisteredLine =
    "viewhelper-probe: the CloneViewHelper class {5D1C7A20-3E84-4B6F-9A12-C47E0B93D6F1} is not registered "
    "(REGDB_E_CLASSNOTREG); register it with: regsvr32 keltmpxx.dll";

// The line that says how to register comes first; what a support engineer
// needs next, the devices and the diagnosis, follows it.
TEST_F(ProbeTest, UnregisteredClassExitsTwoWithTheRegisterLineFirstThenDevicesAndDiagnosis) {
    SetRegistered(false);
    std::vector<Device> devices = SystemDevices();
    ASSERT_FALSE(devices.empty());

    ProcessResult text = Probe({});
    ASSERT_TRUE(text.started);
    EXPECT_EQ(text.exitCode, static_cast<DWORD>(ExitClassNotRegistered)) << text.out << text.err;
    EXPECT_EQ(text.err, "");
    std::vector<std::string> lines = Lines(text.out);
    ASSERT_FALSE(lines.empty()) << text.out;
    EXPECT_EQ(lines[0], kNotRegisteredLine);
    std::vector<std::string> expected = {kNotRegisteredLine, "", "Display devices (" + std::to_string(devices.size()) + "):"};
    for (size_t i = 0; i < devices.size(); ++i) {
        std::vector<std::string> device = DeviceLines(devices[i], i);
        expected.insert(expected.end(), device.begin(), device.end());
    }
    expected.insert(expected.end(), {"", "Diagnosis (read from the registry and the files):", "  CloneViewHelper",
                                     "    class " + GuidText(CLSID_ViewHelper) + ": not registered",
                                     "  type library " + GuidText(LIBID_KELDUVEXLib) + ": not registered",
                                     "  vendor row 0, keltmmxx.dll", "  vendor row 1, igfxtmm.dll"});
    ExpectLinesInOrder(lines, expected);
    EXPECT_EQ(text.out.find("GetConnectedIDs"), std::string::npos) << "no call without the class";

    ProcessResult json = Probe({"--json"});
    EXPECT_EQ(json.exitCode, static_cast<DWORD>(ExitClassNotRegistered)) << json.out << json.err;
    EXPECT_EQ(json.err, kNotRegisteredLine + "\r\n");
    JsonValue doc = ParseOrFail(json.out);
    EXPECT_FALSE(doc["registered"].boolean);
    EXPECT_EQ(doc["create"]["hr"].text, "0x80040154");
    EXPECT_EQ(doc["create"]["name"].text, "REGDB_E_CLASSNOTREG");
    EXPECT_EQ(doc["devices"].items.size(), devices.size());
    EXPECT_TRUE(doc["proceedOnNewConfiguration"].IsNull());
    EXPECT_FALSE(doc["diagnosis"]["class"]["registered"].boolean);
    EXPECT_TRUE(doc["diagnosis"]["class"]["server"].IsNull());
    EXPECT_FALSE(doc["diagnosis"]["typeLibrary"]["registered"].boolean);
    EXPECT_EQ(doc["exitStatus"].number, ExitClassNotRegistered);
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

// One malformed argument in each place a number or an action goes; every
// form of malformed number is read in-process by ProbeNumbers.
TEST_F(ProbeTest, MalformedCommandLinesExitThreeNamingTheArgumentBeforeAnyCall) {
    const struct {
        std::vector<std::string> args;
        const char* blamed;
    } cases[] = {
        {{"--bogus"}, "'--bogus'"},
        {{"--set-topology", "0", "0"}, "--set-topology needs"},
        {{"--set-topology", "-1", "0", "1"}, "ADAPTER '-1'"},
        {{"--set-topology", "18446744073709551616", "0", "1"}, "ADAPTER '18446744073709551616'"},
        {{"--set-topology", "0", "zero", "1"}, "SOURCE 'zero'"},
        {{"--set-topology", "0", "0x100000000", "1"}, "SOURCE '0x100000000'"},
        {{"--set-topology", "0", "0", "1,,2"}, "'1,,2'"},
        {{"--set-topology", "0", "0", "-1"}, "'-1'"},
        {{"--set-topology", "0", "0", "1", "--set-topology", "0", "0", "2"}, "--set-topology is given twice"},
        {{"--set-topology", "9", "0", "1"}, "no display device with index 9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.blamed);
        ProcessResult probe = Probe(c.args);
        ASSERT_TRUE(probe.started);
        EXPECT_EQ(probe.exitCode, static_cast<DWORD>(ExitUsage)) << probe.out << probe.err;
        EXPECT_NE(probe.err.find(c.blamed), std::string::npos) << probe.err;
        EXPECT_NE(probe.err.find("(try viewhelper-probe --help)"), std::string::npos) << probe.err;
        EXPECT_EQ(probe.out, "");
    }
    EXPECT_EQ(maker->TotalCalls(), 0);
}

TEST_F(ProbeTest, HelpDocumentsOptionsAndExitStatuses) {
    ProcessResult probe = Probe({"--help"});
    EXPECT_EQ(probe.exitCode, static_cast<DWORD>(ExitAllWell));
    for (const char* text : {"--json", "--set-topology ADAPTER SOURCE ID,ID,...", "--commit", "-h, --help, /?",
                             "--version", "--adapter-name NAME",
                             "GetConnectedIDs", "GetActiveTopology", "GetProceedOnNewConfiguration",
                             "2  the class is not registered (register it with: regsvr32 keltmpxx.dll)"}) {
        EXPECT_NE(probe.out.find(text), std::string::npos) << text;
    }
    ProcessResult version = Probe({"--version"});
    EXPECT_EQ(version.exitCode, static_cast<DWORD>(ExitAllWell));
    EXPECT_EQ(version.out, "viewhelper-probe " KELTMPXX_VERSION_DOTTED "\r\n");
    EXPECT_EQ(maker->TotalCalls(), 0);
}

// Outside every ANSI code page but UTF-8's: the name must reach the class as
// typed and come back in the report as typed.
const std::wstring kNonAnsiName = L"\x00C4" L"d\x00E4pter_\x00F1_\x65E5\x672C";

// TreatAs hands the class's creation to the row-0 sample helper, so the probe
// talks to it directly and its call log shows the very name the probe passed.
TEST_F(ProbeTest, NonAnsiAdapterNameReachesTheClassAndTheReportExactly) {
    SavedRegistryTree classKey(HKEY_CLASSES_ROOT, kClassKey);
    SetRegistryText(HKEY_CLASSES_ROOT, kClassKey + "\\TreatAs", nullptr, GuidText(CLSID_MakerViewHelper));
    ULONG target = SampleTargetBase[0] + 1;
    for (bool json : {true, false}) {
        SCOPED_TRACE(json ? "--json" : "text");
        maker->Reset();
        std::vector<std::wstring> args = {L"--set-topology", kNonAnsiName, L"0", std::to_wstring(target)};
        if (json) args.insert(args.begin(), L"--json");
        ProcessResult probe = ProbeWide(args);
        ASSERT_TRUE(probe.started);
        EXPECT_EQ(probe.exitCode, static_cast<DWORD>(ExitAllWell)) << probe.out << probe.err;

        int named = 0;
        for (const SampleCallRecord& call : maker->Calls()) {
            if (call.method == static_cast<UINT32>(SampleMethod::SetActiveTopology)) {
                EXPECT_TRUE(std::wstring(call.adapterName) == kNonAnsiName) << Utf8(call.adapterName);
                EXPECT_EQ(call.flagsOrCount, 1u);
            }
            if (std::wstring(call.adapterName) == kNonAnsiName) ++named;
        }
        EXPECT_EQ(maker->CallCount(SampleMethod::SetActiveTopology), 1);
        // before: count and list, the change, after: count and list.
        EXPECT_EQ(named, 5);

        if (json) {
            JsonValue doc = ParseOrFail(probe.out);
            EXPECT_EQ(doc["setTopology"]["adapterName"].text, Utf8(kNonAnsiName));
            EXPECT_TRUE(doc["setTopology"]["matchedDevice"].IsNull());
            EXPECT_EQ(Ids(doc["setTopology"]["after"]["list"]["ids"]), std::vector<ULONG>{target});
        } else {
            ExpectLinesInOrder(Lines(probe.out),
                               {"SetActiveTopology on adapter \"" + Utf8(kNonAnsiName) + "\", source 0, targets " +
                                    std::to_string(target) + ":",
                                "  no display device has the DeviceKey \"" + Utf8(kNonAnsiName) + "\"",
                                "  SetActiveTopology: " + AnswerText(S_OK, "S_OK")});
        }
    }
}

// A name that reaches no device is explained with the DeviceKeys most likely
// meant; the call still goes to the proxy, which refuses it.
TEST_F(ProbeTest, NameOfNoDeviceIsExplainedWithTheNearestDeviceKeys) {
    std::vector<Device> devices = SystemDevices();
    ASSERT_FALSE(devices.empty());
    std::string upperKey = devices[0].key;
    CharUpperBuffA(upperKey.data(), static_cast<DWORD>(upperKey.size()));
    ASSERT_NE(upperKey, devices[0].key);
    const struct {
        std::string name;
        const char* reason;
        std::string hint;
    } cases[] = {
        {devices[0].name, "gdiDeviceName",
         "    did you mean device [0]: " + devices[0].key + " (the DeviceKey of device [0], whose GDI name was given)"},
        {upperKey, "otherLetterCase",
         "    did you mean device [0]: " + devices[0].key + " (the same DeviceKey in other letter case; the match is exact)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (bool json : {false, true}) {
            std::vector<std::string> args = {"--set-topology", c.name, "0", "1"};
            if (json) args.insert(args.begin(), "--json");
            ProcessResult probe = Probe(args);
            EXPECT_EQ(probe.exitCode, static_cast<DWORD>(ExitCallFailed)) << probe.out << probe.err;
            if (!json) {
                ExpectLinesInOrder(Lines(probe.out), {"  no display device has the DeviceKey \"" + c.name + "\"",
                                                      c.hint,
                                                      "  SetActiveTopology: " + AnswerText(E_INVALIDARG, "E_INVALIDARG")});
                continue;
            }
            JsonValue doc = ParseOrFail(probe.out);
            const JsonValue& change = doc["setTopology"];
            EXPECT_TRUE(change["matchedDevice"].IsNull());
            ASSERT_EQ(change["candidates"].items.size(), 1u) << probe.out;
            EXPECT_EQ(change["candidates"][0]["deviceIndex"].number, 0);
            EXPECT_EQ(change["candidates"][0]["deviceKey"].text, devices[0].key);
            EXPECT_EQ(change["candidates"][0]["reason"].text, c.reason);
            EXPECT_EQ(change["set"]["name"].text, "E_INVALIDARG");
        }
    }
    EXPECT_EQ(maker->CallCount(SampleMethod::SetActiveTopology), 0);
}

// What support meets on a broken installation, each arranged for one probe
// run and put back afterwards.
enum class Breakage { None, ServerFileMissing, VendorLibraryMissing, VendorClassUnregistered };

struct DiagnosisCase {
    const char* label;
    Breakage breakage;
    int exitStatus;
    bool serverExists;
    bool intelLibraryExists;
    bool intelRegistered;
    bool intelServerExists;
};

const DiagnosisCase kDiagnosisCases[] = {
    {"AsInstalled", Breakage::None, ExitAllWell, true, true, true, true},
    {"ServerFileMissing", Breakage::ServerFileMissing, ExitCallFailed, false, true, true, true},
    // The proxy passes over a vendor helper it cannot create in the
    // whole-configuration calls, and Wine's adapter goes to row 0.
    {"VendorLibraryMissing", Breakage::VendorLibraryMissing, ExitAllWell, true, false, true, false},
    {"VendorClassUnregistered", Breakage::VendorClassUnregistered, ExitAllWell, true, true, false, false},
};

void PrintTo(const DiagnosisCase& c, std::ostream* os) { *os << c.label; }

const char* const kMovedServer = "C:\\moved-away\\keltmpxx.dll";

class ProbeDiagnosis : public ProbeTest, public testing::WithParamInterface<DiagnosisCase> {};

TEST_P(ProbeDiagnosis, ShowsTheRegistrationAndTheFilesAsTheyAre) {
    const DiagnosisCase& c = GetParam();
    std::optional<SavedRegistryTree> savedKey;
    std::optional<FileMovedAway> movedLibrary;
    switch (c.breakage) {
    case Breakage::None: break;
    case Breakage::ServerFileMissing:
        savedKey.emplace(HKEY_CLASSES_ROOT, kClassKey);
        SetRegistryText(HKEY_CLASSES_ROOT, kClassKey + "\\InprocServer32", nullptr, kMovedServer);
        break;
    case Breakage::VendorLibraryMissing: movedLibrary.emplace(intelLibrary->Path()); break;
    case Breakage::VendorClassUnregistered:
        savedKey.emplace(HKEY_CLASSES_ROOT, kIntelClassKey);
        DeleteRegistryTree(HKEY_CLASSES_ROOT, kIntelClassKey);
        break;
    }
    std::string before = DumpRegistryTree(HKEY_CLASSES_ROOT, "CLSID");

    ProcessResult probe = Probe({"--json"});
    ASSERT_TRUE(probe.started);
    EXPECT_EQ(probe.exitCode, static_cast<DWORD>(c.exitStatus)) << probe.out << probe.err;
    EXPECT_EQ(DumpRegistryTree(HKEY_CLASSES_ROOT, "CLSID"), before) << "the diagnosis only reads";
    JsonValue doc = ParseOrFail(probe.out);
    const JsonValue& diagnosis = doc["diagnosis"];

    const JsonValue& proxy = diagnosis["class"];
    EXPECT_EQ(proxy["clsid"].text, GuidText(CLSID_ViewHelper));
    EXPECT_TRUE(proxy["registered"].boolean);
    std::string serverPath = c.serverExists ? BinaryPath("keltmpxx.dll") : kMovedServer;
    EXPECT_EQ(proxy["server"]["path"].text, serverPath);
    EXPECT_EQ(proxy["server"]["exists"].boolean, c.serverExists);
    EXPECT_EQ(proxy["server"]["fileVersion"].text, c.serverExists ? KELTMPXX_VERSION_DOTTED : "");
    EXPECT_EQ(proxy["server"]["fileVersion"].IsNull(), !c.serverExists);
    EXPECT_EQ(proxy["threadingModel"].text, "both");
    EXPECT_EQ(doc["create"]["failed"].boolean, !c.serverExists);

    const JsonValue& library = diagnosis["typeLibrary"];
    EXPECT_EQ(library["libid"].text, GuidText(LIBID_KELDUVEXLib));
    EXPECT_TRUE(library["registered"].boolean);
    EXPECT_EQ(library["version"].text, "1.0");
    EXPECT_EQ(library["file"]["path"].text, BinaryPath("keltmpxx.dll"));
    EXPECT_TRUE(library["file"]["exists"].boolean);

    ASSERT_EQ(diagnosis["vendors"].items.size(), 2u);
    const struct {
        const char* library;
        const CLSID& clsid;
        bool libraryExists;
        bool registered;
        bool serverExists;
    } vendors[] = {{"keltmmxx.dll", CLSID_MakerViewHelper, true, true, true},
                   {"igfxtmm.dll", CLSID_IntelViewHelper, c.intelLibraryExists, c.intelRegistered, c.intelServerExists}};
    for (size_t row = 0; row < 2; ++row) {
        SCOPED_TRACE(vendors[row].library);
        const JsonValue& vendor = diagnosis["vendors"][row];
        EXPECT_EQ(vendor["row"].number, row);
        EXPECT_EQ(vendor["library"].text, vendors[row].library);
        EXPECT_EQ(vendor["systemLibrary"]["path"].text, SystemDirectoryPath(vendors[row].library));
        EXPECT_EQ(vendor["systemLibrary"]["exists"].boolean, vendors[row].libraryExists);
        EXPECT_TRUE(vendor["systemLibrary"]["fileVersion"].IsNull()) << "the samples carry no version";
        const JsonValue& helper = vendor["class"];
        EXPECT_EQ(helper["clsid"].text, GuidText(vendors[row].clsid));
        EXPECT_EQ(helper["registered"].boolean, vendors[row].registered);
        if (!vendors[row].registered) {
            EXPECT_TRUE(helper["server"].IsNull());
            EXPECT_TRUE(helper["threadingModel"].IsNull());
            continue;
        }
        EXPECT_EQ(helper["server"]["path"].text, SystemDirectoryPath(vendors[row].library));
        EXPECT_EQ(helper["server"]["exists"].boolean, vendors[row].serverExists);
        EXPECT_EQ(helper["threadingModel"].text, "Both");
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ProbeDiagnosis, testing::ValuesIn(kDiagnosisCases),
                         [](const testing::TestParamInfo<DiagnosisCase>& info) { return info.param.label; });

// The case of the issue that started the diagnosis: the creation fails, and
// the text says which file the registration names and that it is not there.
TEST_F(ProbeTest, TextNamesTheRegisteredServerThatIsMissing) {
    SavedRegistryTree classKey(HKEY_CLASSES_ROOT, kClassKey);
    SetRegistryText(HKEY_CLASSES_ROOT, kClassKey + "\\InprocServer32", nullptr, kMovedServer);
    ProcessResult probe = Probe({});
    EXPECT_EQ(probe.exitCode, static_cast<DWORD>(ExitCallFailed)) << probe.out << probe.err;
    ExpectLinesInOrder(Lines(probe.out), {"    class " + GuidText(CLSID_ViewHelper) + ": registered",
                                          std::string("      InprocServer32  ") + kMovedServer + " (file missing)",
                                          "      ThreadingModel  both", "Result: 1 call failed"});
}

// Every member path of the JSON report, arrays written as [].
void CollectKeyPaths(const JsonValue& value, const std::string& path, std::set<std::string>& paths) {
    if (value.kind == JsonValue::Kind::Object) {
        for (const auto& [name, member] : value.members) {
            std::string inner = path.empty() ? name : path + "." + name;
            paths.insert(inner);
            CollectKeyPaths(member, inner, paths);
        }
    } else if (value.kind == JsonValue::Kind::Array) {
        for (const JsonValue& item : value.items) CollectKeyPaths(item, path + "[]", paths);
    }
}

// The key set of schema version 1. A change here is a change of the contract
// with every script that reads the report: raise schemaVersion when a member
// goes or changes meaning, and document every member in json-report.md.
const std::set<std::string> kSchemaKeys = {
    "schemaVersion", "probeVersion", "clsid", "registered", "failedCalls", "exitStatus",
    "create", "create.hr", "create.name", "create.message", "create.failed",
    "devices", "devices[].index", "devices[].deviceName", "devices[].deviceString", "devices[].stateFlags",
    "devices[].deviceId", "devices[].deviceKey", "devices[].adapterName", "devices[].vendorRow",
    "devices[].vendorLibrary", "devices[].routedBy",
    "devices[].connectedIds", "devices[].connectedIds[].flags",
    "devices[].connectedIds[].count", "devices[].connectedIds[].count.hr", "devices[].connectedIds[].count.name",
    "devices[].connectedIds[].count.message", "devices[].connectedIds[].count.failed",
    "devices[].connectedIds[].count.value",
    "devices[].connectedIds[].list", "devices[].connectedIds[].list.hr", "devices[].connectedIds[].list.name",
    "devices[].connectedIds[].list.message", "devices[].connectedIds[].list.failed",
    "devices[].connectedIds[].list.ids",
    "devices[].activeTopology", "devices[].activeTopology.source",
    "devices[].activeTopology.count", "devices[].activeTopology.count.hr", "devices[].activeTopology.count.name",
    "devices[].activeTopology.count.message", "devices[].activeTopology.count.failed",
    "devices[].activeTopology.count.value",
    "devices[].activeTopology.list", "devices[].activeTopology.list.hr", "devices[].activeTopology.list.name",
    "devices[].activeTopology.list.message", "devices[].activeTopology.list.failed",
    "devices[].activeTopology.list.ids",
    "setTopology", "setTopology.adapterName", "setTopology.deviceIndex", "setTopology.matchedDevice",
    "setTopology.candidates", "setTopology.candidates[].deviceIndex", "setTopology.candidates[].deviceKey",
    "setTopology.candidates[].reason", "setTopology.source", "setTopology.targets",
    "setTopology.before", "setTopology.before.source",
    "setTopology.before.count", "setTopology.before.count.hr", "setTopology.before.count.name",
    "setTopology.before.count.message", "setTopology.before.count.failed", "setTopology.before.count.value",
    "setTopology.before.list", "setTopology.before.list.hr", "setTopology.before.list.name",
    "setTopology.before.list.message", "setTopology.before.list.failed", "setTopology.before.list.ids",
    "setTopology.set", "setTopology.set.hr", "setTopology.set.name", "setTopology.set.message",
    "setTopology.set.failed",
    "setTopology.after", "setTopology.after.source",
    "setTopology.after.count", "setTopology.after.count.hr", "setTopology.after.count.name",
    "setTopology.after.count.message", "setTopology.after.count.failed", "setTopology.after.count.value",
    "setTopology.after.list", "setTopology.after.list.hr", "setTopology.after.list.name",
    "setTopology.after.list.message", "setTopology.after.list.failed", "setTopology.after.list.ids",
    "commit", "commit.hr", "commit.name", "commit.message", "commit.failed",
    "proceedOnNewConfiguration", "proceedOnNewConfiguration.hr", "proceedOnNewConfiguration.name",
    "proceedOnNewConfiguration.message", "proceedOnNewConfiguration.failed",
    "diagnosis", "diagnosis.class", "diagnosis.class.clsid", "diagnosis.class.registered",
    "diagnosis.class.server", "diagnosis.class.server.path", "diagnosis.class.server.exists",
    "diagnosis.class.server.fileVersion", "diagnosis.class.threadingModel",
    "diagnosis.typeLibrary", "diagnosis.typeLibrary.libid", "diagnosis.typeLibrary.registered",
    "diagnosis.typeLibrary.version", "diagnosis.typeLibrary.file", "diagnosis.typeLibrary.file.path",
    "diagnosis.typeLibrary.file.exists", "diagnosis.typeLibrary.file.fileVersion",
    "diagnosis.vendors", "diagnosis.vendors[].row", "diagnosis.vendors[].library",
    "diagnosis.vendors[].systemLibrary", "diagnosis.vendors[].systemLibrary.path",
    "diagnosis.vendors[].systemLibrary.exists", "diagnosis.vendors[].systemLibrary.fileVersion",
    "diagnosis.vendors[].class", "diagnosis.vendors[].class.clsid", "diagnosis.vendors[].class.registered",
    "diagnosis.vendors[].class.server", "diagnosis.vendors[].class.server.path",
    "diagnosis.vendors[].class.server.exists", "diagnosis.vendors[].class.server.fileVersion",
    "diagnosis.vendors[].class.threadingModel",
};

std::string ReadWholeFile(const char* path) {
    std::string text;
    if (FILE* file = std::fopen(path, "rb")) {
        char buffer[4096];
        for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, file)) > 0;) text.append(buffer, got);
        std::fclose(file);
    }
    return text;
}

// Two runs fill every member between them: a change with a commit by index,
// and a change by a GDI name, which brings a candidate.
TEST_F(ProbeTest, JsonKeySetIsTheDocumentedSchema) {
    std::vector<Device> devices = SystemDevices();
    ASSERT_FALSE(devices.empty());
    std::set<std::string> paths;
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--json", "--set-topology", "0", "0", std::to_string(SampleTargetBase[0]), "--commit"},
          std::vector<std::string>{"--json", "--set-topology", devices[0].name, "0", "1"}}) {
        ProcessResult probe = Probe(args);
        ASSERT_TRUE(probe.started);
        CollectKeyPaths(ParseOrFail(probe.out), "", paths);
    }
    EXPECT_EQ(paths, kSchemaKeys);

    std::string documentation = ReadWholeFile(PROBE_JSON_DOCUMENTATION);
    ASSERT_FALSE(documentation.empty()) << "cannot read " << PROBE_JSON_DOCUMENTATION;
    for (const std::string& key : kSchemaKeys) {
        EXPECT_NE(documentation.find("`" + key + "`"), std::string::npos) << "undocumented: " << key;
    }
}

// The probe carries the DLL's version, so support can tell which release a
// probe belongs to from its file properties.
TEST(ProbeImage, VersionBlockCarriesTheProductVersion) {
    LoadedLibrary probe = LoadedLibrary::BesideTests("viewhelper-probe.exe", LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_TRUE(probe.IsLoaded()) << std::hex << probe.LoadResult();
    HRSRC found = FindResourceExA(probe.Get(), RT_VERSION, MAKEINTRESOURCEA(1), 0x0409);
    ASSERT_NE(found, nullptr);
    VersionNode root;
    ASSERT_TRUE(ParseVersionBlock(static_cast<const BYTE*>(LockResource(LoadResource(probe.Get(), found))),
                                  SizeofResource(probe.Get(), found), root));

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
