// Mutations of registry scripts for the fuzzer: byte-level edits that break
// the lexical structure, and token-level edits that keep tokens whole but
// reorder, repeat, splice and replace them, so that the interpreter meets
// well-formed-looking scripts in odd shapes.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// splitmix64: a small generator whose sequence is the same on every compiler
// and library, so a case number names one script for good.
class FuzzRandom {
public:
    explicit FuzzRandom(uint64_t seed) : state(seed) {}
    uint64_t Next();
    // Uniform enough in [0, n) for n > 0.
    size_t Below(size_t n) { return static_cast<size_t>(Next() % n); }
    bool OneIn(size_t n) { return Below(n) == 0; }

private:
    uint64_t state;
};

// A token of a script with the text that separated it from the one before,
// so that joining the pieces gives back the script byte for byte.
struct ScriptPiece {
    std::string separator;
    std::string token;
};

// Bytes of the character at `at`: two for a lead byte of the ANSI code page
// with a byte after it, whatever that byte is, as CharNextA steps through
// text; otherwise one.
size_t CharacterBytes(const std::string& text, size_t at);

// Splits a script the way the engine reads it, character by character: runs
// of non-blanks, and quoted texts (a doubled quote inside stays inside).
// Trailing blanks become a last piece with an empty token.
std::vector<ScriptPiece> SplitScript(const std::string& script);
std::string JoinScript(const std::vector<ScriptPiece>& pieces);

class ScriptMutator {
public:
    // corpus: the seed scripts that mutations start from and splice in.
    explicit ScriptMutator(std::vector<std::string> corpus) : corpus(std::move(corpus)) {}

    // The script of case `caseIndex` under `seed`: a corpus script with one to
    // four mutations stacked, at most MaxScriptBytes long.
    std::string MakeCase(uint64_t seed, uint64_t caseIndex) const;

    static constexpr size_t MaxScriptBytes = 64 * 1024;

private:
    void MutateBytes(std::string& script, FuzzRandom& random) const;
    void MutateTokens(std::string& script, FuzzRandom& random) const;
    void Nest(std::string& script, FuzzRandom& random) const;

    std::vector<std::string> corpus;
};
