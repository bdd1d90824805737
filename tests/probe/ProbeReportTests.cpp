// The probe's report of a machine whose installation is sound: each device,
// its route and the helpers' answers, the changes asked for, the failed
// calls, the command line and the probe's own version block.
#include "tests/probe/ProbeHarness.h"

#include <windows.h>
#include <gtest/gtest.h>

namespace {

// Runs the probe as a child process and holds its text report, JSON report, exit code and error
// output against answers obtained another way: the devices this process enumerates, the row-0
// helper asked directly, and the call log behind maker. A test first settles the machine's state
// and gathers what it expects, then starts the probe, then reads the output and the log, because
// the order decides which state and which calls are compared. Two tables of cases drive the
// topology changes and the scripted failures. The last test reads the probe's executable as data
// and starts no process.
TEST_F(ProbeTest, TextReportShowsEachDeviceItsRouteTheHelpersAnswersAndTheDiagnosis) {
    // AskRowZeroHelper creates a COM object on this thread, so COM has to be initialized before it
    // is called. Declared first, the object also outlives everything else in the test.
    ComInitialization com{COINIT_MULTITHREADED};
    std::vector<Device> devices = SystemDevices();
    ASSERT_FALSE(devices.empty());

    // The expected report is built whole, blank lines included as empty strings, because it is
    // compared by equality at the end. A line added to the probe's report has to be added here at
    // its exact place.
    std::vector<std::string> expected = {"CloneViewHelper " + GuidText(CLSID_ViewHelper) +
                                             ", CoCreateInstance for IViewHelper: " + AnswerText(S_OK, "S_OK"),
                                         "", "Display devices (" + std::to_string(devices.size()) + "):"};
    std::string ok = AnswerText(S_OK, "S_OK");
    for (size_t i = 0; i < devices.size(); ++i) {
        std::vector<std::string> device = DeviceLines(devices[i], i);
        expected.insert(expected.end(), device.begin(), device.end());
        HelperAnswers answers = AskRowZeroHelper(devices[i].adapterName);
        // Empty lists would make the comparison hollow: a count of 0 and no IDs could match
        // without any answer having passed through the proxy. The check is fatal, so the probe is
        // not started on such a machine.
        ASSERT_FALSE(answers.connected[0].empty() || answers.connected[1].empty() || answers.activeSource0.empty());
        // The flags value is also the index into answers.connected. A list holding 3 and 4 for
        // flags 1 gives a count line ending in \"-> 2\" and an IDs line ending in \"-> 3,4\".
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
    expected.insert(expected.end(), {"", "GetProceedOnNewConfiguration: " + ok, ""});
    std::vector<std::string> diagnosis = InstalledDiagnosisLines();
    expected.insert(expected.end(), diagnosis.begin(), diagnosis.end());
    expected.insert(expected.end(), {"", "Findings: none", "", kHealthyVerdict});

    // Started after the helper was asked for every device, so the expected lines are complete and
    // the direct calls cannot mix with those of the probe.
    ProcessResult probe = Probe({});
    ASSERT_TRUE(probe.started);
    EXPECT_EQ(probe.exitCode, static_cast<DWORD>(ExitAllWell)) << probe.out << probe.err;
    EXPECT_EQ(probe.err, "");
    // Equality of the whole list also fails on an extra line or a changed order, which
    // ExpectLinesInOrder would let pass between two expected lines.
    EXPECT_EQ(Lines(probe.out), expected) << probe.out;
}

TEST_F(ProbeTest, JsonReportCarriesTheSameAnswers) {
    ComInitialization com{COINIT_MULTITHREADED};
    std::vector<Device> devices = SystemDevices();
    ASSERT_FALSE(devices.empty());
    // Device 0's answers stand for all devices in the loop below. That holds while the row-0
    // helper answers alike for every adapter; a helper that tells adapters apart would need to be
    // asked inside the loop.
    HelperAnswers expected = AskRowZeroHelper(devices[0].adapterName);

    ProcessResult probe = Probe({"--json"});
    ASSERT_TRUE(probe.started);
    EXPECT_EQ(probe.exitCode, static_cast<DWORD>(ExitAllWell)) << probe.out << probe.err;
    Json doc = ParseOrFail(probe.out);

    EXPECT_EQ(Number(doc["schemaVersion"]), 2);
    EXPECT_EQ(Text(doc["probeVersion"]), KELTMPXX_VERSION_DOTTED);
    // Written out instead of built with GuidText, so the braces and the upper-case digits of the
    // reported form are pinned by a literal.
    EXPECT_EQ(Text(doc["clsid"]), "{5D1C7A20-3E84-4B6F-9A12-C47E0B93D6F1}");
    EXPECT_EQ(Text(doc["create"]["hr"]), "0x00000000");
    EXPECT_EQ(Text(doc["create"]["name"]), "S_OK");
    EXPECT_TRUE(doc["registered"].is_boolean());
    EXPECT_TRUE(Bool(doc["registered"]));
    // Must be fatal and must come before the loop: the non-const operator[] of the JSON library
    // extends an array when the index lies past its end, so a short array would yield null devices
    // instead of a clear failure.
    ASSERT_EQ(doc["devices"].size(), devices.size());
    for (size_t i = 0; i < devices.size(); ++i) {
        Json& device = doc["devices"][i];
        SCOPED_TRACE(devices[i].key);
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
        // Position and content are both checked: entry 0 has to say flags 0 and entry 1 flags 1,
        // so two swapped entries fail even if their lists happen to be equal.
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
    // Null tells a script that no change was asked for, as opposed to a change that was tried and
    // failed, which would be an object with its own result.
    EXPECT_TRUE(doc["setTopology"].is_null());
    EXPECT_TRUE(doc["commit"].is_null());
    EXPECT_EQ(Number(doc["failedCalls"]), 0);
    EXPECT_EQ(Number(doc["exitStatus"]), ExitAllWell);
    // The array test is needed beside empty(): the library also calls a null value empty, so a
    // report without the findings member would otherwise pass.
    EXPECT_TRUE(doc["findings"].is_array() && doc["findings"].empty()) << doc["findings"];
    EXPECT_TRUE(Bool(doc["healthy"]));
    // The JSON verdict is the text report's last line without its \"Result: \" lead. Adding the
    // lead back lets one constant check both reports.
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

    // Other calls are left out, so that the count and the list of one question stand next to each
    // other and can be compared as a pair.
    std::vector<SampleCallRecord> lists;
    for (const SampleCallRecord& call : maker->Calls()) {
        if (call.method == static_cast<UINT32>(SampleMethod::GetConnectedIDs) ||
            call.method == static_cast<UINT32>(SampleMethod::GetActiveTopology)) {
            lists.push_back(call);
        }
    }
    // The loop below reads entry i + 1 for every even i, so an odd number of records would take it
    // past the end.
    ASSERT_EQ(lists.size() % 2, 0u);
    ASSERT_FALSE(lists.empty());
    // Records 0 and 1 are the first question, 2 and 3 the second. Both halves must name the same
    // method; the first carries no buffer and a count of 0, the second a buffer and the room it
    // offers.
    for (size_t i = 0; i < lists.size(); i += 2) {
        SCOPED_TRACE(i);
        EXPECT_EQ(lists[i].method, lists[i + 1].method);
        EXPECT_EQ(lists[i].idPointer, 0u) << "the count is asked with a null list";
        EXPECT_EQ(lists[i].countIn, 0u);
        EXPECT_NE(lists[i + 1].idPointer, 0u);
        EXPECT_GT(lists[i + 1].countIn, 0u) << "the list is asked with room for the count";
    }
}

// One row of the topology change test. The label becomes the end of the test's name, so it must be
// unique in the table and hold only characters that GoogleTest accepts there, such as letters and
// digits.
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

// GoogleTest finds this overload by the argument's namespace and uses it when it prints a
// parameter. Without it a failure would show the raw bytes of the struct.
void PrintTo(const ChangeCase& c, std::ostream* os) {
    *os << c.label;
}

class ProbeChange : public ProbeTest, public testing::WithParamInterface<ChangeCase> {};

// The answers of before are fetched first, from the helper itself. The probe then makes the
// change, and its report must show the old list, the result of the call and the new list, while
// the call log proves what reached the helper.
TEST_P(ProbeChange, SetTopologyShowsBeforeAndAfter) {
    ComInitialization com{COINIT_MULTITHREADED};
    const ChangeCase& c = GetParam();
    std::vector<Device> devices = SystemDevices();
    ASSERT_FALSE(devices.empty());
    HelperAnswers expected = AskRowZeroHelper(devices[0].adapterName);
    ASSERT_FALSE(expected.connected[0].empty());
    ULONG newTarget = expected.connected[0].back();
    // If source 0 already drove exactly this one target, the lists before and after would be equal
    // and a probe that changed nothing would pass.
    ASSERT_NE(expected.activeSource0, std::vector<ULONG>{newTarget}) << "the change would not show";

    std::vector<std::string> args = {"--json", "--set-topology", c.adapterByName ? devices[0].key : "0", "0",
                                     std::to_string(newTarget)};
    if (c.commit) args.push_back("--commit");
    ProcessResult probe = Probe(args);
    EXPECT_EQ(probe.exitCode, static_cast<DWORD>(ExitAllWell)) << probe.out << probe.err;
    Json doc = ParseOrFail(probe.out);

    Json& change = doc["setTopology"];
    EXPECT_EQ(Text(change["adapterName"]), devices[0].key);
    // deviceIndex repeats what the user typed and is null when a name was given, while
    // matchedDevice is the device that was found and is 0 either way.
    EXPECT_EQ(change["deviceIndex"].is_null(), c.adapterByName);
    EXPECT_EQ(Number(change["matchedDevice"]), 0);
    EXPECT_TRUE(change["matchedDevice"].is_number());
    EXPECT_TRUE(change["candidates"].empty());
    EXPECT_EQ(Number(change["source"]), 0);
    EXPECT_EQ(Ids(change["targets"]), std::vector<ULONG>{newTarget});
    EXPECT_EQ(Ids(change["before"]["list"]["ids"]), expected.activeSource0);
    EXPECT_EQ(Text(change["set"]["name"]), "S_OK");
    EXPECT_EQ(Ids(change["after"]["list"]["ids"]), std::vector<ULONG>{newTarget});

    ASSERT_EQ(maker->CallCount(SampleMethod::SetActiveTopology), 1);
    for (const SampleCallRecord& call : maker->Calls()) {
        if (call.method != static_cast<UINT32>(SampleMethod::SetActiveTopology)) continue;
        EXPECT_EQ(std::wstring(call.adapterName), devices[0].adapterName);
        EXPECT_EQ(call.sourceId, 0u);
        // The change names one target, so the count that the helper logged is 1.
        EXPECT_EQ(call.flagsOrCount, 1u);
    }
    EXPECT_EQ(maker->CallCount(SampleMethod::Commit), c.commit ? 1 : 0);
    if (c.commit) {
        EXPECT_EQ(Text(doc["commit"]["name"]), "S_OK");
    } else {
        EXPECT_TRUE(doc["commit"].is_null());
    }
}

// The generator turns the label into the last part of the name, as in
// Cases/ProbeChange.SetTopologyShowsBeforeAndAfter/ByIndex, so a single case can be selected with
// a filter.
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
    // From here on the machine lacks the class. The devices are still enumerated by this process,
    // since EnumDisplayDevices does not depend on the registration.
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
    // Compared in order rather than by equality, because the diagnosis prints more lines between
    // these, for example under each vendor row.
    ExpectLinesInOrder(lines, expected);
    EXPECT_EQ(text.out.find("GetConnectedIDs"), std::string::npos) << "no call without the class";

    ProcessResult json = Probe({"--json"});
    EXPECT_EQ(json.exitCode, static_cast<DWORD>(ExitClassNotRegistered)) << json.out << json.err;
    // With --json the hint moves from standard output to the error output, so that standard output
    // stays one parseable document. The text run above expects the reverse: the hint on standard
    // output and nothing in the error output.
    EXPECT_EQ(json.err, kNotRegisteredLine + "\r\n");
    Json doc = ParseOrFail(json.out);
    EXPECT_FALSE(Bool(doc["registered"]));
    EXPECT_EQ(Text(doc["create"]["hr"]), "0x80040154");
    EXPECT_EQ(Text(doc["create"]["name"]), "REGDB_E_CLASSNOTREG");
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
    // None stands for a helper that fails to be created; any other value names the method whose
    // result is scripted.
    SampleMethod method;
    HRESULT hr;
    const char* name;
    // SetActiveTopology is called only when a change is asked for, so its case has to add the
    // option or the scripted failure would never be met.
    bool setTopology;
    // Picks the answer to inspect out of the parsed report. It returns a reference into doc, so
    // doc has to live as long as the result is used.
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

// Prints a case by its label. The struct holds pointers, whose raw bytes would say nothing in a
// failure message.
void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.label;
}

class ProbeFailure : public ProbeTest, public testing::WithParamInterface<FailureCase> {};

TEST_P(ProbeFailure, HelperFailureExitsOneAndShowsTheFailingAnswer) {
    const FailureCase& c = GetParam();
    // A creation failure belongs to the helper as a whole and a call failure to one method, so
    // they are scripted through different setters. Both must be set before the probe starts.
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

    Json doc = ParseOrFail(probe.out);
    Json& answer = c.answer(doc);
    char hex[16];
    // HRESULT is signed, hence the cast for %lX. E_FAIL becomes 0x80004005: ten characters and a
    // terminator, which fit the 16 of the buffer.
    std::snprintf(hex, sizeof hex, "0x%08lX", static_cast<unsigned long>(c.hr));
    EXPECT_EQ(Text(answer["hr"]), hex) << probe.out;
    EXPECT_EQ(Text(answer["name"]), c.name);
    EXPECT_TRUE(Bool(answer["failed"]));
    // A lower bound, because one scripted result can fail several calls: a failing GetConnectedIDs
    // is met once for flags 0 and again for flags 1.
    EXPECT_GE(Number(doc["failedCalls"]), 1);
    EXPECT_EQ(Number(doc["exitStatus"]), ExitCallFailed);
    EXPECT_TRUE(Bool(doc["registered"]));
}

INSTANTIATE_TEST_SUITE_P(Cases, ProbeFailure, testing::ValuesIn(kFailureCases),
                         [](const testing::TestParamInfo<FailureCase>& info) { return info.param.label; });

TEST_F(ProbeTest, TextReportCountsTheFailedCalls) {
    maker->SetResult(SampleMethod::GetConnectedIDs, E_FAIL);
    ProcessResult probe = Probe({});
    EXPECT_EQ(probe.exitCode, static_cast<DWORD>(ExitCallFailed)) << probe.out << probe.err;
    // Flags 0 and flags 1 each fail at the count; the list is then not asked.
    // Nothing else is wrong, so the helper's own answer is the finding.
    EXPECT_NE(probe.out.find("count: 0x80004005 E_FAIL"), std::string::npos) << probe.out;
    EXPECT_NE(probe.out.find("Result: not healthy: 2 calls failed (1 error finding, 0 warnings)"), std::string::npos)
        << probe.out;
    EXPECT_NE(probe.out.find("           evidence: GetConnectedIDs(flags 1) on device [0], count = 0x80004005 E_FAIL"),
              std::string::npos)
        << probe.out;
}

// One malformed argument in each place a number or an action goes; every
// form of malformed number is read in-process by ProbeNumbers.
TEST_F(ProbeTest, MalformedCommandLinesExitThreeNamingTheArgumentBeforeAnyCall) {
    // Some rows sit just past a limit: 18446744073709551616 is 2 to the 64th, one more than 64
    // bits hold, and 0x100000000 is 2 to the 32nd, one more than a ULONG holds. The row with index
    // 9 is well formed and fails because the machine has fewer than ten devices.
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
    // Summed over all the rows: not one bad command line got as far as calling the helper, not
    // even where the first of two changes was valid.
    EXPECT_EQ(maker->TotalCalls(), 0);
}

TEST_F(ProbeTest, HelpDocumentsOptionsAndExitStatuses) {
    ProcessResult probe = Probe({"--help"});
    EXPECT_EQ(probe.exitCode, static_cast<DWORD>(ExitAllWell));
    for (const char* text :
         {"--json", "--set-topology ADAPTER SOURCE ID,ID,...", "--commit", "-h, --help, /?", "--version",
          "--adapter-name NAME", "GetConnectedIDs", "GetActiveTopology", "GetProceedOnNewConfiguration",
          "2  the class is not registered (register it with: regsvr32 keltmpxx.dll)",
          "4  every call succeeded, but the installation has an error finding"}) {
        EXPECT_NE(probe.out.find(text), std::string::npos) << text;
    }
    ProcessResult version = Probe({"--version"});
    EXPECT_EQ(version.exitCode, static_cast<DWORD>(ExitAllWell));
    // The adjacent literals join at compile time. The text ends in CR LF, as the report's lines
    // do.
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
    // Has to be constructed before the TreatAs key is written, so that what it saves is the class
    // as registered.
    SavedRegistryTree classKey(HKEY_CLASSES_ROOT, kClassKey);
    SetRegistryText(HKEY_CLASSES_ROOT, kClassKey + "\\TreatAs", nullptr, GuidText(CLSID_MakerViewHelper));
    ULONG target = SampleTargetBase[0] + 1;
    for (bool json : {true, false}) {
        SCOPED_TRACE(json ? "--json" : "text");
        // Each pass expects one change and five named calls, so the log of the pass before has to
        // be cleared.
        maker->Reset();
        std::vector<std::wstring> args = {L"--set-topology", kNonAnsiName, L"0", std::to_wstring(target)};
        if (json) args.insert(args.begin(), L"--json");
        ProcessResult probe = ProbeWide(args);
        ASSERT_TRUE(probe.started);
        EXPECT_EQ(probe.exitCode, static_cast<DWORD>(ExitInstallationFault)) << probe.out << probe.err;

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
    CharUpperBuffA(upperKey.data(), static_cast<DWORD>(upperKey.size()));
    ASSERT_NE(upperKey, devices[0].key);
    std::string slipped = devices[0].key;
    // Swaps the last character for one that surely differs: a key ending in 1 then ends in 2, and
    // any other ending becomes 1. The result is exactly one edit from the real key.
    slipped.back() = slipped.back() == '1' ? '2' : '1';
    const struct {
        std::string name;
        const char* reason;
        // Number gives -1 for a value that is no number, so -1 in a row matches a null. The blank
        // plus the changed last character of the fourth row add up to 2.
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
            ASSERT_EQ(change["candidates"].size(), 1u) << probe.out;
            EXPECT_EQ(Number(change["candidates"][0]["deviceIndex"]), 0);
            EXPECT_EQ(Text(change["candidates"][0]["deviceKey"]), devices[0].key);
            EXPECT_EQ(Text(change["candidates"][0]["reason"]), c.reason);
            EXPECT_EQ(Number(change["candidates"][0]["edits"]), c.edits);
            EXPECT_EQ(Text(change["set"]["name"]), "E_INVALIDARG");
        }
    }
    // The refusal came from the proxy: none of the eight runs, four names in two formats, led to a
    // change call on the helper.
    EXPECT_EQ(maker->CallCount(SampleMethod::SetActiveTopology), 0);
}

// The probe carries the DLL's version, so support can tell which release a
// probe belongs to from its file properties.
TEST(ProbeImage, VersionBlockCarriesTheProductVersion) {
    // Loaded as a data file, the image is mapped for reading its resources and none of its code
    // runs.
    LoadedLibrary probe = LoadedLibrary::BesideTests("viewhelper-probe.exe", LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_TRUE(probe.IsLoaded()) << std::hex << probe.LoadResult();
    HRSRC found = FindResourceExA(probe.Get(), RT_VERSION, MAKEINTRESOURCEA(1), 0x0409);
    ASSERT_NE(found, nullptr);
    VersionNode root;
    ASSERT_TRUE(ParseVersionBlock(static_cast<const BYTE*>(LockResource(LoadResource(probe.Get(), found))),
                                  SizeofResource(probe.Get(), found), root));

    // The size is checked before the copy, since memcpy takes a full VS_FIXEDFILEINFO from the
    // value whatever it really holds.
    ASSERT_EQ(root.value.size(), sizeof(VS_FIXEDFILEINFO));
    VS_FIXEDFILEINFO fixed;
    std::memcpy(&fixed, root.value.data(), sizeof fixed);
    // The upper and lower 16 bits are separate numbers: 0x0006000E is 6 and 14, and 0x000B0015
    // below is 11 and 21, the same version that the strings further down spell out.
    EXPECT_EQ(fixed.dwFileVersionMS, 0x0006000Eu);
    EXPECT_EQ(fixed.dwFileVersionLS, 0x000B0015u);
    EXPECT_EQ(fixed.dwProductVersionMS, 0x0006000Eu);
    EXPECT_EQ(fixed.dwProductVersionLS, 0x000B0015u);
    EXPECT_EQ(fixed.dwFileType, static_cast<DWORD>(VFT_APP));

    const VersionNode* strings = root.Child(L"StringFileInfo");
    ASSERT_NE(strings, nullptr);
    // The table's name joins the language 0409, US English, with the code page 04b0, which is
    // 1200, Unicode.
    const VersionNode* table = strings->Child(L"040904b0");
    ASSERT_NE(table, nullptr);
    for (auto [key, text] :
         {std::pair{L"FileVersion", L"6, 14, 11, 21"}, std::pair{L"ProductVersion", L"6, 14, 11, 21"},
          std::pair{L"OriginalFilename", L"viewhelper-probe.exe"}}) {
        const VersionNode* entry = table->Child(key);
        ASSERT_NE(entry, nullptr) << key;
        EXPECT_EQ(entry->Text(), text);
    }
}
}  // namespace
