#include "tests/fuzz/ScriptMutator.h"

#include <windows.h>

#include <algorithm>
#include <iterator>

namespace {
bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Bytes that mean something to the expander, the tokenizer or the value
// parsers, and a few that mean nothing but are not plain ASCII.
// clang-format off
const char InterestingBytes[] = {' ', '\t', '\n', '\r', '\v', '\f', '{', '}', '=', '\'', '%',
                                 '\\', '0', 'a', 'F', 'x', '-', '\x80', '\x81', '\xA0', '\xFF'};
// clang-format on

// Tokens worth dropping into a script: key words in several cases, type
// letters, value texts at the edges of their parsers, root and protected
// names, references, and tokens that begin with a brace or an equals sign.
// clang-format off
const char* const DictionaryTokens[] = {
    "{", "}", "=", "''", "'a''b'", "'{'", "'}'", "'='", "ForceRemove", "forceremove", "FORCEREMOVE",
    "NoRemove", "noremove", "Delete", "DELETE", "Val", "val", "s", "S", "d", "D", "m", "M", "b", "B",
    "e", "x", "'4294967295'", "'4294967296'", "'-1'", "'0x1F'", "'&H10'", "' 7 '", "'1e3'", "'0A1b'",
    "'ABC'", "'zz'", "'a\\0b\\0\\0c'", "'\\0'", "'\\'", "'\\0\\0'", "CLSID", "clsid", "Software",
    "AppID", "TypeLib", "HKCU", "HKLM", "HKCR", "hkcu", "HKEY_CURRENT_USER", "HKU", "HKCC", "HKPD",
    "HKDD", "%%", "%MODULE%", "%module%", "%APPID%", "%Missing%", "%", "'%MODULE%'", "a\\b", "{x",
    "}x", "=x", "'", "Existing", "Shared", "Foreign", "Empty", "Leaf"};
// clang-format on

// The longest token the engine reads and the shortest one it refuses.
std::string LongToken(size_t length, bool quoted) {
    std::string text(length, 'k');
    return quoted ? "'" + text + "'" : text;
}

std::string PickDictionaryToken(FuzzRandom& random) {
    switch (random.Below(40)) {
    case 0:
        return LongToken(4094, random.OneIn(2));
    case 1:
        return LongToken(4095, random.OneIn(2));
    case 2:
        return LongToken(255 + random.Below(3), false);  // the registry's key name limit
    default:
        return DictionaryTokens[random.Below(std::size(DictionaryTokens))];
    }
}

const char* PickSeparator(FuzzRandom& random) {
    static const char* const separators[] = {" ", "\n", "\t", "\r\n", "  "};
    return separators[random.Below(std::size(separators))];
}
}  // namespace

uint64_t FuzzRandom::Next() {
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

size_t CharacterBytes(const std::string& text, size_t at) {
    return at + 1 < text.size() && text[at + 1] != '\0' && IsDBCSLeadByte(static_cast<BYTE>(text[at])) ? 2 : 1;
}

std::vector<ScriptPiece> SplitScript(const std::string& script) {
    std::vector<ScriptPiece> pieces;
    size_t i = 0;
    while (i < script.size()) {
        ScriptPiece piece;
        while (i < script.size() && IsBlank(script[i])) piece.separator += script[i++];
        size_t start = i;
        if (i < script.size() && script[i] == '\'') {
            ++i;
            while (i < script.size()) {
                if (script[i] == '\'' && (i + 1 >= script.size() || script[i + 1] != '\'')) {
                    ++i;
                    break;
                }
                i += script[i] == '\'' ? 2 : CharacterBytes(script, i);
            }
        } else {
            while (i < script.size() && !IsBlank(script[i])) i += CharacterBytes(script, i);
        }
        piece.token = script.substr(start, i - start);
        pieces.push_back(std::move(piece));
    }
    return pieces;
}

std::string JoinScript(const std::vector<ScriptPiece>& pieces) {
    std::string script;
    for (const ScriptPiece& piece : pieces) script += piece.separator + piece.token;
    return script;
}

std::string ScriptMutator::MakeCase(uint64_t seed, uint64_t caseIndex) const {
    FuzzRandom random(seed ^ (caseIndex * 0xD1B54A32D192ED03ull));
    std::string script = corpus.empty() ? std::string() : corpus[random.Below(corpus.size())];
    const size_t mutations = 1 + random.Below(4);
    for (size_t m = 0; m < mutations; ++m) {
        switch (random.Below(10)) {
        case 0:
        case 1:
        case 2:
        case 3:
            MutateBytes(script, random);
            break;
        case 9:
            Nest(script, random);
            break;
        default:
            MutateTokens(script, random);
            break;
        }
        if (script.size() > MaxScriptBytes) script.resize(MaxScriptBytes);
    }
    // The engine reads NUL-terminated text; an embedded NUL would only hide
    // the rest of the case from it.
    std::replace(script.begin(), script.end(), '\0', ' ');
    return script;
}

void ScriptMutator::MutateBytes(std::string& script, FuzzRandom& random) const {
    auto interesting = [&] { return InterestingBytes[random.Below(std::size(InterestingBytes))]; };
    const size_t at = script.empty() ? 0 : random.Below(script.size());
    switch (random.Below(6)) {
    case 0:
        if (!script.empty()) script[at] = static_cast<char>(script[at] ^ (1 << random.Below(8)));
        break;
    case 1:
        if (!script.empty()) script[at] = interesting();
        break;
    case 2:
        script.insert(script.begin() + static_cast<std::ptrdiff_t>(at), interesting());
        break;
    case 3:
        script.insert(script.begin() + static_cast<std::ptrdiff_t>(at), static_cast<char>(1 + random.Below(255)));
        break;
    case 4:
        script.erase(at, 1 + random.Below(8));
        break;
    default: {
        std::string copy = script.substr(at, 1 + random.Below(32));
        script.insert(random.Below(script.size() + 1), copy);
        break;
    }
    }
}

void ScriptMutator::MutateTokens(std::string& script, FuzzRandom& random) const {
    std::vector<ScriptPiece> pieces = SplitScript(script);
    if (pieces.empty()) pieces.push_back({"", PickDictionaryToken(random)});
    const size_t at = random.Below(pieces.size());
    switch (random.Below(7)) {
    case 0:
        pieces.erase(pieces.begin() + static_cast<std::ptrdiff_t>(at));
        break;
    case 1:
        pieces.insert(pieces.begin() + static_cast<std::ptrdiff_t>(random.Below(pieces.size() + 1)), pieces[at]);
        break;
    case 2:
        std::swap(pieces[at].token, pieces[random.Below(pieces.size())].token);
        break;
    case 3:
        pieces[at].token = PickDictionaryToken(random);
        break;
    case 4:
        pieces.insert(pieces.begin() + static_cast<std::ptrdiff_t>(at),
                      {PickSeparator(random), PickDictionaryToken(random)});
        break;
    case 5:
        // Glue a token to its neighbour: "HKCU{" or "name=".
        pieces[at].separator.clear();
        break;
    default: {
        // Splice a run of tokens from another seed in place of a run of ours.
        std::vector<ScriptPiece> other = SplitScript(corpus[random.Below(corpus.size())]);
        if (other.empty()) break;
        const size_t from = random.Below(other.size());
        const size_t count = 1 + random.Below(std::min<size_t>(16, other.size() - from));
        const size_t drop = random.Below(std::min<size_t>(8, pieces.size() - at) + 1);
        pieces.erase(pieces.begin() + static_cast<std::ptrdiff_t>(at),
                     pieces.begin() + static_cast<std::ptrdiff_t>(at + drop));
        pieces.insert(pieces.begin() + static_cast<std::ptrdiff_t>(at),
                      other.begin() + static_cast<std::ptrdiff_t>(from),
                      other.begin() + static_cast<std::ptrdiff_t>(from + count));
        break;
    }
    }
    script = JoinScript(pieces);
}

// Wraps a stretch of the script in nested key blocks, sometimes past the
// engine's nesting limit of 512, sometimes with the closing braces missing.
void ScriptMutator::Nest(std::string& script, FuzzRandom& random) const {
    static const size_t depths[] = {2, 8, 100, 511, 512, 513, 2000};
    const size_t depth = depths[random.Below(std::size(depths))];
    std::vector<ScriptPiece> pieces = SplitScript(script);
    // Inside the first root block when there is one: after its "{".
    size_t at = pieces.size() >= 2 ? 2 : pieces.size();
    std::string open, close;
    for (size_t level = 0; level < depth; ++level) open += " n" + std::to_string(level % 10) + " {";
    if (!random.OneIn(4)) {
        for (size_t level = 0; level < depth; ++level) close += " }";
    }
    pieces.insert(pieces.begin() + static_cast<std::ptrdiff_t>(at), {" ", open + close});
    script = JoinScript(pieces);
}
