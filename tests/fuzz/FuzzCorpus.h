// The fuzzer's scripts, built into the test program: the seed corpus that
// mutations start from, and the scripts of earlier findings, kept as
// regression cases (tests/fuzz/corpus, tests/fuzz/regressions).
#pragma once
#include <string>
#include <vector>

struct ScriptFile {
    std::string name;
    std::string text;
};

extern const std::vector<ScriptFile> SeedScripts;
extern const std::vector<ScriptFile> RegressionScripts;
