#include "tests/fuzz/ScriptGenerator.h"

#include <windows.h>

#include <algorithm>
#include <cctype>
#include <iterator>

#include "tests/fuzz/ScriptMutator.h"

namespace {
template <typename T, size_t N>
const T& Pick(FuzzRandom& random, const T (&choices)[N]) {
    return choices[random.Below(N)];
}

// Key names that meet the starting tree of the scratch roots (a key with a
// value, a key with a foreign subkey, an empty key, protected names with
// content), names that only differ in case, and names a class registration
// uses; so that generated statements open, share and delete existing keys.
// clang-format off
const char* const KnownKeyNames[] = {
    "Existing", "existing", "Shared", "Foreign", "Empty", "CLSID", "clsid", "Software", "Vendor",
    "AppID", "TypeLib", "Interface", "Hardware", "Mime", "SAM", "SECURITY", "SYSTEM", "FileType",
    "Component Categories", "InprocServer32", "ProgID", "CurVer", "Leaf", "A", "a", "B",
    "{0B7D2C1E-5A36-4F8B-9C01-7E2D4A6B8F13}", "{00000000-0000-0000-0000-00000000F00D}",
    "KelProxyDuvex.Sample.1", "Key With Spaces", "it's", "{braces}", "x=y", "x}", "%APPID%", "100%%",
    "Val.", "NoRemoveX"};
// clang-format on

// Value names are not tested by the engine: a backslash, braces and a
// leading "=" or "}" are all fine here, and the empty name is the default
// value. "kept", "owner" and "version" are values of the starting tree.
// clang-format off
const char* const KnownValueNames[] = {
    "", "ThreadingModel", "AppID", "kept", "owner", "version", "Named", "a\\b", "}", "{", "=", "=x",
    "'quoted'", "%APPID%", "with space", "Val", "NoRemove"};
// clang-format on

const char* const KeyWords[] = {"ForceRemove", "NoRemove", "Delete", "Val"};

// The root names but the two of HKEY_PERFORMANCE_DATA, which are left to the
// faults: the scratch registry cannot redirect that root.
// clang-format off
const char* const RootNames[] = {"HKCR", "HKCU", "HKLM", "HKU", "HKDD", "HKCC", "HKEY_CLASSES_ROOT",
                                 "HKEY_CURRENT_USER", "HKEY_LOCAL_MACHINE", "HKEY_USERS",
                                 "HKEY_DYN_DATA", "HKEY_CURRENT_CONFIG"};
// clang-format on

// Pieces of string values: braces, equals signs, doubled quotes, percent
// escapes and references inside quoted texts, and a character above 0x7F.
// clang-format off
const char* const TextPieces[] = {
    "plain", "Sample Class", "Both", "Apartment", "{0B7D2C1E-5A36-4F8B-9C01-7E2D4A6B8F13}", "it's",
    "{braced}", " = ", "}", "{", "100%%", "%MODULE%", "%module%", "%APPID%", "%%", " ", "\t",
    "x\\0y", "\\", "caf\xE9s", "''", "HKCU { }"};
// clang-format on

// Characters of code page 932 whose second byte means something to the
// engine when read byte by byte: a backslash (the key path separator, half
// of the multi-string separator), a brace, and a full-width space.
const char* const DoubleByteCharacters[] = {"\x95\x5C", "\x83\x5C", "\x83\x7B", "\x83\x7D",
                                            "\x82\xA0", "\x88\xA4", "\x81\x40"};

const char* const TypeLetters[] = {"s", "S", "d", "D", "b", "B", "m", "M"};

const char* const Numbers[] = {"0", "1", "7", "255", "65535", "2147483648", "4294967295", "00042"};

// Texts no grammar would produce but a script author might write.
const char* const NumbersAtTheEdge[] = {"-1",   "4294967296", "99999999999", "abc", "",   "0x1F",
                                        "&H10", " 7 ",        "1e3",         "+5",  "1.5"};

const char* const Blanks[] = {" ", " ", " ", "\n", "\t", "\r\n", "  ", "\n\t"};

constexpr size_t LongestToken = 4094;
constexpr size_t LongestKeyName = 255;

bool IsKeyWord(const std::string& name) {
    for (const char* word : KeyWords) {
        if (lstrcmpiA(name.c_str(), word) == 0) return true;
    }
    return false;
}

std::string Quote(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) {
        quoted += c;
        if (c == '\'') quoted += '\'';
    }
    return quoted + "'";
}

// A plain token ends at the first blank and must not begin with a quote.
bool CanStandUnquoted(const std::string& text) {
    if (text.empty() || text.front() == '\'') return false;
    return text.find_first_of(" \t\r\n") == std::string::npos;
}

// Writes one script. `faultOdds` 0 makes a well-formed script; otherwise
// each place that offers a fault takes it one time in `faultOdds`.
class ScriptWriter {
public:
    ScriptWriter(FuzzRandom& random, size_t faultOdds, bool doubleByte)
        : random(random),
          faultOdds(faultOdds),
          doubleByte(doubleByte),
          statementsLeft(1 + random.Below(40)),
          deepestBlock(1 + random.Below(6)) {}

    std::string Script();

private:
    bool Fault() { return faultOdds != 0 && random.OneIn(faultOdds); }
    void Blank() { text += Pick(random, Blanks); }
    void Token(const std::string& token) { text += token; }
    std::string Spelling(const char* word);

    void RootBlock();
    void Block(size_t depth);
    void Statement(size_t depth);
    void KeyStatement(size_t depth);
    void ValueStatement();
    void DeleteStatement();
    void KeyWordAsKeyName(size_t depth);
    void DeepChain();
    void Assignment();
    std::string KeyName();
    std::string RandomName(size_t length);
    std::string ValueName();
    std::string ValueText(char type);
    std::string StringText();
    std::string BinaryText();
    std::string MultiStringText();
    std::string OneOrQuoted(const std::string& text);

    FuzzRandom& random;
    const size_t faultOdds;
    const bool doubleByte;
    size_t statementsLeft;
    const size_t deepestBlock;
    std::string text;
};

// Key words and root names are read without regard to case: as written,
// in small letters, in capitals, or mixed letter by letter.
std::string ScriptWriter::Spelling(const char* word) {
    std::string spelled(word);
    const size_t style = random.Below(5);
    if (style < 2) return spelled;
    for (char& c : spelled) {
        const bool upper = style == 3 || (style == 4 && random.OneIn(2));
        c = static_cast<char>(upper ? toupper(static_cast<unsigned char>(c)) : tolower(static_cast<unsigned char>(c)));
    }
    return spelled;
}

std::string ScriptWriter::Script() {
    if (random.OneIn(3)) Blank();
    if (random.OneIn(500)) {
        // A chain of blocks around the engine's nesting limit.
        Token("HKCU {");
        DeepChain();
        Token(" }");
    }
    const size_t roots = 1 + random.Below(3);
    for (size_t i = 0; i < roots; ++i) {
        if (i || !text.empty()) Blank();
        RootBlock();
    }
    if (random.OneIn(3)) Blank();
    return text;
}

void ScriptWriter::RootBlock() {
    if (Fault()) {
        // A name that is no root, HKEY_PERFORMANCE_DATA, or a root glued to
        // its brace (one token, no root).
        static const char* const wrongRoots[] = {"HKXX", "HKPD", "HKEY_PERFORMANCE_DATA", "HKCU{", "{"};
        Token(Pick(random, wrongRoots));
    } else {
        Token(Spelling(Pick(random, RootNames)));
    }
    Blank();
    // A token that only begins with a brace opens the root's block too.
    Token(random.OneIn(40) ? "{x" : "{");
    Block(1);
}

void ScriptWriter::Block(size_t depth) {
    const size_t statements = statementsLeft ? random.Below(std::min<size_t>(statementsLeft, 6) + 1) : 0;
    for (size_t i = 0; i < statements && statementsLeft; ++i) {
        --statementsLeft;
        Blank();
        Statement(depth);
    }
    if (Fault()) return;  // the block is never closed
    Blank();
    // A token that only begins with "}" ends the block as "}" does.
    Token(random.OneIn(40) ? "}x" : "}");
}

void ScriptWriter::Statement(size_t depth) {
    switch (random.Below(20)) {
    case 0:
    case 1:
    case 2:
    case 3:
    case 4:
    case 5:
        ValueStatement();
        break;
    case 6:
    case 7:
        DeleteStatement();
        break;
    case 8:
        KeyWordAsKeyName(depth);
        break;
    default:
        if (random.OneIn(4)) {
            Token(Spelling("ForceRemove"));
            Blank();
        }
        if (random.OneIn(4)) {
            Token(Spelling("NoRemove"));
            Blank();
        }
        KeyStatement(depth);
        break;
    }
}

void ScriptWriter::KeyStatement(size_t depth) {
    Token(KeyName());
    if (random.OneIn(2)) {
        Blank();
        Assignment();
    }
    if (depth < deepestBlock && statementsLeft && random.OneIn(2)) {
        Blank();
        Token("{");
        Block(depth + 1);
    }
}

void ScriptWriter::ValueStatement() {
    if (random.OneIn(5)) {
        Token(Spelling("NoRemove"));
        Blank();
    }
    Token(Spelling("Val"));
    Blank();
    Token(ValueName());
    Blank();
    if (Fault()) {
        // The value's name with no assignment after it.
        Token(ValueText('S'));
        return;
    }
    Assignment();
    if (Fault()) {
        // A block after a value statement: no key for it to belong to.
        Token(" { Inner }");
    }
}

// ForceRemove and Delete take the next token as the name of the key they
// delete, even a key word. After ForceRemove that word then has its own
// meaning: NoRemove begins a key statement, Val a value statement. After
// Delete the statement has ended and the next one begins.
void ScriptWriter::KeyWordAsKeyName(size_t depth) {
    const bool forceRemove = random.OneIn(2);
    const bool value = random.OneIn(2);
    Token(Spelling(forceRemove ? "ForceRemove" : "Delete"));
    Blank();
    Token(Spelling(value ? "Val" : "NoRemove"));
    Blank();
    if (forceRemove && value) {
        Token(ValueName());
        Blank();
        Assignment();
    } else {
        KeyStatement(depth);
    }
}

void ScriptWriter::DeleteStatement() {
    Token(Spelling("Delete"));
    Blank();
    Token(KeyName());
    if (random.OneIn(3)) {
        Blank();
        Assignment();
    }
}

void ScriptWriter::DeepChain() {
    // Inside a root's block, 511 levels are the most the engine takes.
    static const size_t depths[] = {100, 511};
    static const size_t tooDeep[] = {512, 513};
    const size_t depth = Fault() ? Pick(random, tooDeep) : Pick(random, depths);
    for (size_t level = 0; level < depth; ++level) Token(" n" + std::to_string(level % 10) + " {");
    if (random.OneIn(2)) Token(" Val v = s 'deep'");
    for (size_t level = 0; level < depth; ++level) Token(" }");
}

void ScriptWriter::Assignment() {
    // A token that only begins with "=" is an assignment sign too.
    Token(random.OneIn(30) ? "=x" : "=");
    Blank();
    if (Fault()) {
        static const char* const wrongTypes[] = {"e", "x", "sz", "''", "REG_SZ", "ss"};
        Token(Pick(random, wrongTypes));
        Blank();
        Token(StringText());
        return;
    }
    const char* type = Pick(random, TypeLetters);
    Token(type);
    Blank();
    Token(ValueText(static_cast<char>(toupper(static_cast<unsigned char>(type[0])))));
}

std::string ScriptWriter::KeyName() {
    if (Fault()) {
        // Names the engine refuses: a path, the empty name, a missing or
        // over-long reference, the module path (it holds backslashes), a
        // name over the registry's limit, a quote that never closes.
        static const char* const wrongNames[] = {"a\\b",       "''",
                                                 "%Missing%",  "%ABCDEFGHIJKLMNOPQRSTUVWXYZ012345%",
                                                 "'%MODULE%'", "'%Module_Raw%'",
                                                 "'unclosed",  "%"};
        if (random.OneIn(6)) return RandomName(LongestKeyName + 1);
        return Pick(random, wrongNames);
    }
    std::string name;
    switch (random.Below(8)) {
    case 0:
    case 1:
    case 2:
        name = RandomName(1 + random.Below(12));
        break;
    case 3:
        name = RandomName(random.OneIn(4) ? LongestKeyName : 1 + random.Below(64));
        break;
    default:
        name = Pick(random, KnownKeyNames);
        break;
    }
    // A key word, a lone "{", or a leading "}" or "=" would not be read as
    // a key name, quoted or not.
    if (IsKeyWord(name) || name == "{" || name.front() == '}' || name.front() == '=') name.insert(0, "k");
    return OneOrQuoted(name);
}

// Letters, digits and the punctuation of class names, never a backslash;
// under code page 932 also whole double-byte characters.
std::string ScriptWriter::RandomName(size_t length) {
    static const char characters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789._-{}";
    std::string name;
    for (size_t i = 0; i < length; ++i) {
        if (doubleByte && random.OneIn(4)) {
            name += Pick(random, DoubleByteCharacters);
        } else {
            name += characters[random.Below(std::size(characters) - 1)];
        }
    }
    return name;
}

std::string ScriptWriter::ValueName() {
    if (random.OneIn(4)) return OneOrQuoted(RandomName(1 + random.Below(16)));
    const std::string name = Pick(random, KnownValueNames);
    // Quoted, a key word is still the key word; a value's name is read
    // before any key word is looked for, so it may be one.
    return OneOrQuoted(name);
}

std::string ScriptWriter::OneOrQuoted(const std::string& text) {
    if (CanStandUnquoted(text) && !random.OneIn(4)) return text;
    return Quote(text);
}

std::string ScriptWriter::ValueText(char type) {
    switch (type) {
    case 'D':
        if (Fault()) return Quote(Pick(random, NumbersAtTheEdge));
        if (random.OneIn(3)) return OneOrQuoted(std::to_string(random.Next() & 0xFFFFFFFFu));
        return OneOrQuoted(Pick(random, Numbers));
    case 'B':
        return BinaryText();
    case 'M':
        return MultiStringText();
    default:
        return StringText();
    }
}

std::string ScriptWriter::StringText() {
    if (Fault()) {
        // The raw module path holds a single quote, which ends a quoted text
        // early; a lone percent sign starts a reference that never ends.
        static const char* const wrongTexts[] = {"'%Module_Raw%'", "'50%'", "'%Missing%'", "'open"};
        return Pick(random, wrongTexts);
    }
    std::string value;
    bool reference = false;
    const size_t pieces = random.Below(5);
    for (size_t i = 0; i < pieces; ++i) {
        const std::string piece = doubleByte && random.OneIn(3) ? Pick(random, DoubleByteCharacters)
                                                                : Pick(random, TextPieces);
        reference |= piece.size() > 2 && piece.front() == '%' && piece.back() == '%';
        value += piece;
    }
    // The module's path holds blanks: a text that refers to it needs quotes.
    return reference ? Quote(value) : OneOrQuoted(value);
}

// Pairs of hexadecimal digits in either case, now and then another byte
// (read as 0); lengths on both sides of the 256-byte stack buffer.
std::string ScriptWriter::BinaryText() {
    static const size_t lengths[] = {0, 1, 2, 4, 8, 16, 128, 255, 256, 257, 300, 1000, LongestToken / 2};
    static const char digits[] = "0123456789abcdefABCDEF";
    const size_t bytes = random.OneIn(3) ? Pick(random, lengths) : random.Below(24);
    std::string value;
    for (size_t i = 0; i < 2 * bytes; ++i) {
        value += random.OneIn(200) ? 'z' : digits[random.Below(std::size(digits) - 1)];
    }
    if (Fault()) value += '0';  // an odd number of digits
    return OneOrQuoted(value);
}

// Strings separated by "\0", now and then two in a row (the list ends
// there), a backslash not followed by 0, lists longer than 256 bytes.
std::string ScriptWriter::MultiStringText() {
    const size_t strings = random.OneIn(8) ? 20 + random.Below(60) : random.Below(6);
    std::string value;
    for (size_t i = 0; i < strings; ++i) {
        if (i) value += random.OneIn(10) ? "\\0\\0" : "\\0";
        value += RandomName(random.Below(12));
        if (random.OneIn(10)) value += "\\x";
    }
    if (random.OneIn(4)) value += "\\0";
    return OneOrQuoted(value);
}
}  // namespace

ScriptGenerator::ScriptGenerator() : doubleByte(GetACP() == 932) {}

GeneratedScript ScriptGenerator::MakeCase(uint64_t seed, uint64_t caseIndex) const {
    // A stream of its own, apart from the mutator's for the same case number.
    FuzzRandom random(seed ^ (caseIndex * 0xA24BAED4963EE407ull) ^ 0x5C6F1D3A2B4E8F07ull);
    // Most scripts are well formed; the rest hold faults at a rate that
    // leaves one or two in a script of average size.
    static const size_t faultOdds[] = {0, 0, 0, 0, 0, 0, 0, 12, 25, 50};
    const size_t odds = Pick(random, faultOdds);
    ScriptWriter writer(random, odds, doubleByte);
    return {writer.Script(), odds == 0};
}
