// The registry script engine against mutated scripts, its seed corpus and the
// scripts of earlier findings, under the invariant of ScriptChecker::Check.
// KEL_FUZZ_CASES, KEL_FUZZ_FIRST and KEL_FUZZ_SEED choose the mutated cases
// (scripts/fuzz N sets the first), KEL_FUZZ_CASE_MS the time bound of a case;
// a finding names its case, and KEL_FUZZ_FIRST=n KEL_FUZZ_CASES=1 runs that
// case alone.
#include <windows.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "FuzzCampaign.h"
#include "FuzzCorpus.h"
#include "ScriptMutator.h"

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

std::vector<std::string> CorpusTexts() {
    std::vector<std::string> texts;
    for (const ScriptFile& file : SeedScripts) texts.push_back(file.text);
    // Earlier findings are good starting points for new ones.
    for (const ScriptFile& file : RegressionScripts) texts.push_back(file.text);
    return texts;
}

FuzzCases FileCases(const std::vector<ScriptFile>& files) {
    return {files.size(), [&files](size_t i) { return files[i].text; },
            [&files](size_t i) { return files[i].name; }};
}

// KEL_FUZZ_SAVE_DIR names a folder for the scripts of findings, whole, ready
// to become regression cases.
void SaveFinding(const FuzzFinding& finding) {
    const char* folder = std::getenv("KEL_FUZZ_SAVE_DIR");
    if (!folder || !*folder) return;
    std::string path = std::string(folder) + "\\" + finding.caseName + ".regscript";
    std::replace(path.begin(), path.end(), ' ', '-');
    if (FILE* file = fopen(path.c_str(), "wb")) {
        fwrite(finding.script.data(), 1, finding.script.size(), file);
        fclose(file);
    }
}

void ExpectNoFindings(const std::vector<FuzzFinding>& findings) {
    for (const FuzzFinding& finding : findings) {
        SaveFinding(finding);
        ADD_FAILURE() << finding.caseName << ": " << finding.problem << "\n  script \""
                      << EscapeScript(finding.script) << "\"";
    }
}

TEST(ScriptFuzz, SeedScriptsRegisterAndUnregisterCleanly) {
    ASSERT_FALSE(SeedScripts.empty());
    ExpectNoFindings(RunFuzzCases(FileCases(SeedScripts), CaseTimeBoundMs(), MaxReportedFindings).findings);
    // A seed that does not register is no seed: mutations of it would only
    // ever test the first syntax error.
    for (const ScriptFile& seed : SeedScripts) {
        EXPECT_EQ(RunScriptThroughEngine(seed.text, TRUE), S_OK) << seed.name;
        EXPECT_EQ(RunScriptThroughEngine(seed.text, FALSE), S_OK) << seed.name;
    }
}

TEST(ScriptFuzz, EarlierFindingsStayFixed) {
    ExpectNoFindings(RunFuzzCases(FileCases(RegressionScripts), CaseTimeBoundMs(), MaxReportedFindings).findings);
}

TEST(ScriptFuzz, MutatedScriptsKeepTheInvariant) {
    const uint64_t count = EnvironmentNumber("KEL_FUZZ_CASES", DefaultCaseCount);
    const uint64_t first = EnvironmentNumber("KEL_FUZZ_FIRST", 0);
    const uint64_t seed = EnvironmentNumber("KEL_FUZZ_SEED", DefaultSeed);
    const ScriptMutator mutator(CorpusTexts());
    FuzzCases cases{static_cast<size_t>(count),
                    [&](size_t i) { return mutator.MakeCase(seed, first + i); },
                    [&](size_t i) { return "case " + std::to_string(first + i); }};
    const ULONGLONG start = GetTickCount64();
    const FuzzReport report = RunFuzzCases(cases, CaseTimeBoundMs(), MaxReportedFindings);
    ExpectNoFindings(report.findings);
    printf("fuzz: %llu cases from %llu, seed 0x%llx, in %.1f s; register gave", static_cast<unsigned long long>(count),
           static_cast<unsigned long long>(first), static_cast<unsigned long long>(seed),
           (GetTickCount64() - start) / 1000.0);
    for (const auto& [hr, times] : report.registerResults) {
        printf(" 0x%08lX x%zu", static_cast<unsigned long>(hr), times);
    }
    printf("\n");
}
}  // namespace
