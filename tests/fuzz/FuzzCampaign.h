// Runs registry scripts through the engine in register and then unregister
// mode under the scratch roots and checks what the engine must guarantee for
// any input. See ScriptChecker::Check for the exact invariant.
#pragma once
#include <windows.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tests/fuzz/ScratchRegistry.h"

struct FuzzFinding {
    std::string caseName;
    std::string problem;
    std::string script;
};

// Applies the invariant to one script; the scratch tree is reset first.
class ScriptChecker {
public:
    explicit ScriptChecker(ScratchRegistry& scratch) : scratch(scratch) {}
    // Empty when the script passes; otherwise what went wrong. A script
    // known to be well formed must also register with S_OK.
    std::string Check(const std::string& script, bool wellFormed = false);

    // How often register mode gave each result: shows what the cases reach.
    std::map<HRESULT, size_t> registerResults;

private:
    ScratchRegistry& scratch;
    // The starting tree, the same before every case.
    RegistrySnapshot startingTree;
    bool started = false;
    // Roots the previous case could have changed.
    unsigned dirtyRoots = ScratchRegistry::AllRoots;
};

struct FuzzCases {
    size_t count = 0;
    std::function<std::string(size_t)> script;
    std::function<std::string(size_t)> name;
    // Optional: whether case i is well formed, and so must register.
    std::function<bool(size_t)> wellFormed;
};

// Stack reserve of the thread that runs the engine: what a host thread gets on
// Windows by default (1 MB), not the larger one of our own test programs.
constexpr SIZE_T HostThreadStackBytes = 1024 * 1024;

// Runs every case on one worker thread with a host-sized stack while this
// thread watches the clock. A case that takes longer than caseTimeoutMs, or
// that crashes the process, is reported on stderr with its name and script,
// and the process ends: neither can be recovered from in-process.
struct FuzzReport {
    std::vector<FuzzFinding> findings;
    std::map<HRESULT, size_t> registerResults;
    size_t casesRun = 0;
};
FuzzReport RunFuzzCases(const FuzzCases& cases, DWORD caseTimeoutMs, size_t maxFindings);

// Writes the script of a finding, whole, as <caseName>.regscript into the
// folder that KEL_FUZZ_SAVE_DIR names (nothing when it is not set), ready to
// become a regression case.
void SaveFinding(const std::string& caseName, const std::string& script);

// A script as a printable C-like literal, cut after `limit` bytes.
std::string EscapeScript(const std::string& script, size_t limit = 800);

// Runs a script through a fresh engine with the module's replacements.
HRESULT RunScriptThroughEngine(const std::string& script, BOOL doRegister);
