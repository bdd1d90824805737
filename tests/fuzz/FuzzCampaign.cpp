#include "tests/fuzz/FuzzCampaign.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <set>

#include "tests/support/BoundedWait.h"
#include "tests/support/CrashVerdict.h"
#include "tests/support/HResultAssertions.h"
#include "tests/support/ProcessResources.h"
#include "scriptengine/ScriptEngine.h"
#include "tests/fuzz/ScriptMutator.h"
#include "platform/UniqueKernelHandle.h"

namespace {
// What the module hands the engine when it registers itself; the file name
// holds a quote, doubled in MODULE as the module doubles it.
struct Replacement {
    const wchar_t* name;
    const wchar_t* value;
    const char* ansiName;
    const char* ansiValue;
};
const Replacement Replacements[] = {
    {L"MODULE", L"C:\\Program Files\\Kel''s\\keltmpxx.dll", "MODULE", "C:\\Program Files\\Kel''s\\keltmpxx.dll"},
    {L"Module_Raw", L"C:\\Program Files\\Kel's\\keltmpxx.dll", "Module_Raw", "C:\\Program Files\\Kel's\\keltmpxx.dll"},
    {L"APPID", L"{6A3B1E52-0D47-4C1B-8E55-2F9B7C0A1D3E}", "APPID", "{6A3B1E52-0D47-4C1B-8E55-2F9B7C0A1D3E}"},
};

// The text as the engine sees it after expansion, for the replacements above.
// A reference to any other name is left as written: the engine refuses it.
std::string ExpandLikeTheEngine(const std::string& script) {
    std::string expanded;
    for (size_t i = 0; i < script.size(); ++i) {
        if (script[i] != '%') {
            const size_t bytes = CharacterBytes(script, i);
            expanded.append(script, i, bytes);
            i += bytes - 1;
            continue;
        }
        size_t close = i + 1;
        while (close < script.size() && script[close] != '%') close += CharacterBytes(script, close);
        if (close >= script.size()) {
            expanded += script.substr(i);
            break;
        }
        std::string name = script.substr(i + 1, close - i - 1);
        const char* value = name.empty() ? "%" : nullptr;
        for (const Replacement& r : Replacements) {
            if (!value && lstrcmpiA(name.c_str(), r.ansiName) == 0) value = r.ansiValue;
        }
        expanded += value ? value : script.substr(i, close - i + 1);
        i = close;
    }
    return expanded;
}

std::string Unquote(const std::string& token) {
    if (token.size() < 2 || token.front() != '\'') return token;
    std::string text;
    for (size_t i = 1; i + 1 < token.size();) {
        const size_t bytes = token[i] == '\'' && token[i + 1] == '\'' ? 2 : CharacterBytes(token, i);
        text.append(token, i, token[i] == '\'' ? 1 : bytes);
        i += bytes;
    }
    return text;
}

// Names the script marks NoRemove, as keys and as values ("NoRemove Val n").
struct NoRemoveNames {
    std::set<std::string> keys;
    std::set<std::string> values;
};

NoRemoveNames FindNoRemoveNames(const std::string& script) {
    NoRemoveNames names;
    std::vector<ScriptPiece> pieces = SplitScript(ExpandLikeTheEngine(script));
    for (size_t i = 0; i + 1 < pieces.size(); ++i) {
        if (lstrcmpiA(pieces[i].token.c_str(), "NoRemove") != 0) continue;
        std::string next = Unquote(pieces[i + 1].token);
        names.keys.insert(FoldRegistryName(next));
        if (lstrcmpiA(next.c_str(), "Val") == 0 && i + 2 < pieces.size()) {
            names.values.insert(FoldRegistryName(Unquote(pieces[i + 2].token)));
        }
    }
    return names;
}

std::string LastComponent(const std::string& foldedPath) {
    return foldedPath.substr(foldedPath.find_last_of('\\') + 1);
}

// Looks for the path's own prefix: in byte order a sibling such as A\ST
// may sort between A\S and its child A\S\T.
bool HasSubkey(const RegistrySnapshot& snapshot, const std::string& foldedPath) {
    const std::string prefix = foldedPath + "\\";
    auto next = snapshot.keys.lower_bound(prefix);
    return next != snapshot.keys.end() && next->first.compare(0, prefix.size(), prefix) == 0;
}

// An outcome the engine may report for some input: S_OK or a failure. Other
// success codes, and E_OUTOFMEMORY for scripts this small, are faults.
std::string CheckResult(const char* mode, HRESULT hr) {
    if (hr == S_OK || (FAILED(hr) && hr != E_OUTOFMEMORY)) return {};
    return std::string(mode) + " returned " + DescribeHResult(hr);
}

// The case running now, for the crash reporter and the watchdog.
std::atomic<const std::string*> currentName{nullptr};
std::atomic<const std::string*> currentScript{nullptr};
std::atomic<ULONGLONG> currentStart{0};
std::atomic<size_t> casesDone{0};

void ReportCurrentCase(const char* what) {
    const std::string* name = currentName.load();
    const std::string* script = currentScript.load();
    fprintf(stderr, "\nfuzz: finding in %s: %s\nfuzz: script \"%s\"\n", name ? name->c_str() : "(none)", what,
            script ? EscapeScript(*script, 4000).c_str() : "");
    fflush(stderr);
    if (name && script) SaveFinding(*name, *script);
}

void ReportCrash(DWORD exceptionCode) {
    char what[64];
    snprintf(what, sizeof what, "exception 0x%08lX", static_cast<unsigned long>(exceptionCode));
    ReportCurrentCase(what);
}

struct Campaign {
    const FuzzCases* cases;
    size_t maxFindings;
    FuzzReport report;
    std::string setupError;
};

DWORD WINAPI RunCampaign(void* parameter) {
    auto* campaign = static_cast<Campaign*>(parameter);
    // Room for the crash reporter after a stack overflow.
    ULONG guarantee = 64 * 1024;
    SetThreadStackGuarantee(&guarantee);
    ScratchRegistry scratch;
    if (LONG error = scratch.Redirect()) {
        campaign->setupError = "cannot redirect the root keys: error " + std::to_string(error);
        return 0;
    }
    ScriptChecker checker(scratch);
    // Loads what the engine loads on first use, so it does not count as a leak.
    checker.Check("HKCU { Warm { val d = d '1' } ForceRemove Warm }");
    checker.registerResults.clear();
    for (size_t i = 0; i < campaign->cases->count; ++i) {
        const std::string name = campaign->cases->name(i);
        const std::string script = campaign->cases->script(i);
        currentName = &name;
        currentScript = &script;
        currentStart = GetTickCount64();
        std::string problem = checker.Check(script, campaign->cases->wellFormed && campaign->cases->wellFormed(i));
        currentScript = nullptr;
        currentName = nullptr;
        casesDone = i + 1;
        if (!problem.empty()) {
            campaign->report.findings.push_back({name, problem, script});
            if (campaign->report.findings.size() >= campaign->maxFindings) break;
        }
    }
    campaign->report.registerResults = checker.registerResults;
    campaign->report.casesRun = casesDone;
    return 0;
}
}  // namespace

HRESULT RunScriptThroughEngine(const std::string& script, BOOL doRegister) {
    ScriptEngine engine;
    HRESULT hr = engine.MakeScriptEngine();
    for (const Replacement& r : Replacements) {
        if (SUCCEEDED(hr)) hr = engine.AddScriptReplacement(r.name, r.value);
    }
    return SUCCEEDED(hr) ? engine.RunScriptText(script.c_str(), doRegister) : hr;
}

// The invariant, per script, from the starting tree S (only the roots the
// script names are reset and compared: it can reach no other):
//  1. Register and unregister each return, within the case time bound and
//     without a crash, S_OK or a failure (CheckResult); register returns
//     S_OK for a script known to be well formed.
//  2. Neither run changes the process's handle count: every key the engine
//     opens is closed, on every path.
//  3. A script that registers with S_OK unregisters with S_OK: unregister
//     mode reads the same statements and checks less (it never parses a
//     value text).
//  4. When both return S_OK, the tree left by unregister holds no key that
//     was not in S unless
//       - it still has a subkey (a key with subkeys is kept, whoever put them
//         there; each of those subkeys is held to this same rule), or
//       - its name follows a NoRemove somewhere in the script (matched by name,
//         not by position: lenient, never a false alarm),
//     and no value that was not in S unless it is a default value (it goes
//     only with its key) or its name follows "NoRemove Val".
//  What unregister deletes is not checked: it may delete keys of S that the
//  script names. After a failed register nothing is checked about the tree:
//  the undo pass stops where the failure was, as the run does.
std::string ScriptChecker::Check(const std::string& script, bool wellFormed) {
    if (LONG error = scratch.Reset(dirtyRoots)) return "cannot reset the scratch tree: error " + std::to_string(error);
    if (!started) {
        startingTree = scratch.Snapshot();
        started = true;
    }
    const RegistrySnapshot& before = startingTree;
    const unsigned named = ScratchRegistry::RootsNamedIn(script) |
                           ScratchRegistry::RootsNamedIn(ExpandLikeTheEngine(script));
    dirtyRoots = named;

    const DWORD handlesBefore = ProcessOpenHandles();
    const HRESULT registered = RunScriptThroughEngine(script, TRUE);
    ++registerResults[registered];
    const DWORD handlesBetween = ProcessOpenHandles();
    const HRESULT unregistered = RunScriptThroughEngine(script, FALSE);
    const DWORD handlesAfter = ProcessOpenHandles();

    std::string problem = CheckResult("register", registered);
    if (problem.empty()) problem = CheckResult("unregister", unregistered);
    if (problem.empty() && wellFormed && registered != S_OK) {
        problem = "a well-formed script failed to register with " + DescribeHResult(registered);
    }
    if (problem.empty() && handlesBetween != handlesBefore) {
        problem = "register changed the handle count from " + std::to_string(handlesBefore) + " to " +
                  std::to_string(handlesBetween);
    }
    if (problem.empty() && handlesAfter != handlesBetween) {
        problem = "unregister changed the handle count from " + std::to_string(handlesBetween) + " to " +
                  std::to_string(handlesAfter);
    }
    if (problem.empty() && registered == S_OK && unregistered != S_OK) {
        problem = "register returned S_OK but unregister " + DescribeHResult(unregistered);
    }
    if (!problem.empty() || registered != S_OK) return problem;

    const RegistrySnapshot after = scratch.Snapshot(named);
    const NoRemoveNames kept = FindNoRemoveNames(script);
    for (const auto& [folded, path] : after.keys) {
        if (before.keys.count(folded) || HasSubkey(after, folded) || kept.keys.count(LastComponent(folded))) {
            continue;
        }
        return "register and unregister returned S_OK, and unregister left the key " + path;
    }
    for (const auto& [where, text] : after.values) {
        if (before.values.count(where) || where.second.empty() || kept.values.count(where.second)) continue;
        return "register and unregister returned S_OK, and unregister left the value " + text;
    }
    return {};
}

FuzzReport RunFuzzCases(const FuzzCases& cases, DWORD caseTimeoutMs, size_t maxFindings) {
    // The test program's crash handlers end the process; first they name the case.
    ReportCrashesThrough(ReportCrash);
    std::set_terminate([] {
        ReportCurrentCase("std::terminate");
        TerminateProcess(GetCurrentProcess(), 3);
    });
    Campaign campaign{&cases, maxFindings, {}, {}};
    casesDone = 0;
    UniqueKernelHandle worker(CreateThread(nullptr, HostThreadStackBytes, RunCampaign, &campaign,
                                           STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr));
    if (!worker) return {{{"setup", "cannot start the worker thread", ""}}, {}};
    // The worker cannot be stopped safely: a case past its bound ends the process.
    BoundedWait wait;
    wait.finished = [&] { return WaitForSingleObject(worker.Get(), 0) != WAIT_TIMEOUT; };
    wait.overdue = [&] {
        ULONGLONG start = currentStart.load();
        return currentScript.load() && GetTickCount64() - start > caseTimeoutMs;
    };
    wait.report = [] { ReportCurrentCase("time bound exceeded"); };
    wait.exitStatus = 4;
    WaitOrEndProcess(wait);
    worker.Reset();
    if (!campaign.setupError.empty()) campaign.report.findings.push_back({"setup", campaign.setupError, ""});
    return campaign.report;
}

void SaveFinding(const std::string& caseName, const std::string& script) {
    const char* folder = std::getenv("KEL_FUZZ_SAVE_DIR");
    if (!folder || !*folder) return;
    std::string file = caseName + ".regscript";
    std::replace(file.begin(), file.end(), ' ', '-');
    if (FILE* saved = fopen((std::string(folder) + "\\" + file).c_str(), "wb")) {
        fwrite(script.data(), 1, script.size(), saved);
        fclose(saved);
    }
}

std::string EscapeScript(const std::string& script, size_t limit) {
    std::string text;
    for (size_t i = 0; i < script.size() && i < limit; ++i) {
        const unsigned char c = static_cast<unsigned char>(script[i]);
        if (c == '\n') text += "\\n";
        else if (c == '\t') text += "\\t";
        else if (c == '\\') text += "\\\\";
        else if (c == '"') text += "\\\"";
        else if (c >= 0x20 && c < 0x7F) text += static_cast<char>(c);
        else {
            char hex[8];
            snprintf(hex, sizeof hex, "\\x%02X", c);
            text += hex;
        }
    }
    if (script.size() > limit) text += "...(" + std::to_string(script.size()) + " bytes)";
    return text;
}
