// What the probe's tests share: viewhelper-probe run as a user runs it (a
// separate process), against keltmpxx.dll registered with Wine's regsvr32
// and the sample vendor helpers in system32, their answers scripted through
// the samples' control block; and the helpers that read its reports.
#pragma once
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

#include "hostplatform/ComInitialization.h"
#include "KelDuvex.h"
#include "tests/support/HResultAssertions.h"
#include "tests/support/Processes.h"
#include "tests/support/RegistryDump.h"
#include "tests/support/SampleHelperControl.h"
#include "tests/support/SavedRegistryTree.h"
#include "tests/support/SystemDirectory.h"
#include "tests/support/TestPaths.h"
#include "tests/support/TestText.h"
#include "hostplatform/TextStrings.h"
#include "tests/support/LoadedLibrary.h"
#include "routing/VendorClasses.h"
#include "resources/Version.h"
#include "tests/support/VersionBlock.h"

using Microsoft::WRL::ComPtr;

inline constexpr int ExitAllWell = 0;
inline constexpr int ExitCallFailed = 1;
inline constexpr int ExitClassNotRegistered = 2;
inline constexpr int ExitUsage = 3;
inline constexpr int ExitInstallationFault = 4;

const std::string kHealthyVerdict =
    "Result: healthy: every call succeeded and no finding is an error (0 error findings, 0 warnings)";

struct Device {
    std::string name;
    std::string description;
    std::string id;
    std::string key;
    std::wstring adapterName;
};

inline std::vector<Device> SystemDevices() {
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

inline ProcessResult RunProgram(const std::string& program, const std::vector<std::string>& args) {
    std::string commandLine = QuoteArgument(program);
    for (const std::string& arg : args) commandLine += " " + QuoteArgument(arg);
    return RunCapturingOutput(commandLine);
}

inline ProcessResult Probe(const std::vector<std::string>& args) {
    return RunProgram(BinaryPath("viewhelper-probe.exe"), args);
}

// For arguments outside the ANSI code page: the command line goes as UTF-16.
inline ProcessResult ProbeWide(const std::vector<std::wstring>& args) {
    std::wstring commandLine = QuoteArgument(Widen(BinaryPath("viewhelper-probe.exe")));
    for (const std::wstring& arg : args) commandLine += L" " + QuoteArgument(arg);
    return RunCapturingOutput(commandLine);
}

// The report read with the library that wrote it. Lookups go through the
// non-const operator[], so a missing member reads as null instead of failing
// an assertion inside the library.
using Json = nlohmann::json;

inline Json ParseOrFail(const std::string& text) {
    Json document = Json::parse(text, nullptr, false);
    EXPECT_FALSE(document.is_discarded()) << "not a JSON document:\n" << text;
    return document.is_discarded() ? Json() : document;
}

inline std::string Text(const Json& value) {
    return value.is_string() ? value.get<std::string>() : std::string();
}
inline double Number(const Json& value) {
    return value.is_number() ? value.get<double>() : -1;
}
inline bool Bool(const Json& value) {
    return value.is_boolean() && value.get<bool>();
}

// The probe's text, redirected, is UTF-8 in CR LF lines; every line, the last
// included, ends in CR LF.
inline std::vector<std::string> Lines(const std::string& out) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = out.find("\r\n", start)) != std::string::npos; start = end + 2) {
        lines.push_back(out.substr(start, end - start));
    }
    EXPECT_EQ(start, out.size()) << "text after the last line break: " << out.substr(start);
    return lines;
}

// Each expected line appears whole, after the one before it.
inline void ExpectLinesInOrder(const std::vector<std::string>& lines, const std::vector<std::string>& expected) {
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
inline std::string AnswerText(HRESULT hr, const char* name) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08lX", static_cast<unsigned long>(hr));
    wchar_t* message = nullptr;
    FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                   static_cast<DWORD>(hr), 0, reinterpret_cast<wchar_t*>(&message), 0, nullptr);
    std::wstring text = message ? message : L"";
    LocalFree(message);
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) text.pop_back();
    return std::string(hex) + " " + name + (text.empty() ? "" : " (" + Utf8String(text) + ")");
}

// One copy in each test file, not inline: the files build more keys from
// these at start-up, and clang starts an inline variable after them.
const std::string kClassKey = "CLSID\\" + GuidText(CLSID_ViewHelper);
const std::string kIntelClassKey = "CLSID\\" + GuidText(CLSID_IntelViewHelper);

inline std::string Join(const std::vector<ULONG>& ids) {
    std::string text;
    for (ULONG id : ids) text += (text.empty() ? "" : ",") + std::to_string(id);
    return text;
}

inline std::vector<ULONG> Ids(const Json& list) {
    std::vector<ULONG> ids;
    if (!list.is_array()) return ids;
    for (const Json& item : list) ids.push_back(static_cast<ULONG>(Number(item)));
    return ids;
}

// What the row-0 helper itself answers, asked directly in this process: the
// probe must show these same answers, passed through the proxy.
struct HelperAnswers {
    std::vector<ULONG> connected[2];  // by flags
    std::vector<ULONG> activeSource0;
};

inline std::vector<ULONG> AskHelperList(IViewHelper* helper, const std::wstring& adapter, bool topology,
                                        ULONG argument) {
    std::wstring name = adapter;
    ULONG ids[16] = {};
    ULONG count = 16;
    HRESULT hr = topology ? helper->GetActiveTopology(name.data(), argument, &count, ids)
                          : helper->GetConnectedIDs(name.data(), &count, ids, argument);
    EXPECT_HRESULT_EQ(hr, S_OK);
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
        EXPECT_HRESULT_EQ(CoCreateInstance(CLSID_MakerViewHelper, nullptr, CLSCTX_INPROC_SERVER, IID_IViewHelper,
                                           reinterpret_cast<void**>(helper.GetAddressOf())),
                          S_OK);
        if (!helper) return answers;
        answers.connected[0] = AskHelperList(helper.Get(), adapter, false, 0);
        answers.connected[1] = AskHelperList(helper.Get(), adapter, false, 1);
        answers.activeSource0 = AskHelperList(helper.Get(), adapter, true, 0);
        maker->Reset();  // these calls are not the probe's
        return answers;
    }

public:
    // The row-0 helper's control block, for the cases that script it.
    static SampleHelperControl& Maker() { return *maker; }

protected:
    inline static SampleHelperControl* maker = nullptr;
    inline static SampleHelperControl* intel = nullptr;
    inline static SystemDirectoryFile* makerLibrary = nullptr;
    inline static SystemDirectoryFile* intelLibrary = nullptr;
    inline static bool registered = false;
};

// The vendor row line of a device that carries neither vendor's hardware ID,
// as Wine's one adapter does.
inline const char* const kNeitherPrefixRoute =
    "      vendor     row 0, keltmmxx.dll (DeviceID matches neither vendor prefix: a new proxy object serves it "
    "from row 0)";

inline std::vector<std::string> DeviceLines(const Device& device, size_t index) {
    return {"  [" + std::to_string(index) + "] " + device.name + "  \"" + device.description + "\"",
            "      DeviceID   " + device.id, "      DeviceKey  " + device.key, kNeitherPrefixRoute};
}

// The diagnosis of the suite's installation: keltmpxx.dll registered from
// beside the tests, the sample helpers in the system directory.
inline std::vector<std::string> InstalledDiagnosisLines() {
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
    const struct {
        const char* row;
        const char* library;
        const CLSID& clsid;
    } vendors[] = {{"0", "keltmmxx.dll", CLSID_MakerViewHelper}, {"1", "igfxtmm.dll", CLSID_IntelViewHelper}};
    for (const auto& vendor : vendors) {
        std::string file = SystemDirectoryPath(vendor.library) + " (file present, version none)";
        lines.insert(lines.end(),
                     {std::string("  vendor row ") + vendor.row + ", " + vendor.library,
                      "    system directory  " + file, "    class " + GuidText(vendor.clsid) + ": registered",
                      "      InprocServer32  " + file, "      ThreadingModel  Both"});
    }
    return lines;
}
