// The registry script engine against mutated scripts, scripts generated from
// the grammar, its seed corpus and the scripts of earlier findings, under the
// invariant of ScriptChecker::Check. KEL_FUZZ_CASES, KEL_FUZZ_FIRST and
// KEL_FUZZ_SEED choose the numbered cases of each kind (scripts/fuzz sets
// them per shard), KEL_FUZZ_CASE_MS the time bound of a case,
// KEL_FUZZ_CODE_PAGE the code page a run needs; a finding names
// its case ("case n" mutated, "generated case n"), and KEL_FUZZ_FIRST=n
// KEL_FUZZ_CASES=1 runs that case alone.
#include <windows.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "tests/fuzz/FuzzCampaign.h"
#include "tests/fuzz/FuzzCorpus.h"
#include "tests/support/HResultAssertions.h"
#include "tests/fuzz/ScriptGenerator.h"
#include "tests/fuzz/ScriptMutator.h"

namespace {
// Cases of the run inside the test suite: enough to reach every mutation
// many times, well under a minute under Wine.
constexpr uint64_t DefaultCaseCount = 3000;
constexpr uint64_t DefaultSeed = 0x4B656C46757A7A31ull;  // fixed: a run is repeatable
constexpr DWORD DefaultCaseTimeBoundMs = 5000;
constexpr size_t MaxReportedFindings = 20;

uint64_t EnvironmentNumber(const char* name, uint64_t fallback) {
    const char* text = std::getenv(name);
    return text && *text ? std::strtoull(text, nullptr, 0) : fallback;
}

// KEL_FUZZ_CASE_MS: the time bound of one case, for slower machines.
DWORD CaseTimeBoundMs() {
    return static_cast<DWORD>(EnvironmentNumber("KEL_FUZZ_CASE_MS", DefaultCaseTimeBoundMs));
}

// KEL_FUZZ_CODE_PAGE: the ANSI code page a run is meant for. Under Wine it
// follows the locale, which a machine may lack: such a run is skipped.
std::string CodePageMismatch() {
    const uint64_t codePage = EnvironmentNumber("KEL_FUZZ_CODE_PAGE", 0);
    if (!codePage || codePage == GetACP()) return {};
    return "meant for code page " + std::to_string(codePage) + ", the process has " + std::to_string(GetACP()) +
           " (is the locale missing?)";
}

std::vector<std::string> CorpusTexts() {
    std::vector<std::string> texts;
    for (const ScriptFile& file : SeedScripts) texts.push_back(file.text);
    // Earlier findings are good starting points for new ones.
    for (const ScriptFile& file : RegressionScripts) texts.push_back(file.text);
    return texts;
}

FuzzCases FileCases(const std::vector<ScriptFile>& files) {
    return {files.size(),
            [&files](size_t i) { return files[i].text; },
            [&files](size_t i) { return files[i].name; },
            {}};
}

void ExpectNoFindings(const std::vector<FuzzFinding>& findings) {
    for (const FuzzFinding& finding : findings) {
        SaveFinding(finding.caseName, finding.script);
        printf("fuzz: finding in %s: %s\n", finding.caseName.c_str(), finding.problem.c_str());
        ADD_FAILURE() << finding.caseName << ": " << finding.problem << "\n  script \"" << EscapeScript(finding.script)
                      << "\"";
    }
}

// Runs the numbered cases that KEL_FUZZ_FIRST, KEL_FUZZ_CASES and
// KEL_FUZZ_SEED choose, each made by `makeCase` and named "<prefix>case n",
// and prints what register mode gave: one line for people, one tally line
// that scripts/fuzz adds up over its shards.
using CaseMaker = std::function<GeneratedScript(uint64_t seed, uint64_t caseIndex)>;

void RunNumberedCases(const char* kind, const char* prefix, const CaseMaker& makeCase) {
    const uint64_t count = EnvironmentNumber("KEL_FUZZ_CASES", DefaultCaseCount);
    const uint64_t first = EnvironmentNumber("KEL_FUZZ_FIRST", 0);
    const uint64_t seed = EnvironmentNumber("KEL_FUZZ_SEED", DefaultSeed);
    FuzzCases cases{static_cast<size_t>(count), [&](size_t i) { return makeCase(seed, first + i).text; },
                    [&](size_t i) { return prefix + ("case " + std::to_string(first + i)); },
                    [&](size_t i) { return makeCase(seed, first + i).wellFormed; }};
    const ULONGLONG start = GetTickCount64();
    const FuzzReport report = RunFuzzCases(cases, CaseTimeBoundMs(), MaxReportedFindings);
    const double seconds = (GetTickCount64() - start) / 1000.0;
    ExpectNoFindings(report.findings);
    printf("fuzz: %zu %s cases from %llu, seed 0x%llx, in %.1f s; register gave", report.casesRun, kind,
           static_cast<unsigned long long>(first), static_cast<unsigned long long>(seed), seconds);
    std::string results;
    for (const auto& [hr, times] : report.registerResults) {
        printf(" 0x%08lX x%zu", static_cast<unsigned long>(hr), times);
        char entry[32];
        snprintf(entry, sizeof entry, "%s0x%08lX:%zu", results.empty() ? "" : ",", static_cast<unsigned long>(hr),
                 times);
        results += entry;
    }
    printf("\nfuzz-tally kind=%s codepage=%u cases=%zu seconds=%.1f findings=%zu results=%s\n", kind, GetACP(),
           report.casesRun, seconds, report.findings.size(), results.c_str());
}

TEST(ScriptFuzz, SeedScriptsRegisterAndUnregisterCleanly) {
    if (const std::string why = CodePageMismatch(); !why.empty()) GTEST_SKIP() << why;
    ASSERT_FALSE(SeedScripts.empty());
    ExpectNoFindings(RunFuzzCases(FileCases(SeedScripts), CaseTimeBoundMs(), MaxReportedFindings).findings);
    // A seed that does not register is no seed: mutations of it would only
    // ever test the first syntax error.
    for (const ScriptFile& seed : SeedScripts) {
        EXPECT_HRESULT_EQ(RunScriptThroughEngine(seed.text, TRUE), S_OK) << seed.name;
        EXPECT_HRESULT_EQ(RunScriptThroughEngine(seed.text, FALSE), S_OK) << seed.name;
    }
}

TEST(ScriptFuzz, EarlierFindingsStayFixed) {
    if (const std::string why = CodePageMismatch(); !why.empty()) GTEST_SKIP() << why;
    ExpectNoFindings(RunFuzzCases(FileCases(RegressionScripts), CaseTimeBoundMs(), MaxReportedFindings).findings);
}

TEST(ScriptFuzz, MutatedScriptsKeepTheInvariant) {
    if (const std::string why = CodePageMismatch(); !why.empty()) GTEST_SKIP() << why;
    const ScriptMutator mutator(CorpusTexts());
    RunNumberedCases("mutated", "", [&](uint64_t seed, uint64_t i) {
        // A mutation may break any script: nothing is known about its result.
        return GeneratedScript{mutator.MakeCase(seed, i), false};
    });
}

TEST(ScriptFuzz, GeneratedScriptsKeepTheInvariant) {
    if (const std::string why = CodePageMismatch(); !why.empty()) GTEST_SKIP() << why;
    const ScriptGenerator generator;
    RunNumberedCases("generated", "generated ", [&](uint64_t seed, uint64_t i) { return generator.MakeCase(seed, i); });
}
}  // namespace
