// The probe's command line, read in this process: numbers in exactly the
// forms the usage text gives, adapters by index or by any name, and the
// arguments a malformed command line is blamed on.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tools/viewhelper-probe/ProbeOptions.h"

namespace {
// For a rejected text the value column is only a filler; the test does not read it.
struct NumberCase {
    const wchar_t* text;
    bool valid;
    ULONG value;
};

// The rows sit on both sides of the ULONG limit: 4294967295 and 0xFFFFFFFF pass, one more fails in
// either base. 18446744073709551616 is 2 to the 64th, which would wrap to 0 in a 64-bit sum and
// look valid. The hex row with many leading zeros shows that the value is limited, not the number
// of digits.
const NumberCase kNumberCases[] = {
    {L"0", true, 0},
    {L"4352", true, 4352},
    {L"010", true, 10},  // decimal, not octal
    {L"0x1100", true, 0x1100},
    {L"0XfF", true, 0xFF},
    {L"4294967295", true, 0xFFFFFFFF},
    {L"0xFFFFFFFF", true, 0xFFFFFFFF},
    {L"0x00000000000001", true, 1},
    {L"4294967296", false, 0},
    {L"18446744073709551616", false, 0},
    {L"0x100000000", false, 0},
    {L"-1", false, 0},
    {L"+1", false, 0},
    {L"-0", false, 0},
    {L"", false, 0},
    {L"0x", false, 0},
    {L" 1", false, 0},
    {L"1 ", false, 0},
    {L"1e3", false, 0},
    {L"0b1", false, 0},
    {L"12a", false, 0},
    {L"0x1g", false, 0},
    {L"x10", false, 0},
    {L"\xFF11", false, 0},  // a fullwidth digit one
};

TEST(ProbeNumbers, AcceptOnlyDecimalAndHexInRange) {
    for (const NumberCase& c : kNumberCases) {
        // Each wide character is cut to a char here, which is good enough for a trace; the
        // fullwidth digit shows up as some other byte.
        SCOPED_TRACE(testing::Message() << "'" << std::string(c.text, c.text + wcslen(c.text)) << "'");
        // No row expects this start value, so a parser that stores 0 or a partial result before
        // refusing the text is caught.
        ULONG value = 0xDEADBEEF;
        EXPECT_EQ(ParseNumber(c.text, value), c.valid);
        EXPECT_EQ(value, c.valid ? c.value : 0xDEADBEEF) << "a rejected number leaves the value alone";
    }
}

// An adapter is given by index or by name, and the index decides which: when it is empty the name
// counts, even an empty name, as in the EmptyName row.
struct AcceptedCase {
    const char* label;
    std::vector<std::wstring> args;
    std::optional<ULONG> index;
    std::wstring name;
    ULONG source;
    std::vector<ULONG> targets;
};

// HexAndLeadingZeros reads 0x1 as index 1, 010 as source 10, and 1,0x2,007 as targets 1, 2 and 7.
// An empty last argument is a valid, empty target list. After --adapter-name the next argument is
// taken as a name whatever it looks like, so 1234 is no index and --json no option.
const AcceptedCase kAcceptedCases[] = {
    {"Index", {L"--set-topology", L"0", L"0", L"4352"}, 0u, L"", 0, {4352}},
    {"HexAndLeadingZeros", {L"--set-topology", L"0x1", L"010", L"1,0x2,007"}, 1u, L"", 10, {1, 2, 7}},
    {"DeviceKey",
     {L"--set-topology", L"\\Registry\\Machine\\X\\0000", L"1", L""},
     std::nullopt,
     L"\\Registry\\Machine\\X\\0000",
     1,
     {}},
    {"NonAnsiName",
     {L"--set-topology",
      L"\x00C4"
      L"d\x00E4pter_\x00F1_\x65E5\x672C",
      L"0", L"1"},
     std::nullopt,
     L"\x00C4"
     L"d\x00E4pter_\x00F1_\x65E5\x672C",
     0,
     {1}},
    {"NameThatLooksLikeANumber",
     {L"--set-topology", L"--adapter-name", L"1234", L"0", L"1"},
     std::nullopt,
     L"1234",
     0,
     {1}},
    {"NameThatLooksLikeAnOption",
     {L"--set-topology", L"--adapter-name", L"--json", L"0", L"1"},
     std::nullopt,
     L"--json",
     0,
     {1}},
    {"EmptyName", {L"--set-topology", L"--adapter-name", L"", L"0", L"1"}, std::nullopt, L"", 0, {1}},
};

// Keeps failure output to the label instead of a dump of the struct's bytes.
void PrintTo(const AcceptedCase& c, std::ostream* os) {
    *os << c.label;
}

class ProbeAcceptedCommandLine : public testing::TestWithParam<AcceptedCase> {};

TEST_P(ProbeAcceptedCommandLine, GivesTheTopologyChangeAsTyped) {
    const AcceptedCase& c = GetParam();
    ProbeOptions options;
    std::wstring error;
    // Stops the test on a refused line, since the options would then mean nothing; the parser's
    // own reason goes into the failure.
    ASSERT_TRUE(ParseProbeOptions(c.args, options, error)) << std::string(error.begin(), error.end());
    // Must be an ASSERT: the next line dereferences the optional.
    ASSERT_TRUE(options.setTopology);
    const TopologyChange& change = *options.setTopology;
    EXPECT_EQ(change.adapter.deviceIndex, c.index);
    EXPECT_TRUE(change.adapter.name == c.name);
    EXPECT_EQ(change.sourceId, c.source);
    EXPECT_EQ(change.targetIds, c.targets);
    // Catches a name leaking into the flags: in NameThatLooksLikeAnOption, --json is the adapter's
    // name and must not turn on JSON output.
    EXPECT_FALSE(options.commit || options.json || options.help || options.version);
}

// Labels end up in the test names, so they must be unique and made of letters and digits only.
INSTANTIATE_TEST_SUITE_P(Cases, ProbeAcceptedCommandLine, testing::ValuesIn(kAcceptedCases),
                         [](const testing::TestParamInfo<AcceptedCase>& info) { return info.param.label; });

// The reason needs only to contain the blamed text, so the wording around it may change freely.
struct MalformedCase {
    std::vector<std::wstring> args;
    const wchar_t* blamed;  // what the reason must name
};

// An ADAPTER such as -1 or +0 is refused as a bad number and not taken for a name, while 1abc must
// bring up the --adapter-name hint. An empty ADAPTER is refused although --adapter-name accepts an
// empty NAME. With --adapter-name x 0 the name and the source are there but the IDs are not, so
// --set-topology is blamed. Outside --set-topology, --adapter-name is an unknown argument.
const MalformedCase kMalformedCases[] = {
    {{L"--set-topology", L"-1", L"0", L"1"}, L"ADAPTER '-1'"},
    {{L"--set-topology", L"18446744073709551616", L"0", L"1"}, L"ADAPTER '18446744073709551616'"},
    {{L"--set-topology", L"+0", L"0", L"1"}, L"ADAPTER '+0'"},
    {{L"--set-topology", L"1abc", L"0", L"1"}, L"--adapter-name NAME"},
    {{L"--set-topology", L"", L"0", L"1"}, L"ADAPTER is empty"},
    {{L"--set-topology", L"0", L"-1", L"1"}, L"SOURCE '-1'"},
    {{L"--set-topology", L"0", L"4294967296", L"1"}, L"SOURCE '4294967296'"},
    {{L"--set-topology", L"0", L"zero", L"1"}, L"SOURCE 'zero'"},
    {{L"--set-topology", L"0", L"0", L"1,,2"}, L"'1,,2'"},
    {{L"--set-topology", L"0", L"0", L"1,"}, L"'1,'"},
    {{L"--set-topology", L"0", L"0", L"0x100000000"}, L"'0x100000000'"},
    {{L"--set-topology", L"0", L"0"}, L"--set-topology needs ADAPTER SOURCE ID,ID,..."},
    {{L"--set-topology"}, L"--set-topology needs ADAPTER SOURCE ID,ID,..."},
    {{L"--set-topology", L"--adapter-name"}, L"--adapter-name needs NAME"},
    {{L"--set-topology", L"--adapter-name", L"x", L"0"}, L"--set-topology needs ADAPTER SOURCE ID,ID,..."},
    {{L"--set-topology", L"0", L"0", L"1", L"--set-topology", L"0", L"0", L"2"}, L"--set-topology is given twice"},
    {{L"--commit", L"--commit"}, L"--commit is given twice"},
    {{L"--bogus"}, L"unknown argument '--bogus'"},
    {{L"--adapter-name", L"x"}, L"unknown argument '--adapter-name'"},
    {{L"-H"}, L"unknown argument '-H'"},
};

TEST(ProbeMalformedCommandLine, IsRefusedNamingTheArgument) {
    for (const MalformedCase& c : kMalformedCases) {
        std::wstring joined;
        // The brackets keep empty arguments visible in the trace.
        for (const std::wstring& arg : c.args) joined += L" [" + arg + L"]";
        SCOPED_TRACE(std::string(joined.begin(), joined.end()));
        ProbeOptions options;
        std::wstring error;
        EXPECT_FALSE(ParseProbeOptions(c.args, options, error));
        EXPECT_NE(error.find(c.blamed), std::wstring::npos) << std::string(error.begin(), error.end());
    }
}

TEST(ProbeCommandLine, HelpAndVersionInEveryDocumentedForm) {
    const struct {
        std::vector<std::wstring> args;
        bool help;
        bool version;
    } cases[] = {
        {{L"-h"}, true, false},
        {{L"--help"}, true, false},
        {{L"/?"}, true, false},
        {{L"--version"}, false, true},
        {{L"--json", L"--help"}, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.args.back().begin(), c.args.back().end()));
        ProbeOptions options;
        std::wstring error;
        ASSERT_TRUE(ParseProbeOptions(c.args, options, error));
        EXPECT_EQ(options.help, c.help);
        EXPECT_EQ(options.version, c.version);
    }
    std::wstring usage = ProbeUsage();
    // The usage lines end at the first blank line. Without one, find gives npos and substr keeps
    // the whole text, so the checks below would then search all of it.
    std::wstring firstLines = usage.substr(0, usage.find(L"\n\n"));
    for (const wchar_t* form :
         {L"--json", L"--set-topology ADAPTER SOURCE ID,ID,...", L"--commit", L"-h", L"--help", L"/?", L"--version"}) {
        EXPECT_NE(firstLines.find(form), std::wstring::npos)
            << "usage lines lack " << std::string(form, form + wcslen(form));
    }
    // Searched in the whole text, because this form may be explained below the usage lines.
    EXPECT_NE(usage.find(L"--adapter-name NAME"), std::wstring::npos);
}
}  // namespace
