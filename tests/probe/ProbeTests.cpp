// viewhelper-probe run as a user runs it: a separate process, against
// keltmpxx.dll registered with Wine's regsvr32 and the sample vendor helpers
// in system32, their answers scripted through the samples' control block.
#include <windows.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <wrl/client.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <tuple>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "ComInitialization.h"
#include "KelDuvex.h"
#include "Processes.h"
#include "RegistryDump.h"
#include "SampleHelperControl.h"
#include "SavedRegistryTree.h"
#include "SystemDirectory.h"
#include "TestPaths.h"
#include "TestText.h"
#include "TextStrings.h"
#include "LoadedLibrary.h"
#include "VendorClasses.h"
#include "Version.h"
#include "VersionBlock.h"

using Microsoft::WRL::ComPtr;

namespace {
// Starts the real probe in its own process against a machine state arranged for the test, and
// judges its exit code, reports and calls. The ProbeTest fixture owns the shared state: the
// helpers' control blocks, the vendor libraries in the system directory and a flag for the class's
// registration. Its derived suites feed tables of changes, failures and faults to one test body
// each. A test arranges, runs the probe, then compares, and guard objects put registry and files
// back when they go out of scope, so they must be created before the change they cover. The fix
// commands a report offers are also run, and the probe is asked again.
constexpr int ExitAllWell = 0;
constexpr int ExitCallFailed = 1;
constexpr int ExitClassNotRegistered = 2;
constexpr int ExitUsage = 3;
// Reached only when every call succeeded and a finding is still an error. A failed call leads to 1
// even with error findings beside it, as the case of the missing server file shows, and a class
// that is not registered leads to 2.
constexpr int ExitInstallationFault = 4;

const std::string kHealthyVerdict =
    "Result: healthy: every call succeeded and no finding is an error (0 error findings, 0 warnings)";

// One display device as this process sees it. The strings keep the ANSI form they were enumerated
// in; adapterName is the DeviceKey widened, which is the name the helper interface takes.
struct Device {
    std::string name;
    std::string description;
    std::string id;
    std::string key;
    std::wstring adapterName;
};

// Gives the devices in the system's order. It stops at the first index that fails or has no
// DeviceID instead of skipping it, so a position in the result equals the system's index and the
// \"[0]\" in the reports.
std::vector<Device> SystemDevices() {
    std::vector<Device> devices;
    for (DWORD i = 0; i < 16; ++i) {
        DISPLAY_DEVICEA reported = {};
        // The structure's size must be filled in before the call, which relies on it. The fresh
        // zeroed structure in every round also keeps one device's strings from leaking into the
        // next.
        reported.cb = sizeof reported;
        if (!EnumDisplayDevicesA(nullptr, i, &reported, 0) || !reported.DeviceID[0]) break;
        devices.push_back({reported.DeviceName, reported.DeviceString, reported.DeviceID, reported.DeviceKey,
                           Widen(reported.DeviceKey)});
    }
    return devices;
}

// Quotes each argument by itself, so one with blanks in it, or at its end like a DeviceKey
// followed by a blank, still arrives as a single argument.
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
    // The counterpart of Probe for wide strings. The widening of the path is harmless, as only the
    // arguments carry characters outside the code page.
    std::wstring commandLine = QuoteArgument(Widen(BinaryPath("viewhelper-probe.exe")));
    for (const std::wstring& arg : args) commandLine += L" " + QuoteArgument(arg);
    return RunCapturingOutput(commandLine);
}

// The report read with the library that wrote it. Lookups go through the
// non-const operator[], so a missing member reads as null instead of failing
// an assertion inside the library.
using Json = nlohmann::json;

// Parses without exceptions: bad text gives a discarded value, which is reported and replaced by
// null. Lookups on null read as null and fail their own checks, whereas a lookup on a discarded
// value would throw.
Json ParseOrFail(const std::string& text) {
    Json document = Json::parse(text, nullptr, false);
    EXPECT_FALSE(document.is_discarded()) << "not a JSON document:\n" << text;
    return document.is_discarded() ? Json() : document;
}

// A value of another type, null included, reads as an empty string. Where null and an empty string
// must be told apart, a test has to ask is_null() as well.
std::string Text(const Json& value) {
    return value.is_string() ? value.get<std::string>() : std::string();
}
// Yields -1 for anything that is no number, so a missing member cannot pass for a real 0 such as
// an index, a flags value or an exit status.
double Number(const Json& value) {
    return value.is_number() ? value.get<double>() : -1;
}
// False covers a missing or mistyped member too, so an expected true is a strong check and an
// expected false a weaker one.
bool Bool(const Json& value) {
    return value.is_boolean() && value.get<bool>();
}

// The probe's text, redirected, is UTF-8 in CR LF lines; every line, the last
// included, ends in CR LF.
std::vector<std::string> Lines(const std::string& out) {
    std::vector<std::string> lines;
    size_t start = 0;
    // Cuts at each CR LF. For \"a\\r\\nb\\r\\n\" the ends are 1 and 4, start finishes at 6, the
    // size of the text, and the lines are a and b. A lone LF would stay inside a line.
    for (size_t end; (end = out.find("\r\n", start)) != std::string::npos; start = end + 2) {
        lines.push_back(out.substr(start, end - start));
    }
    EXPECT_EQ(start, out.size()) << "text after the last line break: " << out.substr(start);
    return lines;
}

// Each expected line appears whole, after the one before it.
void ExpectLinesInOrder(const std::vector<std::string>& lines, const std::vector<std::string>& expected) {
    // The position only moves forward. Lines in between are skipped, so the caller lists just
    // those it cares about.
    size_t at = 0;
    for (const std::string& line : expected) {
        while (at < lines.size() && lines[at] != line) ++at;
        // Stops at the first line not found: the search has used up the report by then, and every
        // later line would be called missing too.
        if (at == lines.size()) {
            ADD_FAILURE() << "missing, or out of order: '" << line << "'";
            return;
        }
        // Steps past the match, so a line expected twice must also be printed twice.
        ++at;
    }
}

// How the probe prints an answer: hex, name, the system's message.
std::string AnswerText(HRESULT hr, const char* name) {
    // Room for 0x, eight digits and the terminator, 11 of the 16 characters.
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08lX", static_cast<unsigned long>(hr));
    wchar_t* message = nullptr;
    // The system allocates the buffer and stores its address through the last pointer argument,
    // hence the cast. Inserts are ignored, because a message with placeholders would otherwise ask
    // for arguments that are not given.
    FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                   static_cast<DWORD>(hr), 0, reinterpret_cast<wchar_t*>(&message), 0, nullptr);
    // The pointer stays null when the system has no text for the code; the answer is then just the
    // hex value and the name. The text is copied before the buffer is freed.
    std::wstring text = message ? message : L"";
    LocalFree(message);
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) text.pop_back();
    // The blanks and line break that end a system message are gone by now, so the closing
    // parenthesis follows the last word. For S_OK the answer starts with \"0x00000000 S_OK\".
    return std::string(hex) + " " + name + (text.empty() ? "" : " (" + Utf8String(text) + ")");
}

// Relative to HKEY_CLASSES_ROOT. The per-user and the 32-bit keys are built from it by putting
// their own branch in front.
const std::string kClassKey = "CLSID\\" + GuidText(CLSID_ViewHelper);
const std::string kIntelClassKey = "CLSID\\" + GuidText(CLSID_IntelViewHelper);

// The comma goes in front of every ID but the first: 3 and 4 give \"3,4\", and an empty list gives
// an empty text.
std::string Join(const std::vector<ULONG>& ids) {
    std::string text;
    for (ULONG id : ids) text += (text.empty() ? "" : ",") + std::to_string(id);
    return text;
}

// Anything but an array gives an empty list. An absent list therefore equals an expected empty
// one, so the tests that compare lists first make sure the expected list has entries.
std::vector<ULONG> Ids(const Json& list) {
    std::vector<ULONG> ids;
    if (!list.is_array()) return ids;
    for (const Json& item : list) ids.push_back(static_cast<ULONG>(Number(item)));
    return ids;
}

// What the row-0 helper itself answers, asked directly in this process: the
// probe must show these same answers, passed through the proxy.
struct HelperAnswers {
    // Index 0 holds the answer for flags 0 and index 1 that for flags 1; further flags values are
    // not asked.
    std::vector<ULONG> connected[2];  // by flags
    std::vector<ULONG> activeSource0;
};

// One routine for both list methods, whose parameters come in a different order. The argument is
// the source for GetActiveTopology and the flags for GetConnectedIDs.
std::vector<ULONG> AskHelperList(IViewHelper* helper, const std::wstring& adapter, bool topology, ULONG argument) {
    // The interface takes a writable string, so it is handed a copy rather than the caller's name.
    std::wstring name = adapter;
    ULONG ids[16] = {};
    ULONG count = 16;
    HRESULT hr = topology ? helper->GetActiveTopology(name.data(), argument, &count, ids)
                          : helper->GetConnectedIDs(name.data(), &count, ids, argument);
    EXPECT_EQ(hr, S_OK);
    // A returned count above 16 would otherwise read past the array. Such a list is cut to its
    // first 16 IDs.
    return std::vector<ULONG>(ids, ids + (count < 16 ? count : 16));
}

// The members are static because a suite shares one set of control blocks and library files. Each
// suite derived from this fixture runs the suite setup and teardown anew, so a suite starts with
// no class registered and ends the same way.
class ProbeTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        // Held open for the whole suite, so the helpers' counts and scripts
        // survive between the processes that load them.
        maker = new SampleHelperControl(SampleVendor::Maker);
        // The second vendor's helper is scripted and counted apart from the first, so a test can
        // tell which row was called.
        intel = new SampleHelperControl(SampleVendor::Intel);
        // Where an installed driver package puts them, and the only place
        // keltmpxx.dll loads them from.
        makerLibrary = new SystemDirectoryFile("keltmmxx.dll", "keltmmxx.dll");
        intelLibrary = new SystemDirectoryFile("igfxtmm.dll", "igfxtmm.dll");
    }

    // Unregisters while the DLLs are still in place, and only then removes the libraries and
    // closes the control blocks.
    static void TearDownTestSuite() {
        SetRegistered(false);
        delete makerLibrary;
        delete intelLibrary;
        delete maker;
        delete intel;
    }

    void SetUp() override {
        // The fatal check comes first, since everything after it, and most tests, work through
        // these two control blocks.
        ASSERT_TRUE(maker->IsOpen() && intel->IsOpen());
        // Puts the class back if the previous test of the suite unregistered it through
        // SetRegistered, and costs nothing otherwise. The resets after it drop call counts and
        // scripted answers, so the tests do not depend on their order.
        SetRegistered(true);
        maker->Reset();
        intel->Reset();
    }

    // Runs regsvr32 only when the wanted state differs from the remembered one. The flag knows
    // nothing of changes made directly in the registry, so a test that edits the class's keys has
    // to restore them itself.
    static void SetRegistered(bool wanted) {
        if (registered == wanted) return;
        std::vector<std::string> args = {"/s", BinaryPath("keltmpxx.dll")};
        // Placed in front, this gives regsvr32 /u /s and the path. Both options keep it a silent
        // run, without a message box that would wait for a user.
        if (!wanted) args.insert(args.begin(), "/u");
        ProcessResult regsvr32 = RunProgram("regsvr32", args);
        ASSERT_TRUE(regsvr32.started);
        ASSERT_EQ(regsvr32.exitCode, 0u) << "regsvr32 " << (wanted ? "" : "/u ") << "keltmpxx.dll";
        // Set last: the assertions above return early on a failure, and the flag then still tells
        // the old state, so the next call tries again.
        registered = wanted;
    }

    // Creates the helper in this process by its own class ID, past the proxy, and asks the three
    // questions the probe asks about a device.
    static HelperAnswers AskRowZeroHelper(const std::wstring& adapter) {
        HelperAnswers answers;
        ComPtr<IViewHelper> helper;
        EXPECT_EQ(CoCreateInstance(CLSID_MakerViewHelper, nullptr, CLSCTX_INPROC_SERVER, IID_IViewHelper,
                                   reinterpret_cast<void**>(helper.GetAddressOf())),
                  S_OK);
        // Without a helper the lists stay empty. The failed expectation has marked the test
        // already, and the tests' own checks for empty lists then stop it.
        if (!helper) return answers;
        answers.connected[0] = AskHelperList(helper.Get(), adapter, false, 0);
        answers.connected[1] = AskHelperList(helper.Get(), adapter, false, 1);
        answers.activeSource0 = AskHelperList(helper.Get(), adapter, true, 0);
        // The log is shared between processes, so the direct calls would be counted as the
        // probe's. The reset wipes everything logged so far, which is why this method has to be
        // called before the probe runs.
        maker->Reset();  // these calls are not the probe's
        return answers;
    }

    static SampleHelperControl* maker;
    static SampleHelperControl* intel;
    static SystemDirectoryFile* makerLibrary;
    static SystemDirectoryFile* intelLibrary;
    // What SetRegistered last achieved. It is shared by all suites of the program and starts as
    // false, which presumes that the class is not registered when the first test begins.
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

// The four lines that open a device's block, in the report's spacing. They hold for a device that
// matches neither vendor prefix; one with a vendor's hardware ID would need another route line.
std::vector<std::string> DeviceLines(const Device& device, size_t index) {
    return {"  [" + std::to_string(index) + "] " + device.name + "  \"" + device.description + "\"",
            "      DeviceID   " + device.id, "      DeviceKey  " + device.key, kNeitherPrefixRoute};
}

// The diagnosis of the suite's installation: keltmpxx.dll registered from
// beside the tests, the sample helpers in the system directory.
std::vector<std::string> InstalledDiagnosisLines() {
    // One text serves three places, the registered server, the copy beside the probe and the type
    // library's file, because in this installation all three are the same DLL.
    std::string server = BinaryPath("keltmpxx.dll") + " (file present, version " KELTMPXX_VERSION_DOTTED ")";
    std::vector<std::string> lines = {
        "Diagnosis (read from the registry and the files):",
        "  CloneViewHelper",
        "    class " + GuidText(CLSID_ViewHelper) + ": registered",
        "      InprocServer32  " + server,
        "      ThreadingModel  both",
        "      registered in  HKLM\\Software\\Classes",
        "    beside the probe  " + server,
        "    ProgID KelProxyDuvex.CloneViewHelper.1: CLSID " + GuidText(CLSID_ViewHelper),
        "    ProgID KelProxyDuvex.CloneViewHelper: CLSID " + GuidText(CLSID_ViewHelper),
        "  type library " + GuidText(LIBID_KELDUVEXLib) + ": registered, version 1.0",
        "    file  " + server,
    };
    // The rows differ in library and class alone, so one loop writes both blocks. The class ID is
    // held by reference to a constant that outlives the table.
    const struct {
        const char* row;
        const char* library;
        const CLSID& clsid;
    } vendors[] = {{"0", "keltmmxx.dll", CLSID_MakerViewHelper}, {"1", "igfxtmm.dll", CLSID_IntelViewHelper}};
    for (const auto& vendor : vendors) {
        std::string file = SystemDirectoryPath(vendor.library) + " (file present, version none)";
        // \"Both\" here and \"both\" for the proxy's class are no slip: the report shows the
        // registry value in the letter case in which it was stored, and the registrations differ
        // in it.
        lines.insert(lines.end(),
                     {std::string("  vendor row ") + vendor.row + ", " + vendor.library,
                      "    system directory  " + file, "    class " + GuidText(vendor.clsid) + ": registered",
                      "      InprocServer32  " + file, "      ThreadingModel  Both"});
    }
    return lines;
}

TEST_F(ProbeTest, TextReportShowsEachDeviceItsRouteTheHelpersAnswersAndTheDiagnosis) {
    // Needed by AskRowZeroHelper, which calls CoCreateInstance on this thread; the probe has a
    // process and a COM initialization of its own.
    ComInitialization com{COINIT_MULTITHREADED};
    std::vector<Device> devices = SystemDevices();
    ASSERT_FALSE(devices.empty());

    std::vector<std::string> expected = {"CloneViewHelper " + GuidText(CLSID_ViewHelper) +
                                             ", CoCreateInstance for IViewHelper: " + AnswerText(S_OK, "S_OK"),
                                         "", "Display devices (" + std::to_string(devices.size()) + "):"};
    std::string ok = AnswerText(S_OK, "S_OK");
    // A device's block is its four fixed lines followed by the helper's answers for that very
    // device, so the loop follows the report's order and must not be split into two.
    for (size_t i = 0; i < devices.size(); ++i) {
        std::vector<std::string> device = DeviceLines(devices[i], i);
        expected.insert(expected.end(), device.begin(), device.end());
        HelperAnswers answers = AskRowZeroHelper(devices[i].adapterName);
        // Guards against a report that is right only because there was nothing to report: with
        // empty lists, the expected counts would all be 0.
        ASSERT_FALSE(answers.connected[0].empty() || answers.connected[1].empty() || answers.activeSource0.empty());
        for (int flags : {0, 1}) {
            expected.insert(expected.end(),
                            {"      GetConnectedIDs(flags " + std::to_string(flags) + ")",
                             "        count: " + ok + " -> " + std::to_string(answers.connected[flags].size()),
                             "        IDs: " + ok + " -> " + Join(answers.connected[flags])});
        }
        expected.insert(expected.end(), {"      GetActiveTopology(source 0)",
                                         "        count: " + ok + " -> " + std::to_string(answers.activeSource0.size()),
                                         "        targets: " + ok + " -> " + Join(answers.activeSource0)});
    }
    // The configuration question is put once for the whole machine, so it stands after the device
    // blocks, set off by blank lines.
    expected.insert(expected.end(), {"", "GetProceedOnNewConfiguration: " + ok, ""});
    std::vector<std::string> diagnosis = InstalledDiagnosisLines();
    expected.insert(expected.end(), diagnosis.begin(), diagnosis.end());
    expected.insert(expected.end(), {"", "Findings: none", "", kHealthyVerdict});

    ProcessResult probe = Probe({});
    ASSERT_TRUE(probe.started);
    EXPECT_EQ(probe.exitCode, static_cast<DWORD>(ExitAllWell)) << probe.out << probe.err;
    EXPECT_EQ(probe.err, "");
    // The report is compared as one list, which makes this the test that notices a new, lost or
    // moved line anywhere in the text of a healthy machine.
    EXPECT_EQ(Lines(probe.out), expected) << probe.out;
}

TEST_F(ProbeTest, JsonReportCarriesTheSameAnswers) {
    ComInitialization com{COINIT_MULTITHREADED};
    std::vector<Device> devices = SystemDevices();
    ASSERT_FALSE(devices.empty());
    // Fetched before the probe runs, for the first device alone. The comparison with all devices
    // below relies on the helper giving the same lists whatever the adapter.
    HelperAnswers expected = AskRowZeroHelper(devices[0].adapterName);

    ProcessResult probe = Probe({"--json"});
    ASSERT_TRUE(probe.started);
    EXPECT_EQ(probe.exitCode, static_cast<DWORD>(ExitAllWell)) << probe.out << probe.err;
    Json doc = ParseOrFail(probe.out);

    EXPECT_EQ(Number(doc["schemaVersion"]), 2);
    EXPECT_EQ(Text(doc["probeVersion"]), KELTMPXX_VERSION_DOTTED);
    EXPECT_EQ(Text(doc["clsid"]), "{5D1C7A20-3E84-4B6F-9A12-C47E0B93D6F1}");
    EXPECT_EQ(Text(doc["create"]["hr"]), "0x00000000");
    EXPECT_EQ(Text(doc["create"]["name"]), "S_OK");
    EXPECT_TRUE(doc["registered"].is_boolean());
    EXPECT_TRUE(Bool(doc["registered"]));
    // Checked before any indexing, because operator[] on a non-const array fills it up with nulls
    // to reach an index past its end.
    ASSERT_EQ(doc["devices"].size(), devices.size());
    for (size_t i = 0; i < devices.size(); ++i) {
        Json& device = doc["devices"][i];
        SCOPED_TRACE(devices[i].key);
        // The index is compared as a double, the type Number returns; for numbers this small the
        // conversion is exact.
        EXPECT_EQ(Number(device["index"]), static_cast<double>(i));
        // Backslashes and braces of the real names survive the escaping.
        EXPECT_EQ(Text(device["deviceName"]), devices[i].name);
        EXPECT_EQ(Text(device["deviceId"]), devices[i].id);
        EXPECT_EQ(Text(device["deviceKey"]), devices[i].key);
        EXPECT_EQ(Text(device["adapterName"]), Utf8String(devices[i].adapterName));
        EXPECT_EQ(Number(device["vendorRow"]), 0);
        EXPECT_EQ(Text(device["vendorLibrary"]), "keltmmxx.dll");
        EXPECT_EQ(Text(device["routedBy"]), "newObjectDefault");
        ASSERT_EQ(device["connectedIds"].size(), 2u);
        // Serves as array index and as expected member value at once, so both the order of the
        // entries and their own labels are pinned.
        for (ULONG flags : {0u, 1u}) {
            Json& connected = device["connectedIds"][flags];
            EXPECT_EQ(Number(connected["flags"]), flags);
            EXPECT_EQ(Text(connected["count"]["name"]), "S_OK");
            EXPECT_FALSE(Bool(connected["count"]["failed"]));
            EXPECT_EQ(Number(connected["count"]["value"]), expected.connected[flags].size());
            EXPECT_EQ(Ids(connected["list"]["ids"]), expected.connected[flags]) << "flags " << flags;
        }
        Json& topology = device["activeTopology"];
        EXPECT_EQ(Number(topology["source"]), 0);
        EXPECT_EQ(Ids(topology["list"]["ids"]), expected.activeSource0);
    }
    EXPECT_EQ(Text(doc["proceedOnNewConfiguration"]["hr"]), "0x00000000");
    // No option asked for a change, so both change members are null. They are not empty objects,
    // which a script would have to look into.
    EXPECT_TRUE(doc["setTopology"].is_null());
    EXPECT_TRUE(doc["commit"].is_null());
    EXPECT_EQ(Number(doc["failedCalls"]), 0);
    EXPECT_EQ(Number(doc["exitStatus"]), ExitAllWell);
    // Null counts as empty for the library, so the member's type has to be checked along with its
    // size.
    EXPECT_TRUE(doc["findings"].is_array() && doc["findings"].empty()) << doc["findings"];
    EXPECT_TRUE(Bool(doc["healthy"]));
    EXPECT_EQ("Result: " + Text(doc["verdict"]), kHealthyVerdict);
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

    // Keeps the log's order but drops every other method, which leaves an alternation of count
    // call and list call.
    std::vector<SampleCallRecord> lists;
    for (const SampleCallRecord& call : maker->Calls()) {
        if (call.method == static_cast<UINT32>(SampleMethod::GetConnectedIDs) ||
            call.method == static_cast<UINT32>(SampleMethod::GetActiveTopology)) {
            lists.push_back(call);
        }
    }
    // Makes the access to i + 1 in the loop valid. The next check rules out an empty log, with
    // which the loop would pass without looking at anything.
    ASSERT_EQ(lists.size() % 2, 0u);
    ASSERT_FALSE(lists.empty());
    for (size_t i = 0; i < lists.size(); i += 2) {
        SCOPED_TRACE(i);
        EXPECT_EQ(lists[i].method, lists[i + 1].method);
        // The log holds the pointer as a number, so 0 is the null list. The second record of the
        // pair must hold a real buffer and a count above 0.
        EXPECT_EQ(lists[i].idPointer, 0u) << "the count is asked with a null list";
        EXPECT_EQ(lists[i].countIn, 0u);
        EXPECT_NE(lists[i + 1].idPointer, 0u);
        EXPECT_GT(lists[i + 1].countIn, 0u) << "the list is asked with room for the count";
    }
}

// A row of the change test. The two switches choose how the adapter is named on the command line
// and whether the change is committed.
struct ChangeCase {
    const char* label;
    bool adapterByName;  // else by index 0
    bool commit;
};

// The first row is the base and each other row turns on one switch, so a failing row points at the
// way of naming the adapter or at the commit.
const ChangeCase kChangeCases[] = {
    {"ByIndex", false, false},
    {"ByAdapterName", true, false},
    {"ByIndexWithCommit", false, true},
};

void PrintTo(const ChangeCase& c, std::ostream* os) {
    *os << c.label;
}

// Adds a parameter to the fixture and nothing else; the control blocks, the libraries and the
// registration come from ProbeTest.
class ProbeChange : public ProbeTest, public testing::WithParamInterface<ChangeCase> {};

// Ties three views of one change together: the list the helper gave beforehand, the JSON report's
// before, set and after, and the helper's own log of the call.
TEST_P(ProbeChange, SetTopologyShowsBeforeAndAfter) {
    ComInitialization com{COINIT_MULTITHREADED};
    const ChangeCase& c = GetParam();
    std::vector<Device> devices = SystemDevices();
    ASSERT_FALSE(devices.empty());
    HelperAnswers expected = AskRowZeroHelper(devices[0].adapterName);
    ASSERT_FALSE(expected.connected[0].empty());
    // The last connected target, taken alone, becomes the new topology. The next check makes sure
    // that source 0 does not already have exactly this list.
    ULONG newTarget = expected.connected[0].back();
    ASSERT_NE(expected.activeSource0, std::vector<ULONG>{newTarget}) << "the change would not show";

    // The order after the option is adapter, source, target IDs. The adapter is the text 0 for an
    // index or the whole DeviceKey for a name.
    std::vector<std::string> args = {"--json", "--set-topology", c.adapterByName ? devices[0].key : "0", "0",
                                     std::to_string(newTarget)};
    if (c.commit) args.push_back("--commit");
    ProcessResult probe = Probe(args);
    EXPECT_EQ(probe.exitCode, static_cast<DWORD>(ExitAllWell)) << probe.out << probe.err;
    Json doc = ParseOrFail(probe.out);

    Json& change = doc["setTopology"];
    EXPECT_EQ(Text(change["adapterName"]), devices[0].key);
    EXPECT_EQ(change["deviceIndex"].is_null(), c.adapterByName);
    // Both ways of naming the adapter lead to the same device, so the match is 0 in every row,
    // while deviceIndex is null in the row that used the name.
    EXPECT_EQ(Number(change["matchedDevice"]), 0);
    EXPECT_TRUE(change["matchedDevice"].is_number());
    EXPECT_TRUE(change["candidates"].empty());
    EXPECT_EQ(Number(change["source"]), 0);
    EXPECT_EQ(Ids(change["targets"]), std::vector<ULONG>{newTarget});
    EXPECT_EQ(Ids(change["before"]["list"]["ids"]), expected.activeSource0);
    EXPECT_EQ(Text(change["set"]["name"]), "S_OK");
    EXPECT_EQ(Ids(change["after"]["list"]["ids"]), std::vector<ULONG>{newTarget});

    // Exactly one call, and fatal, since the loop after it would pass silently on a log that holds
    // no change at all.
    ASSERT_EQ(maker->CallCount(SampleMethod::SetActiveTopology), 1);
    for (const SampleCallRecord& call : maker->Calls()) {
        if (call.method != static_cast<UINT32>(SampleMethod::SetActiveTopology)) continue;
        EXPECT_EQ(std::wstring(call.adapterName), devices[0].adapterName);
        EXPECT_EQ(call.sourceId, 0u);
        EXPECT_EQ(call.flagsOrCount, 1u);
    }
    // A change without the option must not be committed, so the expected number is 0 there and not
    // merely unchecked.
    EXPECT_EQ(maker->CallCount(SampleMethod::Commit), c.commit ? 1 : 0);
    if (c.commit) {
        EXPECT_EQ(Text(doc["commit"]["name"]), "S_OK");
    } else {
        EXPECT_TRUE(doc["commit"].is_null());
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ProbeChange, testing::ValuesIn(kChangeCases),
                         [](const testing::TestParamInfo<ChangeCase>& info) { return info.param.label; });

// The copy beside the probe is the one to register.
const std::string kNotRegisteredLine =
    "viewhelper-probe: the CloneViewHelper class {5D1C7A20-3E84-4B6F-9A12-C47E0B93D6F1} is not registered "
    "(REGDB_E_CLASSNOTREG); register it with: regsvr32 \"" +
    BinaryPath("keltmpxx.dll") + "\"";

// The line that says how to register comes first; what a support engineer
// needs next, the devices and the diagnosis, follows it.
TEST_F(ProbeTest, UnregisteredClassExitsTwoWithTheRegisterLineFirstThenDevicesAndDiagnosis) {
    // Goes through the fixture's method, so the flag follows and the setup of the next test
    // registers the class again.
    SetRegistered(false);
    std::vector<Device> devices = SystemDevices();
    ASSERT_FALSE(devices.empty());

    ProcessResult text = Probe({});
    ASSERT_TRUE(text.started);
    EXPECT_EQ(text.exitCode, static_cast<DWORD>(ExitClassNotRegistered)) << text.out << text.err;
    EXPECT_EQ(text.err, "");
    std::vector<std::string> lines = Lines(text.out);
    ASSERT_FALSE(lines.empty()) << text.out;
    // Position matters here: whoever reads just the first line must learn what to do. The ordered
    // search below would accept the line further down as well.
    EXPECT_EQ(lines[0], kNotRegisteredLine);
    std::vector<std::string> expected = {kNotRegisteredLine, "",
                                         "Display devices (" + std::to_string(devices.size()) + "):"};
    for (size_t i = 0; i < devices.size(); ++i) {
        std::vector<std::string> device = DeviceLines(devices[i], i);
        expected.insert(expected.end(), device.begin(), device.end());
    }
    expected.insert(expected.end(), {"", "Diagnosis (read from the registry and the files):", "  CloneViewHelper",
                                     "    class " + GuidText(CLSID_ViewHelper) + ": not registered",
                                     "  type library " + GuidText(LIBID_KELDUVEXLib) + ": not registered",
                                     "  vendor row 0, keltmmxx.dll", "  vendor row 1, igfxtmm.dll"});
    // Leaves room for the lines not listed, such as the files found in each vendor row, while
    // still demanding the order of the sections.
    ExpectLinesInOrder(lines, expected);
    // Without the class there is no object to call, so not even the name of a list method may turn
    // up in the report.
    EXPECT_EQ(text.out.find("GetConnectedIDs"), std::string::npos) << "no call without the class";

    ProcessResult json = Probe({"--json"});
    EXPECT_EQ(json.exitCode, static_cast<DWORD>(ExitClassNotRegistered)) << json.out << json.err;
    // Exactly this line and its line break. In JSON mode the hint goes to the error output, which
    // leaves standard output to the document alone.
    EXPECT_EQ(json.err, kNotRegisteredLine + "\r\n");
    Json doc = ParseOrFail(json.out);
    EXPECT_FALSE(Bool(doc["registered"]));
    EXPECT_EQ(Text(doc["create"]["hr"]), "0x80040154");
    EXPECT_EQ(Text(doc["create"]["name"]), "REGDB_E_CLASSNOTREG");
    // The devices come from the system and not from the class, so their number is unchanged by the
    // missing registration.
    EXPECT_EQ(doc["devices"].size(), devices.size());
    EXPECT_TRUE(doc["proceedOnNewConfiguration"].is_null());
    EXPECT_FALSE(Bool(doc["diagnosis"]["class"]["registered"]));
    EXPECT_TRUE(doc["diagnosis"]["class"]["server"].is_null());
    EXPECT_FALSE(Bool(doc["diagnosis"]["typeLibrary"]["registered"]));
    EXPECT_EQ(Number(doc["exitStatus"]), ExitClassNotRegistered);
    EXPECT_EQ(maker->TotalCalls(), 0);
}

// Where in the JSON report a scripted failure must show.
struct FailureCase {
    const char* label;
    // SampleMethod::None marks the row in which the helper's creation fails, for which there is no
    // method to script.
    SampleMethod method;
    HRESULT hr;
    // The symbolic name that the report must show beside the hex form of hr; the two have to be
    // changed together.
    const char* name;
    // True for the row whose failing method runs only when a topology change is asked for.
    bool setTopology;
    // A plain function pointer, so the lambdas in the table must not capture anything. The
    // reference it returns points into the document passed in.
    Json& (*answer)(Json& doc);
};

const FailureCase kFailureCases[] = {
    {"ConnectedIds", SampleMethod::GetConnectedIDs, E_FAIL, "E_FAIL", false,
     [](Json& doc) -> Json& { return doc["devices"][0]["connectedIds"][0]["count"]; }},
    {"ActiveTopology", SampleMethod::GetActiveTopology, E_NOTIMPL, "E_NOTIMPL", false,
     [](Json& doc) -> Json& { return doc["devices"][0]["activeTopology"]["count"]; }},
    {"ProceedOnNewConfiguration", SampleMethod::GetProceedOnNewConfiguration, E_OUTOFMEMORY, "E_OUTOFMEMORY", false,
     [](Json& doc) -> Json& { return doc["proceedOnNewConfiguration"]; }},
    // The proxy hands the helper's failure back rather than reporting success.
    {"SetActiveTopology", SampleMethod::SetActiveTopology, E_ACCESSDENIED, "E_ACCESSDENIED", true,
     [](Json& doc) -> Json& { return doc["setTopology"]["set"]; }},
    // A helper that cannot be created: the per-adapter call reports why.
    {"HelperNotCreated", SampleMethod::None, E_ACCESSDENIED, "E_ACCESSDENIED", false,
     [](Json& doc) -> Json& { return doc["devices"][0]["connectedIds"][1]["count"]; }},
};

void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.label;
}

// Runs the same body once for each row of kFailureCases on top of the common fixture.
class ProbeFailure : public ProbeTest, public testing::WithParamInterface<FailureCase> {};

TEST_P(ProbeFailure, HelperFailureExitsOneAndShowsTheFailingAnswer) {
    const FailureCase& c = GetParam();
    // Scripts the failure before the probe is started; the control block carries it across the
    // process boundary to the helper that the proxy loads there.
    if (c.method == SampleMethod::None) {
        maker->SetCreateResult(c.hr);
    } else {
        maker->SetResult(c.method, c.hr);
    }
    std::vector<std::string> args = {"--json"};
    // Device 0, source 0, target 1. The target need not be connected, as the scripted result is
    // what the call returns.
    if (c.setTopology) args.insert(args.end(), {"--set-topology", "0", "0", "1"});
    ProcessResult probe = Probe(args);
    ASSERT_TRUE(probe.started);
    EXPECT_EQ(probe.exitCode, static_cast<DWORD>(ExitCallFailed)) << probe.out << probe.err;

    Json doc = ParseOrFail(probe.out);
    // Looked up through operator[], so a report that lacks the member yields null here and fails
    // the checks below instead of throwing.
    Json& answer = c.answer(doc);
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08lX", static_cast<unsigned long>(c.hr));
    EXPECT_EQ(Text(answer["hr"]), hex) << probe.out;
    EXPECT_EQ(Text(answer["name"]), c.name);
    EXPECT_TRUE(Bool(answer["failed"]));
    // Not an exact number, since the rows differ: a failing GetConnectedIDs is hit for both flags
    // values, a failing change once.
    EXPECT_GE(Number(doc["failedCalls"]), 1);
    EXPECT_EQ(Number(doc["exitStatus"]), ExitCallFailed);
    // A class that was created but whose call failed is still registered, which keeps exit status
    // 1 apart from 2.
    EXPECT_TRUE(Bool(doc["registered"]));
}

INSTANTIATE_TEST_SUITE_P(Cases, ProbeFailure, testing::ValuesIn(kFailureCases),
                         [](const testing::TestParamInfo<FailureCase>& info) { return info.param.label; });

TEST_F(ProbeTest, TextReportCountsTheFailedCalls) {
    // Scripts the one method that is asked twice per device, which makes the number of failures in
    // the verdict more than one and shows its plural.
    maker->SetResult(SampleMethod::GetConnectedIDs, E_FAIL);
    ProcessResult probe = Probe({});
    EXPECT_EQ(probe.exitCode, static_cast<DWORD>(ExitCallFailed)) << probe.out << probe.err;
    // Flags 0 and flags 1 each fail at the count; the list is then not asked.
    EXPECT_NE(probe.out.find("count: 0x80004005 E_FAIL"), std::string::npos) << probe.out;
    // One device times two flags values gives the 2. No finding explains the failure, since the
    // installation is sound, so both finding counts stay 0.
    EXPECT_NE(probe.out.find("Result: not healthy: 2 calls failed (0 error findings, 0 warnings)"), std::string::npos)
        << probe.out;
}

// One malformed argument in each place a number or an action goes; every
// form of malformed number is read in-process by ProbeNumbers.
TEST_F(ProbeTest, MalformedCommandLinesExitThreeNamingTheArgumentBeforeAnyCall) {
    // Each row pairs a command line with the piece of the error text that must name the culprit.
    // The two large numbers are the first that no longer fit: 2 to the 64th for the adapter's
    // index and 2 to the 32nd for a source.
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
        // Exit status 3 even for the last row, whose index is a proper number: a device that does
        // not exist counts as a wrong command line and not as a failed call.
        EXPECT_EQ(probe.exitCode, static_cast<DWORD>(ExitUsage)) << probe.out << probe.err;
        EXPECT_NE(probe.err.find(c.blamed), std::string::npos) << probe.err;
        EXPECT_NE(probe.err.find("(try viewhelper-probe --help)"), std::string::npos) << probe.err;
        // A script that reads standard output must find nothing there, neither a half-written
        // report nor the error text.
        EXPECT_EQ(probe.out, "");
    }
    EXPECT_EQ(maker->TotalCalls(), 0);
}

TEST_F(ProbeTest, HelpDocumentsOptionsAndExitStatuses) {
    ProcessResult probe = Probe({"--help"});
    EXPECT_EQ(probe.exitCode, static_cast<DWORD>(ExitAllWell));
    // Looks for pieces and not for the whole help, so its wording can grow. The options and the
    // two exit status lines are the parts that must stay.
    for (const char* text :
         {"--json", "--set-topology ADAPTER SOURCE ID,ID,...", "--commit", "-h, --help, /?", "--version",
          "--adapter-name NAME", "GetConnectedIDs", "GetActiveTopology", "GetProceedOnNewConfiguration",
          "2  the class is not registered (register it with: regsvr32 keltmpxx.dll)",
          "4  every call succeeded, but the installation has an error finding"}) {
        EXPECT_NE(probe.out.find(text), std::string::npos) << text;
    }
    ProcessResult version = Probe({"--version"});
    EXPECT_EQ(version.exitCode, static_cast<DWORD>(ExitAllWell));
    // Compared whole, so nothing may be printed beside the program's name and the version that the
    // build shares with the DLL.
    EXPECT_EQ(version.out, "viewhelper-probe " KELTMPXX_VERSION_DOTTED "\r\n");
    EXPECT_EQ(maker->TotalCalls(), 0);
}

// Outside every ANSI code page but UTF-8's: the name must reach the class as
// typed and come back in the report as typed.
const std::wstring kNonAnsiName =
    L"\x00C4"
    L"d\x00E4pter_\x00F1_\x65E5\x672C";

// TreatAs hands the class's creation to the row-0 sample helper, so the probe
// talks to it directly and its call log shows the very name the probe passed.
// Every call succeeds; the TreatAs key is the installation's fault.
TEST_F(ProbeTest, NonAnsiAdapterNameReachesTheClassAndTheReportExactly) {
    // Saves the class's tree before the TreatAs key is added and brings it back when the test
    // ends, also after a fatal assertion, because a destructor does it.
    SavedRegistryTree classKey(HKEY_CLASSES_ROOT, kClassKey);
    SetRegistryText(HKEY_CLASSES_ROOT, kClassKey + "\\TreatAs", nullptr, GuidText(CLSID_MakerViewHelper));
    ULONG target = SampleTargetBase[0] + 1;
    // The change is made twice on the same sample, once per format. The reset at the top of the
    // pass keeps the counts of the two runs apart.
    for (bool json : {true, false}) {
        SCOPED_TRACE(json ? "--json" : "text");
        maker->Reset();
        std::vector<std::wstring> args = {L"--set-topology", kNonAnsiName, L"0", std::to_wstring(target)};
        if (json) args.insert(args.begin(), L"--json");
        ProcessResult probe = ProbeWide(args);
        ASSERT_TRUE(probe.started);
        // Status 4 rather than 0: the calls all succeed, but the TreatAs key itself is a finding
        // with the severity error.
        EXPECT_EQ(probe.exitCode, static_cast<DWORD>(ExitInstallationFault)) << probe.out << probe.err;

        // Counts every logged call that carries the name, whatever the method, so a call with a
        // mangled name shows up as a total below 5.
        int named = 0;
        for (const SampleCallRecord& call : maker->Calls()) {
            if (call.method == static_cast<UINT32>(SampleMethod::SetActiveTopology)) {
                EXPECT_TRUE(std::wstring(call.adapterName) == kNonAnsiName) << Utf8String(call.adapterName);
                EXPECT_EQ(call.flagsOrCount, 1u);
            }
            if (std::wstring(call.adapterName) == kNonAnsiName) ++named;
        }
        EXPECT_EQ(maker->CallCount(SampleMethod::SetActiveTopology), 1);
        // before: count and list, the change, after: count and list.
        EXPECT_EQ(named, 5);

        if (json) {
            Json doc = ParseOrFail(probe.out);
            EXPECT_EQ(Text(doc["setTopology"]["adapterName"]), Utf8String(kNonAnsiName));
            // The name is none of the machine's DeviceKeys, so no device is matched, and yet the
            // call is made and reported.
            EXPECT_TRUE(doc["setTopology"]["matchedDevice"].is_null());
            EXPECT_EQ(Ids(doc["setTopology"]["after"]["list"]["ids"]), std::vector<ULONG>{target});
        } else {
            ExpectLinesInOrder(Lines(probe.out),
                               {"SetActiveTopology on adapter \"" + Utf8String(kNonAnsiName) +
                                    "\", source 0, targets " + std::to_string(target) + ":",
                                "  no display device has the DeviceKey \"" + Utf8String(kNonAnsiName) + "\"",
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
    // Converts in place. The check after it demands that the real key has a lower-case letter, for
    // otherwise the two spellings would be the same name and the device would be found.
    CharUpperBuffA(upperKey.data(), static_cast<DWORD>(upperKey.size()));
    ASSERT_NE(upperKey, devices[0].key);
    std::string slipped = devices[0].key;
    // Any last character is replaced by a different one, so the slipped key is one replacement
    // away from the real one and not accidentally equal to it.
    slipped.back() = slipped.back() == '1' ? '2' : '1';
    const struct {
        std::string name;
        const char* reason;
        // The distance counts changed characters: a blank at the end is 1, a blank in front plus
        // the slipped last character is 2. The two other reasons are recognized without a distance
        // and report null.
        double edits;  // -1: null
        std::string hint;
    } cases[] = {
        {devices[0].name, "gdiDeviceName", -1,
         "    did you mean device [0]: " + devices[0].key + " (the DeviceKey of device [0], whose GDI name was given)"},
        {upperKey, "otherLetterCase", -1,
         "    did you mean device [0]: " + devices[0].key +
             " (the same DeviceKey in other letter case; the match is exact)"},
        {devices[0].key + " ", "nearDeviceKey", 1,
         "    did you mean device [0]: " + devices[0].key + " (1 character away: a slip, or a blank before or after)"},
        {" " + slipped, "nearDeviceKey", 2,
         "    did you mean device [0]: " + devices[0].key + " (2 characters away: a slip, or a blank before or after)"},
    };
    // Each name goes through both formats, so the hint in the text and the candidate in the JSON
    // report are held to the same reason.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (bool json : {false, true}) {
            std::vector<std::string> args = {"--set-topology", c.name, "0", "1"};
            if (json) args.insert(args.begin(), "--json");
            ProcessResult probe = Probe(args);
            EXPECT_EQ(probe.exitCode, static_cast<DWORD>(ExitCallFailed)) << probe.out << probe.err;
            if (!json) {
                ExpectLinesInOrder(Lines(probe.out),
                                   {"  no display device has the DeviceKey \"" + c.name + "\"", c.hint,
                                    "  SetActiveTopology: " + AnswerText(E_INVALIDARG, "E_INVALIDARG")});
                continue;
            }
            Json doc = ParseOrFail(probe.out);
            Json& change = doc["setTopology"];
            EXPECT_TRUE(change["matchedDevice"].is_null());
            // Fatal before entry 0 is read, and strict: one clear suggestion is expected for each
            // of these names, not a list to choose from.
            ASSERT_EQ(change["candidates"].size(), 1u) << probe.out;
            EXPECT_EQ(Number(change["candidates"][0]["deviceIndex"]), 0);
            EXPECT_EQ(Text(change["candidates"][0]["deviceKey"]), devices[0].key);
            EXPECT_EQ(Text(change["candidates"][0]["reason"]), c.reason);
            EXPECT_EQ(Number(change["candidates"][0]["edits"]), c.edits);
            EXPECT_EQ(Text(change["set"]["name"]), "E_INVALIDARG");
        }
    }
    // The proxy turned the unknown names away itself. Had one slipped through, the helper's log
    // would show a change.
    EXPECT_EQ(maker->CallCount(SampleMethod::SetActiveTopology), 0);
}

// What support meets on a broken installation, each arranged for one probe
// run and put back afterwards.
enum class Breakage {
    None,
    // The class stays registered, but its InprocServer32 path names a file that does not exist.
    ServerFileMissing,
    // The second vendor's DLL leaves the system directory while its class stays registered.
    VendorLibraryMissing,
    // The opposite of the one before: the DLL stays and its class key is deleted.
    VendorClassUnregistered
};

// A fault and what the diagnosis must say under it. The flags are facts expected in the report,
// not settings; the test arranges the machine from breakage alone.
struct DiagnosisCase {
    const char* label;
    Breakage breakage;
    int exitStatus;
    bool serverExists;
    // The file in the system directory, in contrast to intelServerExists, which is the file that
    // the class's registration names. In the sample installation both are the same path, so they
    // go missing together.
    bool intelLibraryExists;
    bool intelRegistered;
    bool intelServerExists;
};

const DiagnosisCase kDiagnosisCases[] = {
    {"AsInstalled", Breakage::None, ExitAllWell, true, true, true, true},
    {"ServerFileMissing", Breakage::ServerFileMissing, ExitCallFailed, false, true, true, true},
    // The proxy passes over a vendor helper it cannot create in the
    // whole-configuration calls, and Wine's adapter goes to row 0: every call
    // succeeds, and the findings make the installation broken.
    {"VendorLibraryMissing", Breakage::VendorLibraryMissing, ExitInstallationFault, true, false, true, false},
    {"VendorClassUnregistered", Breakage::VendorClassUnregistered, ExitInstallationFault, true, true, false, false},
};

void PrintTo(const DiagnosisCase& c, std::ostream* os) {
    *os << c.label;
}

// A well-formed path in a folder that the tests do not create, so the report can be checked to
// show it as it is, with the file marked missing.
const char* const kMovedServer = "C:\\moved-away\\keltmpxx.dll";

class ProbeDiagnosis : public ProbeTest, public testing::WithParamInterface<DiagnosisCase> {};

TEST_P(ProbeDiagnosis, ShowsTheRegistrationAndTheFilesAsTheyAre) {
    const DiagnosisCase& c = GetParam();
    // Empty unless the case needs them. As locals of the test they undo the change at its end,
    // even when a fatal assertion leaves early.
    std::optional<SavedRegistryTree> savedKey;
    std::optional<FileMovedAway> movedLibrary;
    switch (c.breakage) {
    case Breakage::None:
        break;
    case Breakage::ServerFileMissing:
        // Save first, then write: saved the other way round, the moved path would be taken for the
        // original and stay in the registry.
        savedKey.emplace(HKEY_CLASSES_ROOT, kClassKey);
        SetRegistryText(HKEY_CLASSES_ROOT, kClassKey + "\\InprocServer32", nullptr, kMovedServer);
        break;
    case Breakage::VendorLibraryMissing:
        movedLibrary.emplace(intelLibrary->Path());
        break;
    case Breakage::VendorClassUnregistered:
        savedKey.emplace(HKEY_CLASSES_ROOT, kIntelClassKey);
        DeleteRegistryTree(HKEY_CLASSES_ROOT, kIntelClassKey);
        break;
    }
    // Taken after the fault is in place, so the comparison below shows what the probe changed and
    // not what the test did.
    std::string before = DumpRegistryTree(HKEY_CLASSES_ROOT, "CLSID");

    ProcessResult probe = Probe({"--json"});
    ASSERT_TRUE(probe.started);
    EXPECT_EQ(probe.exitCode, static_cast<DWORD>(c.exitStatus)) << probe.out << probe.err;
    EXPECT_EQ(DumpRegistryTree(HKEY_CLASSES_ROOT, "CLSID"), before) << "the diagnosis only reads";
    Json doc = ParseOrFail(probe.out);
    Json& diagnosis = doc["diagnosis"];

    Json& proxy = diagnosis["class"];
    EXPECT_EQ(Text(proxy["clsid"]), GuidText(CLSID_ViewHelper));
    // True in every case, the missing file included: registered speaks of the registry, and the
    // server's exists member speaks of the file.
    EXPECT_TRUE(Bool(proxy["registered"]));
    std::string serverPath = c.serverExists ? BinaryPath("keltmpxx.dll") : kMovedServer;
    EXPECT_EQ(Text(proxy["server"]["path"]), serverPath);
    EXPECT_EQ(Bool(proxy["server"]["exists"]), c.serverExists);
    EXPECT_EQ(Text(proxy["server"]["fileVersion"]), c.serverExists ? KELTMPXX_VERSION_DOTTED : "");
    // Needed beside the line above, for which null and an empty string are the same. A file that
    // is not there must have a null version.
    EXPECT_EQ(proxy["server"]["fileVersion"].is_null(), !c.serverExists);
    EXPECT_EQ(Text(proxy["threadingModel"]), "both");
    // Of the faults in this table, the missing server file is the one that keeps the proxy's
    // object from being created.
    EXPECT_EQ(Bool(doc["create"]["failed"]), !c.serverExists);

    Json& library = diagnosis["typeLibrary"];
    EXPECT_EQ(Text(library["libid"]), GuidText(LIBID_KELDUVEXLib));
    EXPECT_TRUE(Bool(library["registered"]));
    EXPECT_EQ(Text(library["version"]), "1.0");
    // The fault touches the class's path alone. The type library keeps its own registration, so
    // its file is present in every case.
    EXPECT_EQ(Text(library["file"]["path"]), BinaryPath("keltmpxx.dll"));
    EXPECT_TRUE(Bool(library["file"]["exists"]));

    ASSERT_EQ(diagnosis["vendors"].size(), 2u);
    // Row 0 is intact in all cases and serves as the control; the flags of row 1 come from the
    // case.
    const struct {
        const char* library;
        const CLSID& clsid;
        bool libraryExists;
        bool registered;
        bool serverExists;
    } vendors[] = {{"keltmmxx.dll", CLSID_MakerViewHelper, true, true, true},
                   {"igfxtmm.dll", CLSID_IntelViewHelper, c.intelLibraryExists, c.intelRegistered,
                    c.intelServerExists}};
    for (size_t row = 0; row < 2; ++row) {
        SCOPED_TRACE(vendors[row].library);
        Json& vendor = diagnosis["vendors"][row];
        EXPECT_EQ(Number(vendor["row"]), row);
        EXPECT_EQ(Text(vendor["library"]), vendors[row].library);
        EXPECT_EQ(Text(vendor["systemLibrary"]["path"]), SystemDirectoryPath(vendors[row].library));
        EXPECT_EQ(Bool(vendor["systemLibrary"]["exists"]), vendors[row].libraryExists);
        EXPECT_TRUE(vendor["systemLibrary"]["fileVersion"].is_null()) << "the samples carry no version";
        Json& helper = vendor["class"];
        EXPECT_EQ(Text(helper["clsid"]), GuidText(vendors[row].clsid));
        EXPECT_EQ(Bool(helper["registered"]), vendors[row].registered);
        // Without a class key there is no server and no threading model to read, so both are null
        // and the remaining checks do not apply. That is why intelServerExists goes unused in the
        // case of the unregistered class.
        if (!vendors[row].registered) {
            EXPECT_TRUE(helper["server"].is_null());
            EXPECT_TRUE(helper["threadingModel"].is_null());
            continue;
        }
        EXPECT_EQ(Text(helper["server"]["path"]), SystemDirectoryPath(vendors[row].library));
        EXPECT_EQ(Bool(helper["server"]["exists"]), vendors[row].serverExists);
        EXPECT_EQ(Text(helper["threadingModel"]), "Both");
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ProbeDiagnosis, testing::ValuesIn(kDiagnosisCases),
                         [](const testing::TestParamInfo<DiagnosisCase>& info) { return info.param.label; });

// ---- Findings: each way a real installation breaks, made in the prefix's
// registry or files, and the real probe run on it.

std::string ReadWholeFile(const std::string& path) {
    // A file that cannot be opened gives an empty result, the same as an empty file. Binary mode
    // matters, since the text mode would alter the CR LF pairs of an image.
    std::string bytes;
    if (FILE* file = std::fopen(path.c_str(), "rb")) {
        char buffer[4096];
        for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, file)) > 0;) bytes.append(buffer, got);
        std::fclose(file);
    }
    return bytes;
}

// A file put in place for one case, in a folder made for it if there was none;
// both go with the object.
class PlacedFile {
public:
    // The parameter hides the member of the same name and has been moved from when the body runs,
    // so the body reads the member through this->.
    PlacedFile(std::string path, const std::string& bytes) : path(std::move(path)) {
        std::string folder = this->path.substr(0, this->path.find_last_of('\\'));
        // True only if this object created the folder. The call fails for a folder that exists,
        // and such a folder is then left alone at the end. One level is made, so the parent has to
        // exist.
        madeFolder = CreateDirectoryA(folder.c_str(), nullptr) != 0;
        FILE* file = std::fopen(this->path.c_str(), "wb");
        EXPECT_NE(file, nullptr) << "cannot write " << this->path;
        if (!file) return;
        EXPECT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), file), bytes.size());
        std::fclose(file);
    }
    // The file goes before the folder, because RemoveDirectory takes only an empty one. A file
    // still held open, for instance by a running probe, is reported here instead of staying behind
    // unnoticed.
    ~PlacedFile() {
        EXPECT_TRUE(DeleteFileA(path.c_str())) << "cannot remove " << path;
        if (madeFolder) RemoveDirectoryA(path.substr(0, path.find_last_of('\\')).c_str());
    }
    // A copy would delete the same file a second time, so the class forbids it and the arrangement
    // holds its objects through unique_ptr.
    PlacedFile(const PlacedFile&) = delete;
    PlacedFile& operator=(const PlacedFile&) = delete;

private:
    std::string path;
    bool madeFolder = false;
};

void DeleteRegistryValue(HKEY root, const std::string& path, const char* name) {
    // A null name means the key's default value. A value that is not there counts as a failure,
    // because the case would then not have arranged anything.
    ASSERT_EQ(RegDeleteKeyValueA(root, path.c_str(), name), ERROR_SUCCESS) << "cannot delete a value of " << path;
}

// What a case changed, put back in reverse order when it goes.
struct Arrangement {
    // Members are destroyed from the last to the first: placed files are deleted, then moved files
    // return, then registry trees are restored. The order matters where a case moves a DLL away
    // and places another at the same path, which must be free again before the original comes
    // back.
    std::vector<std::unique_ptr<SavedRegistryTree>> saved;
    std::vector<std::unique_ptr<FileMovedAway>> moved;
    std::vector<std::unique_ptr<PlacedFile>> placed;

    // Records a tree without changing it. It belongs before the first write to that key, and also
    // covers a key that the case is about to create.
    void Save(HKEY root, const std::string& path) { saved.push_back(std::make_unique<SavedRegistryTree>(root, path)); }
    // Saves and deletes in one step, in that order, so the tree can come back.
    void Remove(HKEY root, const std::string& path) {
        Save(root, path);
        DeleteRegistryTree(root, path);
    }
    void MoveAway(const std::string& path) { moved.push_back(std::make_unique<FileMovedAway>(path)); }
    void Place(const std::string& path, const std::string& bytes) {
        placed.push_back(std::make_unique<PlacedFile>(path, bytes));
    }
};

const std::string kInprocKey = kClassKey + "\\InprocServer32";
const std::string kIntelInprocKey = kIntelClassKey + "\\InprocServer32";
const std::string kVersionedProgId = "KelProxyDuvex.CloneViewHelper.1";
const std::string kIndependentProgId = "KelProxyDuvex.CloneViewHelper";
const std::string kTypeLibraryKey = "TypeLib\\" + GuidText(LIBID_KELDUVEXLib);
// Below the library's ID come the version, here 1.0, then the locale, here 0 for neutral, and
// below that an entry per platform: win32 or win64, whose default value is the path of the file.
const std::string kTypeLibraryEntries = kTypeLibraryKey + "\\1.0\\0";
// The same class under the current user's branch. It is reached through HKEY_CURRENT_USER, not
// through HKEY_CLASSES_ROOT.
const std::string kUserClassKey = "Software\\Classes\\" + kClassKey;
const char* const kMissingFile = "C:\\moved-away\\keltmpxx.dll";

// Writes without saving, so the caller has to save the class key beforehand.
void SetServer(const std::string& path) {
    SetRegistryText(HKEY_CLASSES_ROOT, kInprocKey, nullptr, path);
}

// Saves the whole class key and not just the subkey it writes to; restoring the parent brings
// InprocServer32 back with it.
void SetThreadingModel(Arrangement& a, const char* model) {
    a.Save(HKEY_CLASSES_ROOT, kClassKey);
    SetRegistryText(HKEY_CLASSES_ROOT, kInprocKey, "ThreadingModel", model);
}

// Registered to a copy in another folder; the type library follows it, so
// only the copy's own findings show.
void RegisterCopy(Arrangement& a, const std::string& path, const std::string& image) {
    // The file is put in place before the registry names it. The image decides the case: the same
    // release, an older or a newer one.
    a.Place(path, image);
    a.Save(HKEY_CLASSES_ROOT, kClassKey);
    a.Save(HKEY_CLASSES_ROOT, kTypeLibraryKey);
    SetServer(path);
    SetRegistryText(HKEY_CLASSES_ROOT, kTypeLibraryEntries + "\\win32", nullptr, path);
}

// An empty argument leaves that platform's entry as it is. With win64 given and win32 empty, the
// entry written by the registration stays beside the new one.
void SetTypeLibraryEntries(Arrangement& a, const std::string& win64, const std::string& win32) {
    a.Save(HKEY_CLASSES_ROOT, kTypeLibraryKey);
    if (!win64.empty()) SetRegistryText(HKEY_CLASSES_ROOT, kTypeLibraryEntries + "\\win64", nullptr, win64);
    if (!win32.empty()) SetRegistryText(HKEY_CLASSES_ROOT, kTypeLibraryEntries + "\\win32", nullptr, win32);
}

// Creates a second registration for the current user beside the machine's. Its threading model is
// valid, so the path is the one thing a case varies.
void RegisterPerUser(Arrangement& a, const std::string& server) {
    a.Save(HKEY_CURRENT_USER, kUserClassKey);
    SetRegistryText(HKEY_CURRENT_USER, kUserClassKey + "\\InprocServer32", nullptr, server);
    SetRegistryText(HKEY_CURRENT_USER, kUserClassKey + "\\InprocServer32", "ThreadingModel", "Both");
}

const std::string kMakerClassKey = "CLSID\\" + GuidText(CLSID_MakerViewHelper);
// The branch in which 32-bit programs find their machine-wide classes on 64-bit Windows. A 64-bit
// process sees it as an ordinary key under this name.
const std::string kClass32BitKey = "Software\\Classes\\Wow6432Node\\" + kClassKey;

// A value of any type, for the registrations written with the wrong one.
void SetRegistryValue(const std::string& path, const char* name, DWORD type, const std::wstring& text) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    std::vector<BYTE> bytes;
    // For a number the text is ignored and 1 is stored; what the cases need is the wrong type and
    // not a particular value.
    if (type == REG_DWORD) {
        DWORD number = 1;
        bytes.assign(reinterpret_cast<BYTE*>(&number), reinterpret_cast<BYTE*>(&number) + sizeof number);
    } else {
        // A multi-string ends with an extra null after the last string's own. For \"ab\" that
        // makes 4 characters or 8 bytes, against 3 characters or 6 bytes for a plain string, since
        // data.size() + 1 adds the final terminator in both cases.
        std::wstring data = text + (type == REG_MULTI_SZ ? std::wstring(1, L'\0') : std::wstring());
        bytes.assign(reinterpret_cast<const BYTE*>(data.c_str()),
                     reinterpret_cast<const BYTE*>(data.c_str() + data.size() + 1));
    }
    std::wstring wideName = name ? Widen(name) : std::wstring();
    // A null name writes the default value of the key, which is where COM keeps the server's path;
    // ThreadingModel is a named value beside it.
    EXPECT_EQ(RegSetValueExW(key, name ? wideName.c_str() : nullptr, 0, type, bytes.data(),
                             static_cast<DWORD>(bytes.size())),
              ERROR_SUCCESS);
    RegCloseKey(key);
}

// keltmpxx.dll with another file version in its version block.
std::string ReleaseImage(WORD major, WORD minor) {
    std::string image = ReadWholeFile(BinaryPath("keltmpxx.dll"));
    const char signature[] = "\xBD\x04\xEF\xFE";  // VS_FIXEDFILEINFO.dwSignature
    // The signature is searched as four bytes in their order in the file, low byte first. The
    // length is given so that the literal's own terminator is not part of the search.
    size_t at = image.find(std::string(signature, 4));
    EXPECT_NE(at, std::string::npos) << "no version block in keltmpxx.dll";
    // A version half is one 32-bit number with the major part on top, so the minor part comes
    // first in memory: 6 and 13 are stored as 0D 00 06 00, which reads as 0x0006000D.
    WORD ms[2] = {minor, major};
    // The file version's upper half lies 8 bytes in, after the signature and the structure's
    // version. Only these four bytes change; the lower half, the product version and the strings
    // stay.
    if (at != std::string::npos) image.replace(at + 8, 4, std::string(reinterpret_cast<const char*>(ms), 4));
    return image;
}

// A DLL whose headers say 32-bit: the loader of a 64-bit process refuses it as
// it refuses any 32-bit image, and that is all the probe reads of it.
std::string ThirtyTwoBitImage() {
    std::string image = ReadWholeFile(SystemDirectoryPath("version.dll"));
    IMAGE_DOS_HEADER dos;
    EXPECT_GT(image.size(), sizeof dos);
    // Copying the DOS header from a shorter file would read past its end, so the image is returned
    // as it is and the failed expectation tells why.
    if (image.size() <= sizeof dos) return image;
    std::memcpy(&dos, image.data(), sizeof dos);
    // The optional header follows the 4 bytes of the PE signature and the 20 of the file header.
    // With e_lfanew at 128, its magic number would lie at 152.
    size_t magic = static_cast<size_t>(dos.e_lfanew) + sizeof(DWORD) + sizeof(IMAGE_FILE_HEADER);
    EXPECT_LT(magic + 2, image.size());
    // 0x010B, low byte first, marks a 32-bit optional header, where a 64-bit image has 0x020B. The
    // rest of the file is left as it was.
    if (magic + 2 < image.size()) image.replace(magic, 2, std::string("\x0B\x01", 2));
    return image;
}

const char* const kOtherProbeFolder = "C:\\probe-elsewhere";

using FindingIds = std::vector<std::pair<std::string, std::string>>;  // severity, id

struct FindingCase {
    // Names the test and is also the key by which kFindingTextCases finds its case, so a renamed
    // label has to be renamed there too.
    const char* label;
    // Brings about the fault and records in the arrangement how to undo it. It runs before the
    // probe's first start and never again after the fixes.
    void (*arrange)(Arrangement&);
    int exitStatus;
    FindingIds findings;
    const char* explainedBy;  // the finding a failed call's line names, if a call fails
    // For a report whose fixes are commands: what the probe finds once they
    // have run (none: a healthy machine). None for a report whose every fix
    // is a step for a person.
    std::optional<FindingIds> afterFix;
    // Differs from success in the one case whose fix removes the leftovers of an uninstall, after
    // which the class is properly absent.
    int exitAfterFix = ExitAllWell;
    // The probe run from a folder of its own (with whatever the arrangement
    // puts there) instead of beside the build's keltmpxx.dll.
    bool probeElsewhere = false;
};

// An empty list, not the absence of one. In afterFix it says that the fix commands run and leave
// no finding, while nullopt says that the report has no commands to run.
const FindingIds kHealthy;

// Every finding a machine can have, each made the way it happens on a real one.
const FindingCase kFindingCases[] = {
    {"Healthy", [](Arrangement&) {}, ExitAllWell, {}, nullptr, std::nullopt},
    // Run from another folder that holds the same release, as from the
    // unpacked release folder next to an installed copy.
    {"HealthyWithTheProbeInAFolderOfTheSameRelease",
     [](Arrangement& a) {
         // The probe and the DLL are both copied, so the probe finds its own release beside it
         // although the registered server is the build's copy elsewhere.
         a.Place(std::string(kOtherProbeFolder) + "\\viewhelper-probe.exe",
                 ReadWholeFile(BinaryPath("viewhelper-probe.exe")));
         a.Place(std::string(kOtherProbeFolder) + "\\keltmpxx.dll", ReadWholeFile(BinaryPath("keltmpxx.dll")));
     },
     ExitAllWell,
     {},
     nullptr,
     std::nullopt,
     ExitAllWell,
     true},
    // The class.
    {"ClassNotRegistered",
     [](Arrangement& a) { a.Remove(HKEY_CLASSES_ROOT, kClassKey); },
     ExitClassNotRegistered,
     {{"error", "class.notRegistered"}},
     nullptr,
     kHealthy},
    // What a 32-bit regsvr32 writes.
    {"ClassRegisteredOnlyInThe32BitView",
     [](Arrangement& a) {
         // The class vanishes from the view that a 64-bit probe uses and is then written to the
         // 32-bit branch. That branch is saved first, so the key made here disappears with the
         // case.
         a.Remove(HKEY_CLASSES_ROOT, kClassKey);
         a.Save(HKEY_LOCAL_MACHINE, kClass32BitKey);
         SetRegistryText(HKEY_LOCAL_MACHINE, kClass32BitKey + "\\InprocServer32", nullptr,
                         "C:\\windows\\syswow64\\keltmpxx.dll");
     },
     ExitClassNotRegistered,
     {{"error", "class.registered32BitOnly"}},
     nullptr,
     kHealthy},
    {"ClassKeyWithoutInprocServer32",
     [](Arrangement& a) {
         a.Save(HKEY_CLASSES_ROOT, kClassKey);
         // The class key itself stays and lacks only the subkey with the server, which sets this
         // case apart from a class that is not registered at all.
         DeleteRegistryTree(HKEY_CLASSES_ROOT, kInprocKey);
     },
     ExitClassNotRegistered,
     {{"error", "class.incomplete"}},
     nullptr,
     kHealthy},
    {"InprocServer32WithoutPath",
     [](Arrangement& a) {
         a.Save(HKEY_CLASSES_ROOT, kClassKey);
         // Deletes just the default value. The subkey and its ThreadingModel remain, but no server
         // is named.
         DeleteRegistryValue(HKEY_CLASSES_ROOT, kInprocKey, nullptr);
     },
     ExitClassNotRegistered,
     {{"error", "class.incomplete"}},
     nullptr,
     kHealthy},
    {"InprocServer32WithAnEmptyPath",
     [](Arrangement& a) {
         a.Save(HKEY_CLASSES_ROOT, kClassKey);
         // Here the value exists and is empty. The creation fails in another way than with the
         // value gone: the exit status is 1 and not 2.
         SetServer("");
     },
     ExitCallFailed,
     {{"error", "class.incomplete"}},
     "class.incomplete",
     kHealthy},
    {"ServerFileMissing",
     [](Arrangement& a) {
         a.Save(HKEY_CLASSES_ROOT, kClassKey);
         SetServer(kMissingFile);
     },
     ExitCallFailed,
     {{"error", "class.serverMissing"}},
     "class.serverMissing",
     kHealthy},
    // An uninstall that deleted the file before unregistering it, with no
    // copy of keltmpxx.dll anywhere the probe knows: removing what is left is
    // the fix, and the machine is then one without the class.
    {"UninstallLeftOverTheRegistration",
     [](Arrangement& a) {
         a.Place(std::string(kOtherProbeFolder) + "\\viewhelper-probe.exe",
                 ReadWholeFile(BinaryPath("viewhelper-probe.exe")));
         a.Save(HKEY_CLASSES_ROOT, kClassKey);
         a.Save(HKEY_CLASSES_ROOT, kTypeLibraryKey);
         // Class and type library are both pointed at a path in the system directory where the
         // file no longer is, and the probe runs from a folder without a DLL, so it knows no copy
         // to register.
         SetServer(SystemDirectoryPath("keltmpxx.dll"));
         SetRegistryText(HKEY_CLASSES_ROOT, kTypeLibraryEntries + "\\win32", nullptr,
                         SystemDirectoryPath("keltmpxx.dll"));
     },
     ExitCallFailed,
     {{"error", "class.serverMissing"}},
     "class.serverMissing",
     FindingIds{{"error", "class.notRegistered"}},
     ExitClassNotRegistered,
     true},
    // A REG_SZ that holds a variable: COM does not expand it, though the file
    // the expanded path names is there.
    {"ServerPathWithAnUnexpandedVariable",
     [](Arrangement& a) {
         // The file is really there under the expanded path, so the failure can be put down to the
         // variable that is not expanded and not to a missing file.
         a.Place("C:\\windows\\keltmpxx-copy\\keltmpxx.dll", ReadWholeFile(BinaryPath("keltmpxx.dll")));
         a.Save(HKEY_CLASSES_ROOT, kClassKey);
         SetServer("%SystemRoot%\\keltmpxx-copy\\keltmpxx.dll");
     },
     ExitCallFailed,
     {{"error", "class.serverValueType"}},
     "class.serverValueType",
     kHealthy},
    {"ServerPathAsMultiString",
     [](Arrangement& a) {
         a.Save(HKEY_CLASSES_ROOT, kClassKey);
         // The multi-string holds the right path as its one string. The class still loads, so the
         // wrong type is worth a warning and not an error.
         SetRegistryValue(kInprocKey, nullptr, REG_MULTI_SZ, Widen(BinaryPath("keltmpxx.dll")));
     },
     ExitAllWell,
     {{"warning", "class.serverValueType"}},
     nullptr,
     kHealthy},
    {"ServerPathInQuotes",
     [](Arrangement& a) {
         a.Save(HKEY_CLASSES_ROOT, kClassKey);
         SetServer("\"" + BinaryPath("keltmpxx.dll") + "\"");
     },
     ExitAllWell,
     {{"warning", "class.serverPathForm"}},
     nullptr,
     kHealthy},
    {"ServerPathWithATrailingBlank",
     [](Arrangement& a) {
         a.Save(HKEY_CLASSES_ROOT, kClassKey);
         SetServer(BinaryPath("keltmpxx.dll") + " ");
     },
     ExitAllWell,
     {{"warning", "class.serverPathForm"}},
     nullptr,
     kHealthy},
    {"ServerPathWithForwardSlashes",
     [](Arrangement& a) {
         a.Save(HKEY_CLASSES_ROOT, kClassKey);
         std::string path = BinaryPath("keltmpxx.dll");
         // Changes every separator in the path. The file opens all the same, so the calls succeed
         // and the form of the path is merely warned about.
         std::replace(path.begin(), path.end(), '\\', '/');
         SetServer(path);
     },
     ExitAllWell,
     {{"warning", "class.serverPathForm"}},
     nullptr,
     kHealthy},
    // The vendor's own library registered for the proxy's class.
    {"ClassRegisteredToTheVendorLibrary",
     [](Arrangement& a) {
         a.Save(HKEY_CLASSES_ROOT, kClassKey);
         // The file exists and is a working COM server, but not for this class, so the creation
         // fails although neither a file nor a key is missing.
         SetServer(SystemDirectoryPath("keltmmxx.dll"));
     },
     ExitCallFailed,
     {{"error", "class.serverNotProxy"}},
     "class.serverNotProxy",
     kHealthy},
    {"ServedByAnOlderCopyElsewhere",
     [](Arrangement& a) { RegisterCopy(a, "C:\\older\\keltmpxx.dll", ReleaseImage(6, 13)); },
     ExitInstallationFault,
     {{"error", "class.serverVersionDiffers"}},
     nullptr,
     kHealthy},
    // A probe older than the installed release: no downgrade.
    {"ServedByANewerRelease",
     [](Arrangement& a) { RegisterCopy(a, "C:\\newer\\keltmpxx.dll", ReleaseImage(6, 99)); },
     ExitAllWell,
     {{"warning", "class.serverNewer"}},
     nullptr,
     std::nullopt},
    {"CopyBesideProbeIsNotTheServer",
     [](Arrangement& a) { RegisterCopy(a, "C:\\elsewhere\\keltmpxx.dll", ReadWholeFile(BinaryPath("keltmpxx.dll"))); },
     ExitAllWell,
     {},
     nullptr,
     std::nullopt},
    {"ThreadingModelApartment",
     [](Arrangement& a) { SetThreadingModel(a, "Apartment"); },
     ExitCallFailed,
     {{"error", "class.threadingModel"}},
     "class.threadingModel",
     kHealthy},
    {"ThreadingModelFree",
     [](Arrangement& a) { SetThreadingModel(a, "Free"); },
     ExitInstallationFault,
     {{"error", "class.threadingModel"}},
     nullptr,
     kHealthy},
    {"ThreadingModelMissing",
     [](Arrangement& a) {
         a.Save(HKEY_CLASSES_ROOT, kClassKey);
         // Removes the value by name and leaves the server's path alone. COM then treats the class
         // as one for the main single-threaded apartment.
         DeleteRegistryValue(HKEY_CLASSES_ROOT, kInprocKey, "ThreadingModel");
     },
     ExitCallFailed,
     {{"error", "class.threadingModel"}},
     "class.threadingModel",
     kHealthy},
    {"ThreadingModelAsExpandString",
     [](Arrangement& a) {
         a.Save(HKEY_CLASSES_ROOT, kClassKey);
         // The text is a valid model and only the registry type is wrong, which separates this
         // finding from that of a wrong model.
         SetRegistryValue(kInprocKey, "ThreadingModel", REG_EXPAND_SZ, L"Both");
     },
     ExitCallFailed,
     {{"error", "class.threadingModelType"}},
     "class.threadingModelType",
     kHealthy},
    {"ThreadingModelAsNumber",
     [](Arrangement& a) {
         a.Save(HKEY_CLASSES_ROOT, kClassKey);
         SetRegistryValue(kInprocKey, "ThreadingModel", REG_DWORD, L"");
     },
     ExitCallFailed,
     {{"error", "class.threadingModelType"}},
     "class.threadingModelType",
     kHealthy},
    {"ThreadingModelBothInCapitals",
     [](Arrangement& a) { SetThreadingModel(a, "BOTH"); },
     ExitAllWell,
     {},
     nullptr,
     std::nullopt},
    // Another class answers for the proxy, even with its server file gone. (The
    // build's own keltmpxx.dll stays: moving it under another letter case would
    // rename it on the host, whose file names are case-sensitive.)
    {"TreatAs",
     [](Arrangement& a) {
         a.Save(HKEY_CLASSES_ROOT, kClassKey);
         // Two faults at once: creation is redirected to the helper's class, so the calls succeed
         // although the proxy's own server path leads nowhere. Both are reported, and neither is
         // named as the reason of a failed call.
         SetRegistryText(HKEY_CLASSES_ROOT, kClassKey + "\\TreatAs", nullptr, GuidText(CLSID_MakerViewHelper));
         SetServer(kMissingFile);
     },
     ExitInstallationFault,
     {{"error", "class.treatAs"}, {"error", "class.serverMissing"}},
     nullptr,
     kHealthy},
    {"AutoTreatAs",
     [](Arrangement& a) {
         a.Save(HKEY_CLASSES_ROOT, kClassKey);
         SetRegistryText(HKEY_CLASSES_ROOT, kClassKey + "\\AutoTreatAs", nullptr, GuidText(CLSID_MakerViewHelper));
     },
     ExitAllWell,
     {{"warning", "class.autoTreatAs"}},
     nullptr,
     kHealthy},
    // The verdict weighs every finding, not the first: a warning comes first
    // here (the class's), the error after it (a ProgID's).
    {"WarningFirstThenAnError",
     [](Arrangement& a) {
         a.Save(HKEY_CLASSES_ROOT, kClassKey);
         SetRegistryText(HKEY_CLASSES_ROOT, kClassKey + "\\AutoTreatAs", nullptr, GuidText(CLSID_MakerViewHelper));
         // Removes the version-independent ProgID after the other key was written. The order of
         // these steps is free; it is the order in the report that puts the warning first.
         a.Remove(HKEY_CLASSES_ROOT, kIndependentProgId);
     },
     ExitInstallationFault,
     {{"warning", "class.autoTreatAs"}, {"error", "progId.missing"}},
     nullptr,
     kHealthy},
    {"AlsoRegisteredPerUserToTheSameFile",
     [](Arrangement& a) { RegisterPerUser(a, BinaryPath("keltmpxx.dll")); },
     ExitAllWell,
     {{"warning", "class.perUserRegistration"}},
     nullptr,
     kHealthy},
    {"PerUserRegistrationOfAnotherFile",
     [](Arrangement& a) { RegisterPerUser(a, "C:\\other\\keltmpxx.dll"); },
     ExitInstallationFault,
     {{"error", "class.perUserShadowsMachine"}},
     nullptr,
     kHealthy},
    // Wine's HKCR does not merge HKCU\Software\Classes: the class is not found.
    {"RegisteredPerUserOnly",
     [](Arrangement& a) {
         // The per-user key is written before the machine's class is removed; they lie in
         // different branches, and each is saved by the helper that changes it.
         RegisterPerUser(a, BinaryPath("keltmpxx.dll"));
         a.Remove(HKEY_CLASSES_ROOT, kClassKey);
     },
     ExitClassNotRegistered,
     {{"error", "class.notRegistered"}, {"warning", "class.perUserRegistration"}},
     nullptr,
     kHealthy},
    // The ProgIDs.
    {"VersionIndependentProgIdMissing",
     [](Arrangement& a) { a.Remove(HKEY_CLASSES_ROOT, kIndependentProgId); },
     ExitInstallationFault,
     {{"error", "progId.missing"}},
     nullptr,
     kHealthy},
    {"BothProgIdsMissing",
     [](Arrangement& a) {
         for (const std::string& progId : {kVersionedProgId, kIndependentProgId}) {
             a.Remove(HKEY_CLASSES_ROOT, progId);
         }
     },
     ExitInstallationFault,
     {{"error", "progId.missing"}, {"error", "progId.versionedMissing"}},
     nullptr,
     kHealthy},
    // What a regsvr32 /u killed halfway leaves: a host naming the versioned
    // ProgID fails.
    {"VersionIndependentProgIdWithoutTheVersioned",
     [](Arrangement& a) { a.Remove(HKEY_CLASSES_ROOT, kVersionedProgId); },
     ExitInstallationFault,
     {{"error", "progId.versionedMissing"}},
     nullptr,
     kHealthy},
    {"ProgIdNamesAnotherClass",
     [](Arrangement& a) {
         a.Save(HKEY_CLASSES_ROOT, kIndependentProgId);
         SetRegistryText(HKEY_CLASSES_ROOT, kIndependentProgId + "\\CLSID", nullptr, GuidText(CLSID_MakerViewHelper));
     },
     ExitInstallationFault,
     {{"error", "progId.wrongClass"}},
     nullptr,
     kHealthy},
    {"ProgIdWithoutItsClsidKey",
     [](Arrangement& a) {
         a.Save(HKEY_CLASSES_ROOT, kVersionedProgId);
         // The ProgID's own key stays and leads to no class, which is a different finding from a
         // ProgID that is missing.
         DeleteRegistryTree(HKEY_CLASSES_ROOT, kVersionedProgId + "\\CLSID");
     },
     ExitInstallationFault,
     {{"error", "progId.noClsid"}},
     nullptr,
     kHealthy},
    {"ProgIdClsidWithATrailingBlank",
     [](Arrangement& a) {
         a.Save(HKEY_CLASSES_ROOT, kIndependentProgId);
         SetRegistryText(HKEY_CLASSES_ROOT, kIndependentProgId + "\\CLSID", nullptr, GuidText(CLSID_ViewHelper) + " ");
     },
     ExitInstallationFault,
     {{"error", "progId.clsidMalformed"}},
     nullptr,
     kHealthy},
    {"CurVerNamesAMissingProgId",
     [](Arrangement& a) {
         a.Save(HKEY_CLASSES_ROOT, kIndependentProgId);
         // Names a version that was never registered. The ProgID still resolves through its own
         // CLSID key, hence a warning.
         SetRegistryText(HKEY_CLASSES_ROOT, kIndependentProgId + "\\CurVer", nullptr,
                         "KelProxyDuvex.CloneViewHelper.2");
     },
     ExitAllWell,
     {{"warning", "progId.curVerMissing"}},
     nullptr,
     kHealthy},
    // The type library.
    {"TypeLibraryNotRegistered",
     [](Arrangement& a) { a.Remove(HKEY_CLASSES_ROOT, kTypeLibraryKey); },
     ExitInstallationFault,
     {{"error", "typeLibrary.notRegistered"}},
     nullptr,
     kHealthy},
    // A version key left by another release sorts first; hosts load 1.0.
    {"StaleTypeLibraryVersionBesideTheRegisteredOne",
     [](Arrangement& a) {
         a.Save(HKEY_CLASSES_ROOT, kTypeLibraryKey);
         SetRegistryText(HKEY_CLASSES_ROOT, kTypeLibraryKey + "\\0.9\\0\\win32", nullptr, kMissingFile);
     },
     ExitAllWell,
     {},
     nullptr,
     std::nullopt},
    {"TypeLibraryFileMissing",
     [](Arrangement& a) { SetTypeLibraryEntries(a, "", kMissingFile); },
     ExitInstallationFault,
     {{"error", "typeLibrary.fileMissing"}},
     nullptr,
     kHealthy},
    {"TypeLibraryInAnotherFile",
     [](Arrangement& a) { SetTypeLibraryEntries(a, "", BinaryPath("keltmmxx.dll")); },
     ExitInstallationFault,
     {{"error", "typeLibrary.notClassServer"}},
     nullptr,
     kHealthy},
    // Registering writes win32 only: the stale win64 entry outlives it.
    {"TypeLibraryStaleWin64EntryHidesWin32",
     [](Arrangement& a) { SetTypeLibraryEntries(a, kMissingFile, ""); },
     ExitInstallationFault,
     {{"error", "typeLibrary.staleWin64"}},
     nullptr,
     kHealthy},
    {"TypeLibraryStaleWin64AndWin32Entries",
     [](Arrangement& a) { SetTypeLibraryEntries(a, kMissingFile, BinaryPath("keltmmxx.dll")); },
     ExitInstallationFault,
     {{"error", "typeLibrary.staleWin64"}},
     nullptr,
     kHealthy},
    {"TypeLibraryWin32EntryWrong",
     [](Arrangement& a) { SetTypeLibraryEntries(a, BinaryPath("keltmpxx.dll"), kMissingFile); },
     ExitAllWell,
     {{"warning", "typeLibrary.platformEntryWrong"}},
     nullptr,
     kHealthy},
    // The vendor rows: Wine's one adapter goes to row 0; row 1 serves no
    // present device and is checked all the same.
    {"RowZeroLibraryMissing",
     [](Arrangement& a) { a.MoveAway(SystemDirectoryPath("keltmmxx.dll")); },
     ExitCallFailed,
     {{"error", "vendor.libraryMissing"}},
     "vendor.libraryMissing",
     std::nullopt},
    {"IntelLibraryMissing",
     [](Arrangement& a) { a.MoveAway(SystemDirectoryPath("igfxtmm.dll")); },
     ExitInstallationFault,
     {{"error", "vendor.libraryMissing"}},
     nullptr,
     std::nullopt},
    {"IntelLibraryWithoutHelperExports",
     [](Arrangement& a) {
         a.MoveAway(SystemDirectoryPath("igfxtmm.dll"));
         a.Place(SystemDirectoryPath("igfxtmm.dll"), ReadWholeFile(SystemDirectoryPath("version.dll")));
     },
     ExitInstallationFault,
     {{"error", "vendor.exportsMissing"}},
     nullptr,
     std::nullopt},
    {"IntelLibraryA32BitImage",
     [](Arrangement& a) {
         a.MoveAway(SystemDirectoryPath("igfxtmm.dll"));
         a.Place(SystemDirectoryPath("igfxtmm.dll"), ThirtyTwoBitImage());
     },
     ExitInstallationFault,
     {{"error", "vendor.libraryNot64Bit"}},
     nullptr,
     std::nullopt},
    {"IntelLibraryAnEmptyFile",
     [](Arrangement& a) {
         a.MoveAway(SystemDirectoryPath("igfxtmm.dll"));
         // Zero bytes: there is no header to read, and the probe reports it with the same finding
         // as an image of the wrong kind.
         a.Place(SystemDirectoryPath("igfxtmm.dll"), "");
     },
     ExitInstallationFault,
     {{"error", "vendor.libraryNot64Bit"}},
     nullptr,
     std::nullopt},
    // A library of the right name with the four exports that serves no
    // helper class (here the proxy itself under the vendor's name).
    {"RowZeroLibraryServesNoClass",
     [](Arrangement& a) {
         a.MoveAway(SystemDirectoryPath("keltmmxx.dll"));
         // The proxy's DLL exports what a COM server must, so the export check is passed, and the
         // fault shows only when the library is asked for the helper's class.
         a.Place(SystemDirectoryPath("keltmmxx.dll"), ReadWholeFile(BinaryPath("keltmpxx.dll")));
     },
     ExitCallFailed,
     {{"error", "vendor.servesNoClass"}},
     "vendor.servesNoClass",
     std::nullopt},
    {"RowZeroHelperApartmentThreaded",
     [](Arrangement& a) {
         a.Save(HKEY_CLASSES_ROOT, kMakerClassKey);
         SetRegistryText(HKEY_CLASSES_ROOT, kMakerClassKey + "\\InprocServer32", "ThreadingModel", "Apartment");
     },
     ExitCallFailed,
     {{"error", "vendor.threadingModel"}},
     "vendor.threadingModel",
     kHealthy},
    {"IntelClassUnregistered",
     [](Arrangement& a) { a.Remove(HKEY_CLASSES_ROOT, kIntelClassKey); },
     ExitInstallationFault,
     {{"error", "vendor.classNotRegistered"}},
     nullptr,
     kHealthy},
    {"IntelClassOutsideSystemDirectory",
     [](Arrangement& a) {
         a.Save(HKEY_CLASSES_ROOT, kIntelClassKey);
         // The sample DLL beside the tests is the same library and would work. The finding is
         // about the place, since the proxy loads vendor libraries from the system directory.
         SetRegistryText(HKEY_CLASSES_ROOT, kIntelInprocKey, nullptr, BinaryPath("igfxtmm.dll"));
     },
     ExitInstallationFault,
     {{"error", "vendor.classOutsideSystemDirectory"}},
     nullptr,
     kHealthy},
    {"IntelClassTreatAs",
     [](Arrangement& a) {
         a.Save(HKEY_CLASSES_ROOT, kIntelClassKey);
         SetRegistryText(HKEY_CLASSES_ROOT, kIntelClassKey + "\\TreatAs", nullptr, GuidText(CLSID_MakerViewHelper));
     },
     ExitInstallationFault,
     {{"error", "vendor.classTreatAs"}},
     nullptr,
     kHealthy},
};

void PrintTo(const FindingCase& c, std::ostream* os) {
    *os << c.label;
}

// Every key the probe reads, machine-wide and per user, as text.
std::string RegistrySnapshot() {
    // Covers the machine's keys one by one and the user's classes as a whole, so a key the probe
    // might create for the user is noticed even under another name.
    std::string dump;
    for (const std::string& key : {kClassKey, kIntelClassKey, "CLSID\\" + GuidText(CLSID_MakerViewHelper),
                                   kVersionedProgId, kIndependentProgId, kTypeLibraryKey}) {
        dump += key + ":\n" + DumpRegistryTree(HKEY_LOCAL_MACHINE, "Software\\Classes\\" + key);
    }
    return dump + "HKCU:\n" + DumpRegistryTree(HKEY_CURRENT_USER, "Software\\Classes");
}

// "  error    class.serverMissing: ..." -> {"error", "class.serverMissing"}
std::vector<std::pair<std::string, std::string>> FindingLines(const std::vector<std::string>& lines) {
    std::vector<std::pair<std::string, std::string>> found;
    for (const std::string& line : lines) {
        for (const char* severity : {"error", "warning"}) {
            // Pads the severity to nine characters after two blanks, so both leads are 11 long:
            // error gets 4 blanks and warning gets 2. The evidence and fix lines are indented
            // further and do not match.
            std::string lead = std::string("  ") + severity + std::string(9 - std::strlen(severity), ' ');
            if (line.compare(0, lead.size(), lead) != 0) continue;
            // The search starts behind the lead and ends the ID at the first colon followed by a
            // blank. IDs contain dots but no such pair.
            size_t colon = line.find(": ", lead.size());
            if (colon != std::string::npos) found.emplace_back(severity, line.substr(lead.size(), colon - lead.size()));
        }
    }
    // Sorted, as the expected findings are, so the cases need not follow the order in which the
    // report lists them.
    std::sort(found.begin(), found.end());
    return found;
}

// The Result line's verdict for a run that ended with exitStatus.
std::string VerdictPrefix(int exitStatus) {
    switch (exitStatus) {
    case ExitAllWell:
        return "Result: healthy: every call succeeded and no finding is an error (";
    case ExitClassNotRegistered:
        return "Result: not healthy: the class is not registered (";
    case ExitInstallationFault:
        return "Result: not healthy: every call succeeded, but the installation is broken (";
    // Covers the failed calls. The number of calls differs from case to case, so just the start is
    // fixed here, and CheckProbeRun looks for the word failed separately.
    default:
        return "Result: not healthy: ";
    }
}

// Builds the end of the verdict with its closing parenthesis; the opening one belongs to the
// prefix. One error and two warnings give \"1 error finding, 2 warnings)\", and 0 takes the
// plural.
std::string FindingCounts(const std::vector<std::pair<std::string, std::string>>& findings) {
    long errors = std::count_if(findings.begin(), findings.end(), [](const auto& f) { return f.first == "error"; });
    long warnings = static_cast<long>(findings.size()) - errors;
    return std::to_string(errors) + (errors == 1 ? " error finding, " : " error findings, ") +
           std::to_string(warnings) + (warnings == 1 ? " warning)" : " warnings)");
}

// Every key a fix may write or remove, put back after the case whatever the
// fix did.
std::vector<std::unique_ptr<SavedRegistryTree>> SaveWhatFixesTouch() {
    // Fix commands such as regsvr32 write to keys that the case itself never touched, and the
    // arrangement knows nothing of those. Hence all of them are saved up front, in all three
    // branches.
    std::vector<std::unique_ptr<SavedRegistryTree>> saved;
    for (const std::string& key :
         {kClassKey, kIntelClassKey, kMakerClassKey, kVersionedProgId, kIndependentProgId, kTypeLibraryKey}) {
        saved.push_back(std::make_unique<SavedRegistryTree>(HKEY_CLASSES_ROOT, key));
    }
    saved.push_back(std::make_unique<SavedRegistryTree>(HKEY_LOCAL_MACHINE, kClass32BitKey));
    saved.push_back(std::make_unique<SavedRegistryTree>(HKEY_CURRENT_USER, kUserClassKey));
    return saved;
}

// The checks common to the run on the broken machine and the run after the fix. The findings come
// by value because they are sorted here.
void CheckProbeRun(const ProcessResult& probe, int exitStatus, FindingIds expected, const char* explainedBy) {
    EXPECT_EQ(probe.exitCode, static_cast<DWORD>(exitStatus)) << probe.out << probe.err;
    std::vector<std::string> lines = Lines(probe.out);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(FindingLines(lines), expected) << probe.out;
    // An empty list of findings could also mean that their lines were not recognized, so the
    // report must say outright that there are none.
    if (expected.empty()) {
        EXPECT_NE(std::find(lines.begin(), lines.end(), "Findings: none"), lines.end()) << probe.out;
    }
    // The verdict is read with back(), which needs at least one line, so an empty report ends the
    // check here.
    if (lines.empty()) {
        ADD_FAILURE() << "the probe said nothing";
        return;
    }
    const std::string& verdict = lines.back();
    std::string prefix = VerdictPrefix(exitStatus);
    EXPECT_EQ(verdict.compare(0, prefix.size(), prefix), 0) << verdict;
    std::string counts = FindingCounts(expected);
    // The length is compared first, because the subtraction would wrap around for a verdict
    // shorter than the counts.
    EXPECT_TRUE(verdict.size() >= counts.size() &&
                verdict.compare(verdict.size() - counts.size(), counts.size(), counts) == 0)
        << verdict << " does not end in " << counts;
    if (exitStatus == ExitCallFailed) {
        EXPECT_NE(verdict.find(" failed ("), std::string::npos) << verdict;
    }
    // With no explanation expected, the bare phrase is searched, so an explanation by any finding
    // fails the check; otherwise the finding's ID must follow it.
    bool explained = probe.out.find(std::string("explained by finding ") + (explainedBy ? explainedBy : "")) !=
                     std::string::npos;
    EXPECT_EQ(explained, explainedBy != nullptr) << probe.out;
}

// The commands of the report's fixes, each once, in the report's order.
std::vector<std::string> FixCommands(const ProcessResult& json) {
    std::vector<std::string> commands;
    Json doc = ParseOrFail(json.out);
    for (Json& finding : doc["findings"]) {
        for (Json& command : finding["fixCommands"]) {
            // Several findings can share one command, for instance the same regsvr32 line. It is
            // run once, and the plain search keeps the order in which the commands first appeared.
            if (std::find(commands.begin(), commands.end(), Text(command)) == commands.end()) {
                commands.push_back(Text(command));
            }
        }
    }
    return commands;
}

class ProbeFindings : public ProbeTest, public testing::WithParamInterface<FindingCase> {};

// The fault is named, with its severity and the verdict; and where the fixes
// are commands, running them on the same machine mends it: the probe run
// again finds what the case says (nothing, for all but an uninstall).
TEST_P(ProbeFindings, NamesTheFaultAndItsFixMendsIt) {
    const FindingCase& c = GetParam();
    // Declared before the arrangement and therefore destroyed after it: the case is undone first,
    // and then every key a fix may have touched returns to its state from before the case.
    std::vector<std::unique_ptr<SavedRegistryTree>> restored = SaveWhatFixesTouch();
    Arrangement arrangement;
    c.arrange(arrangement);
    // A fatal assertion inside a helper only leaves that helper. Asking here keeps the probe from
    // being judged on a machine that was arranged halfway.
    ASSERT_FALSE(HasFailure()) << "the case could not be arranged";
    std::string before = RegistrySnapshot();
    std::string probePath = c.probeElsewhere ? std::string(kOtherProbeFolder) + "\\viewhelper-probe.exe"
                                             : BinaryPath("viewhelper-probe.exe");

    ProcessResult probe = RunProgram(probePath, {});
    ASSERT_TRUE(probe.started);
    EXPECT_EQ(RegistrySnapshot(), before) << "the probe only reads";
    CheckProbeRun(probe, c.exitStatus, c.findings, c.explainedBy);

    // A second run in the other format, since the commands are read from the JSON report. The
    // probe only reads, so both runs see the same machine.
    ProcessResult json = RunProgram(probePath, {"--json"});
    ASSERT_TRUE(json.started);
    std::vector<std::string> commands = FixCommands(json);
    // Checks the table against the report in both directions: a case without a result after the
    // fix must offer no command, and a case with one must offer at least one.
    if (!c.afterFix) {
        EXPECT_TRUE(commands.empty()) << "a fix is a command here, so the case should run it:\n" << json.out;
        return;
    }
    ASSERT_FALSE(commands.empty()) << "no fix is a command:\n" << probe.out;
    for (const std::string& command : commands) {
        // Run exactly as printed, in the report's order, so the quoting and the paths are tested
        // along with the effect. Each command must end with 0 before the next is tried.
        ProcessResult fix = RunCapturingOutput(command);
        ASSERT_TRUE(fix.started) << command;
        EXPECT_EQ(fix.exitCode, 0u) << command << "\n" << fix.out << fix.err;
    }
    ProcessResult again = RunProgram(probePath, {});
    ASSERT_TRUE(again.started);
    SCOPED_TRACE("after the fix");
    // No explanation is expected after the fix, even for the uninstall: the class is then absent,
    // which is a finding of its own and not a failed call.
    CheckProbeRun(again, c.exitAfterFix, *c.afterFix, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Cases, ProbeFindings, testing::ValuesIn(kFindingCases),
                         [](const testing::TestParamInfo<FindingCase>& info) { return info.param.label; });

// What a finding's lines say where text misled before: the value exactly as
// stored, quoted, beside the path the loader takes; the path the fix knows;
// one spelling where it knows none.
struct FindingTextCase {
    const char* label;  // a case of kFindingCases, arranged as there
    // Whole lines, each of which must stand somewhere in the report; their order is not checked.
    std::vector<std::string> lines;
};

const FindingTextCase kFindingTextCases[] = {
    {"ServerPathWithATrailingBlank",
     {"           evidence: HKCR\\" + kInprocKey + " default value = \"" + BinaryPath("keltmpxx.dll") + " \" (REG_SZ)",
      "           evidence: the loader opens \"" + BinaryPath("keltmpxx.dll") + "\" (file present, version " +
          KELTMPXX_VERSION_DOTTED ")"}},
    {"ServerPathWithAnUnexpandedVariable",
     {"           evidence: expanded, the path names \"C:\\windows\\keltmpxx-copy\\keltmpxx.dll\" (file present, "
      "version " KELTMPXX_VERSION_DOTTED ")",
      "           fix:      regsvr32 \"" + BinaryPath("keltmpxx.dll") + "\""}},
    {"InprocServer32WithAnEmptyPath",
     {"           evidence: HKCR\\" + kInprocKey + " default value = \"\" (REG_SZ), an empty path"}},
    {"ClassRegisteredOnlyInThe32BitView",
     {"           fix:      \"" + SystemDirectoryPath("regsvr32.exe") + "\" \"" + BinaryPath("keltmpxx.dll") + "\""}},
    // Run from a folder without keltmpxx.dll: the probe knows no copy.
    {"ClassNotRegisteredSeenFromAFolderWithoutTheDll",
     {"           fix:      regsvr32 \"<folder>\\keltmpxx.dll\", <folder> being where "
      "keltmpxx.dll " KELTMPXX_VERSION_DOTTED
      " is to stay (the probe knows no copy of it on this machine: neither the registered "
      "file nor one beside the probe is this release)"}},
};

void PrintTo(const FindingTextCase& c, std::ostream* os) {
    *os << c.label;
}

class ProbeFindingText : public ProbeTest, public testing::WithParamInterface<FindingTextCase> {};

TEST_P(ProbeFindingText, ShowsTheValueAsStoredAndTheFixWithThePathItKnows) {
    const FindingTextCase& c = GetParam();
    std::vector<std::unique_ptr<SavedRegistryTree>> restored = SaveWhatFixesTouch();
    Arrangement arrangement;
    // This label has no entry in kFindingCases. The branch below arranges it by hand: the probe
    // alone in a folder of its own, and the class removed.
    bool elsewhere = std::string(c.label) == "ClassNotRegisteredSeenFromAFolderWithoutTheDll";
    if (elsewhere) {
        arrangement.Place(std::string(kOtherProbeFolder) + "\\viewhelper-probe.exe",
                          ReadWholeFile(BinaryPath("viewhelper-probe.exe")));
        arrangement.Remove(HKEY_CLASSES_ROOT, kClassKey);
    } else {
        const FindingCase* arranged = nullptr;
        // Looks the arrangement up by label instead of repeating it. A label that matches nothing
        // is caught by the fatal check, before the null pointer would be used.
        for (const FindingCase& finding : kFindingCases) {
            if (std::string(finding.label) == c.label) arranged = &finding;
        }
        ASSERT_NE(arranged, nullptr) << "no finding case " << c.label;
        arranged->arrange(arrangement);
    }
    ASSERT_FALSE(HasFailure()) << "the case could not be arranged";
    ProcessResult probe = RunProgram(elsewhere ? std::string(kOtherProbeFolder) + "\\viewhelper-probe.exe"
                                               : BinaryPath("viewhelper-probe.exe"),
                                     {});
    ASSERT_TRUE(probe.started);
    std::vector<std::string> lines = Lines(probe.out);
    for (const std::string& line : c.lines) {
        // Searches for the complete line, so indentation, quotes and a trailing blank inside the
        // quoted value all count.
        EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << "no line\n"
                                                                            << line << "\nin\n"
                                                                            << probe.out;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ProbeFindingText, testing::ValuesIn(kFindingTextCases),
                         [](const testing::TestParamInfo<FindingTextCase>& info) { return info.param.label; });

// A finding in the JSON report: what scripts and support notes key on, and
// the failed calls that name it.
TEST_F(ProbeTest, JsonCarriesEachFindingWithItsEvidenceAndFixAndTheCallsItExplains) {
    std::vector<Device> devices = SystemDevices();
    ASSERT_FALSE(devices.empty());
    std::string library = SystemDirectoryPath("keltmmxx.dll");
    // Takes the row-0 library away for this test and brings it back at its end. The expectations
    // on the path use the variable, because the file is no longer there to be asked.
    FileMovedAway moved(library);
    ProcessResult probe = Probe({"--json"});
    ASSERT_TRUE(probe.started);
    EXPECT_EQ(probe.exitCode, static_cast<DWORD>(ExitCallFailed)) << probe.out << probe.err;
    Json doc = ParseOrFail(probe.out);

    ASSERT_EQ(doc["findings"].size(), 1u) << probe.out;
    Json& finding = doc["findings"][0];
    EXPECT_EQ(Text(finding["id"]), "vendor.libraryMissing");
    EXPECT_EQ(Text(finding["severity"]), "error");
    EXPECT_NE(Text(finding["message"]), "");
    ASSERT_EQ(finding["evidence"].size(), 1u);
    EXPECT_EQ(Text(finding["evidence"][0]), "system directory: \"" + library + "\" (file missing)");
    // The folder is the library's path cut at its last backslash. The fix is a step for a person,
    // so it is a sentence and not a command.
    EXPECT_EQ(Text(finding["fix"]),
              "copy keltmmxx.dll into the system directory (" + library.substr(0, library.find_last_of('\\')) + ")");
    EXPECT_EQ(Number(finding["vendorRow"]), 0);
    ASSERT_EQ(finding["devices"].size(), devices.size()) << "Wine's adapters all go to row 0";
    EXPECT_EQ(Number(finding["devices"][0]), 0);

    Json& count = doc["devices"][0]["connectedIds"][0]["count"];
    EXPECT_TRUE(Bool(count["failed"]));
    // Links the failed call to the finding by its ID, which is how a script gets from a symptom to
    // the cause.
    EXPECT_EQ(Text(count["explainedBy"]), "vendor.libraryMissing");
    EXPECT_NE(Text(count["message"]), "") << Text(count["name"]);
    EXPECT_TRUE(doc["create"]["explainedBy"].is_null()) << "the class itself was created";
    EXPECT_FALSE(Bool(doc["healthy"]));
    // The number of failed calls is taken from the report itself, so this checks that verdict and
    // counter agree without fixing how many calls a machine makes.
    EXPECT_EQ(Text(doc["verdict"]), "not healthy: " + std::to_string(static_cast<int>(Number(doc["failedCalls"]))) +
                                        " calls failed (1 error finding, 0 warnings)");
}

// The case of the issue that started the diagnosis: the creation fails, and
// the text says which file the registration names and that it is not there.
TEST_F(ProbeTest, TextNamesTheRegisteredServerThatIsMissing) {
    SavedRegistryTree classKey(HKEY_CLASSES_ROOT, kClassKey);
    // Just the path is changed. The type library and the ProgIDs stay sound, which is why the
    // verdict counts a single error finding and a single failed call, the creation.
    SetRegistryText(HKEY_CLASSES_ROOT, kClassKey + "\\InprocServer32", nullptr, kMovedServer);
    ProcessResult probe = Probe({});
    EXPECT_EQ(probe.exitCode, static_cast<DWORD>(ExitCallFailed)) << probe.out << probe.err;
    ExpectLinesInOrder(Lines(probe.out), {"    class " + GuidText(CLSID_ViewHelper) + ": registered",
                                          std::string("      InprocServer32  ") + kMovedServer + " (file missing)",
                                          "      ThreadingModel  both",
                                          "Result: not healthy: 1 call failed (1 error finding, 0 warnings)"});
}

// Every member path of the JSON report, arrays written as [].
void CollectKeyPaths(const Json& value, const std::string& path, std::set<std::string>& paths) {
    // Walks objects and arrays down to the plain values. For a member a that holds a list of
    // objects with a member b, it records a and a[].b; the elements share one path, so their
    // number does not matter.
    if (value.is_object()) {
        for (const auto& [name, member] : value.items()) {
            std::string inner = path.empty() ? name : path + "." + name;
            // Recorded before the descent, so a member whose value is null or an empty list is in
            // the set although nothing beneath it can be. Several runs are needed for that reason.
            paths.insert(inner);
            CollectKeyPaths(member, inner, paths);
        }
    } else if (value.is_array()) {
        for (const Json& item : value) CollectKeyPaths(item, path + "[]", paths);
    }
}

// The key set of schema version 2. A change here is a change of the contract
// with every script that reads the report: raise schemaVersion when a member
// goes or changes meaning, and document every member in json-report.md.
const std::set<std::string> kSchemaKeys = {
    "schemaVersion",
    "probeVersion",
    "clsid",
    "registered",
    "healthy",
    "verdict",
    "failedCalls",
    "exitStatus",
    "create",
    "create.hr",
    "create.name",
    "create.message",
    "create.failed",
    "create.explainedBy",
    "devices",
    "devices[].index",
    "devices[].deviceName",
    "devices[].deviceString",
    "devices[].stateFlags",
    "devices[].deviceId",
    "devices[].deviceKey",
    "devices[].adapterName",
    "devices[].vendorRow",
    "devices[].vendorLibrary",
    "devices[].routedBy",
    "devices[].connectedIds",
    "devices[].connectedIds[].flags",
    "devices[].connectedIds[].count",
    "devices[].connectedIds[].count.hr",
    "devices[].connectedIds[].count.name",
    "devices[].connectedIds[].count.message",
    "devices[].connectedIds[].count.failed",
    "devices[].connectedIds[].count.explainedBy",
    "devices[].connectedIds[].count.value",
    "devices[].connectedIds[].list",
    "devices[].connectedIds[].list.hr",
    "devices[].connectedIds[].list.name",
    "devices[].connectedIds[].list.message",
    "devices[].connectedIds[].list.failed",
    "devices[].connectedIds[].list.explainedBy",
    "devices[].connectedIds[].list.ids",
    "devices[].activeTopology",
    "devices[].activeTopology.source",
    "devices[].activeTopology.count",
    "devices[].activeTopology.count.hr",
    "devices[].activeTopology.count.name",
    "devices[].activeTopology.count.message",
    "devices[].activeTopology.count.failed",
    "devices[].activeTopology.count.explainedBy",
    "devices[].activeTopology.count.value",
    "devices[].activeTopology.list",
    "devices[].activeTopology.list.hr",
    "devices[].activeTopology.list.name",
    "devices[].activeTopology.list.message",
    "devices[].activeTopology.list.failed",
    "devices[].activeTopology.list.explainedBy",
    "devices[].activeTopology.list.ids",
    "setTopology",
    "setTopology.adapterName",
    "setTopology.deviceIndex",
    "setTopology.matchedDevice",
    "setTopology.candidates",
    "setTopology.candidates[].deviceIndex",
    "setTopology.candidates[].deviceKey",
    "setTopology.candidates[].reason",
    "setTopology.candidates[].edits",
    "setTopology.source",
    "setTopology.targets",
    "setTopology.before",
    "setTopology.before.source",
    "setTopology.before.count",
    "setTopology.before.count.hr",
    "setTopology.before.count.name",
    "setTopology.before.count.message",
    "setTopology.before.count.failed",
    "setTopology.before.count.explainedBy",
    "setTopology.before.count.value",
    "setTopology.before.list",
    "setTopology.before.list.hr",
    "setTopology.before.list.name",
    "setTopology.before.list.message",
    "setTopology.before.list.failed",
    "setTopology.before.list.explainedBy",
    "setTopology.before.list.ids",
    "setTopology.set",
    "setTopology.set.hr",
    "setTopology.set.name",
    "setTopology.set.message",
    "setTopology.set.failed",
    "setTopology.set.explainedBy",
    "setTopology.after",
    "setTopology.after.source",
    "setTopology.after.count",
    "setTopology.after.count.hr",
    "setTopology.after.count.name",
    "setTopology.after.count.message",
    "setTopology.after.count.failed",
    "setTopology.after.count.explainedBy",
    "setTopology.after.count.value",
    "setTopology.after.list",
    "setTopology.after.list.hr",
    "setTopology.after.list.name",
    "setTopology.after.list.message",
    "setTopology.after.list.failed",
    "setTopology.after.list.explainedBy",
    "setTopology.after.list.ids",
    "commit",
    "commit.hr",
    "commit.name",
    "commit.message",
    "commit.failed",
    "commit.explainedBy",
    "proceedOnNewConfiguration",
    "proceedOnNewConfiguration.hr",
    "proceedOnNewConfiguration.name",
    "proceedOnNewConfiguration.message",
    "proceedOnNewConfiguration.failed",
    "proceedOnNewConfiguration.explainedBy",
    "diagnosis",
    "diagnosis.class",
    "diagnosis.class.clsid",
    "diagnosis.class.keyPresent",
    "diagnosis.class.registered",
    "diagnosis.class.treatAs",
    "diagnosis.class.autoTreatAs",
    "diagnosis.class.placement",
    "diagnosis.class.placement.machine",
    "diagnosis.class.placement.user",
    "diagnosis.class.placement.machineServer",
    "diagnosis.class.placement.userServer",
    "diagnosis.besideProbe",
    "diagnosis.besideProbe.path",
    "diagnosis.besideProbe.exists",
    "diagnosis.besideProbe.fileVersion",
    "diagnosis.progIds",
    "diagnosis.progIds[].name",
    "diagnosis.progIds[].versionIndependent",
    "diagnosis.progIds[].registered",
    "diagnosis.progIds[].clsid",
    "diagnosis.class.server",
    "diagnosis.class.server.path",
    "diagnosis.class.server.exists",
    "diagnosis.class.server.fileVersion",
    "diagnosis.class.threadingModel",
    "diagnosis.typeLibrary",
    "diagnosis.typeLibrary.libid",
    "diagnosis.typeLibrary.registered",
    "diagnosis.typeLibrary.version",
    "diagnosis.typeLibrary.file",
    "diagnosis.typeLibrary.file.path",
    "diagnosis.typeLibrary.file.exists",
    "diagnosis.typeLibrary.file.fileVersion",
    "diagnosis.typeLibrary.win64",
    "diagnosis.typeLibrary.win64.path",
    "diagnosis.typeLibrary.win64.exists",
    "diagnosis.typeLibrary.win64.fileVersion",
    "diagnosis.typeLibrary.win32",
    "diagnosis.typeLibrary.win32.path",
    "diagnosis.typeLibrary.win32.exists",
    "diagnosis.typeLibrary.win32.fileVersion",
    "diagnosis.vendors",
    "diagnosis.vendors[].row",
    "diagnosis.vendors[].library",
    "diagnosis.vendors[].systemLibrary",
    "diagnosis.vendors[].systemLibrary.path",
    "diagnosis.vendors[].systemLibrary.exists",
    "diagnosis.vendors[].systemLibrary.fileVersion",
    "diagnosis.vendors[].missingExports",
    "diagnosis.vendors[].class",
    "diagnosis.vendors[].class.clsid",
    "diagnosis.vendors[].class.registered",
    "diagnosis.vendors[].class.server",
    "diagnosis.vendors[].class.server.path",
    "diagnosis.vendors[].class.server.exists",
    "diagnosis.vendors[].class.server.fileVersion",
    "diagnosis.vendors[].class.threadingModel",
    "diagnosis.vendors[].class.keyPresent",
    "diagnosis.vendors[].class.treatAs",
    "diagnosis.vendors[].class.autoTreatAs",
    "diagnosis.vendors[].class.placement",
    "diagnosis.vendors[].class.placement.machine",
    "diagnosis.vendors[].class.placement.user",
    "diagnosis.vendors[].class.placement.machineServer",
    "diagnosis.vendors[].class.placement.userServer",
    "findings",
    "findings[].id",
    "findings[].severity",
    "findings[].message",
    "findings[].evidence",
    "findings[].fix",
    "findings[].fixCommands",
    "findings[].vendorRow",
    "findings[].devices",
};

// Three runs fill every member between them: a change with a commit by index,
// a change by a GDI name, which brings a candidate, and a run on a type
// library with both platform entries, which brings a finding.
TEST_F(ProbeTest, JsonKeySetIsTheDocumentedSchema) {
    std::vector<Device> devices = SystemDevices();
    ASSERT_FALSE(devices.empty());
    // Gathers the paths of all runs. A member has to appear in one of them, not in all.
    std::set<std::string> paths;
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--json", "--set-topology", "0", "0", std::to_string(SampleTargetBase[0]),
                                   "--commit"},
          std::vector<std::string>{"--json", "--set-topology", devices[0].name, "0", "1"}}) {
        ProcessResult probe = Probe(args);
        ASSERT_TRUE(probe.started);
        CollectKeyPaths(ParseOrFail(probe.out), "", paths);
    }
    {
        // The block ends the arrangement early, so the type library is restored before the
        // documentation is read.
        Arrangement bothEntries;
        // The win64 entry is right and the win32 entry names a missing file. Both are present, and
        // the wrong one brings the single warning that fills the members of a finding.
        SetTypeLibraryEntries(bothEntries, BinaryPath("keltmpxx.dll"), kMissingFile);
        ProcessResult probe = Probe({"--json"});
        ASSERT_TRUE(probe.started);
        Json doc = ParseOrFail(probe.out);
        ASSERT_EQ(doc["findings"].size(), 1u) << probe.out;
        CollectKeyPaths(doc, "", paths);
    }
    // Equality works both ways: a member the probe adds without an entry in the set fails, and so
    // does one that the set lists and no run produced.
    EXPECT_EQ(paths, kSchemaKeys);

    std::string documentation = ReadWholeFile(PROBE_JSON_DOCUMENTATION);
    ASSERT_FALSE(documentation.empty()) << "cannot read " << PROBE_JSON_DOCUMENTATION;
    for (const std::string& key : kSchemaKeys) {
        // The backquotes are part of the search, so a member counts as documented only under its
        // full path: \"devices[].index\" does not stand in for \"devices\".
        EXPECT_NE(documentation.find("`" + key + "`"), std::string::npos) << "undocumented: " << key;
    }
    // Each finding id, with its severity, in the page's table of ids.
    for (const FindingCase& c : kFindingCases) {
        for (const auto& [severity, id] : c.findings) {
            // Expects a table row with the ID in backquotes and then its severity, so an ID
            // documented with the wrong severity fails as well.
            EXPECT_NE(documentation.find("| `" + id + "` | " + severity + " |"), std::string::npos)
                << "undocumented finding: " << id;
        }
    }
}

// The probe carries the DLL's version, so support can tell which release a
// probe belongs to from its file properties.
TEST(ProbeImage, VersionBlockCarriesTheProductVersion) {
    // Opened from beside the tests as data; neither the entry point runs nor are the DLLs it
    // imports loaded.
    LoadedLibrary probe = LoadedLibrary::BesideTests("viewhelper-probe.exe", LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_TRUE(probe.IsLoaded()) << std::hex << probe.LoadResult();
    // Asks for resource number 1 in US English, 0x0409. A version block stored under another
    // language would not do, as the string table below is named for the same one.
    HRSRC found = FindResourceExA(probe.Get(), RT_VERSION, MAKEINTRESOURCEA(1), 0x0409);
    ASSERT_NE(found, nullptr);
    VersionNode root;
    ASSERT_TRUE(ParseVersionBlock(static_cast<const BYTE*>(LockResource(LoadResource(probe.Get(), found))),
                                  SizeofResource(probe.Get(), found), root));

    // The block's root must carry the fixed part in full before it is copied out byte by byte.
    ASSERT_EQ(root.value.size(), sizeof(VS_FIXEDFILEINFO));
    VS_FIXEDFILEINFO fixed;
    std::memcpy(&fixed, root.value.data(), sizeof fixed);
    // Two 16-bit numbers in each half: 0x0006000E is 6.14 and 0x000B0015 is 11.21. A new release
    // has to change these four values and the strings below together.
    EXPECT_EQ(fixed.dwFileVersionMS, 0x0006000Eu);
    EXPECT_EQ(fixed.dwFileVersionLS, 0x000B0015u);
    EXPECT_EQ(fixed.dwProductVersionMS, 0x0006000Eu);
    EXPECT_EQ(fixed.dwProductVersionLS, 0x000B0015u);
    EXPECT_EQ(fixed.dwFileType, static_cast<DWORD>(VFT_APP));

    const VersionNode* strings = root.Child(L"StringFileInfo");
    ASSERT_NE(strings, nullptr);
    // Language 0409 followed by code page 04b0, which is 1200 in decimal and stands for Unicode.
    const VersionNode* table = strings->Child(L"040904b0");
    ASSERT_NE(table, nullptr);
    for (auto [key, text] :
         {std::pair{L"FileVersion", L"6, 14, 11, 21"}, std::pair{L"ProductVersion", L"6, 14, 11, 21"},
          std::pair{L"OriginalFilename", L"viewhelper-probe.exe"}}) {
        const VersionNode* entry = table->Child(key);
        // Fatal inside the loop, since the text is read through the pointer in the next line.
        ASSERT_NE(entry, nullptr) << key;
        EXPECT_EQ(entry->Text(), text);
    }
}
}  // namespace
