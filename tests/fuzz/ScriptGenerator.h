// Registry scripts written from the grammar of the language instead of
// mutated from seeds: root keys in any spelling, nested key blocks, value
// statements of the four types, the key words ForceRemove, NoRemove, Delete
// and Val in any case, %name% references and quoted texts. Most scripts are
// well formed, so the interpreter, the value writers and the unregister pass
// see far more work than mutated scripts, which mostly stop at their first
// syntax error; some carry one deliberate fault somewhere inside, which
// sends registration through its undo pass.
#pragma once
#include <cstdint>
#include <string>

struct GeneratedScript {
    std::string text;
    // Written without a fault: the engine must register it with S_OK.
    bool wellFormed = false;
};

class ScriptGenerator {
public:
    // Under code page 932 (the process's ANSI code page follows its locale)
    // names and texts also hold double-byte characters whose second byte is
    // a backslash or a brace; under any other code page only single bytes.
    ScriptGenerator();

    // The script of case `caseIndex` under `seed`; the same pair gives the
    // same script on every run and every build under the same code page.
    GeneratedScript MakeCase(uint64_t seed, uint64_t caseIndex) const;

private:
    bool doubleByte;
};
