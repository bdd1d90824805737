// The engine's text stages: conversion, the text buffer, replacements,
// expansion, the tokenizer and the name tables.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "scriptengine/AnsiText.h"
#include "tests/support/HResultAssertions.h"
#include "scriptengine/Interpreter.h"
#include "scriptengine/RegistryKey.h"
#include "scriptengine/RootKeys.h"
#include "scriptengine/ScriptEngine.h"
#include "scriptengine/ScriptParser.h"
#include "scriptengine/ScriptTextBuffer.h"
#include "platform/StackOrHeapBuffer.h"

namespace {

struct MadeEngine : ScriptEngine {
    MadeEngine() { EXPECT_HRESULT_EQ(MakeScriptEngine(), S_OK); }
};

// A buffer on the stack is part of the object that holds it; one on the heap
// lies outside it.
template <class Holder>
bool LiesInside(const void* bytes, const Holder& holder) {
    // The addresses are compared as integers, since ordering pointers into unrelated objects has
    // no specified result in C++.
    auto at = reinterpret_cast<std::uintptr_t>(bytes);
    auto begin = reinterpret_cast<std::uintptr_t>(&holder);
    // The range is half open: the byte just past the holder already counts as outside.
    return at >= begin && at < begin + sizeof holder;
}

TEST(ConvertToAnsi, NullTextFails) {
    AnsiText text;
    EXPECT_FALSE(ConvertToAnsi(nullptr, text));
}

// units counts the characters without the NUL. In a one-byte code page 1023 characters and the NUL
// make exactly 1024 bytes and stay inside the object, while 1024 characters need 1025 bytes and
// move to the heap.
TEST(ConvertToAnsi, ShortTextsStayOnTheStackUpTo1024Bytes) {
    struct Case {
        size_t units;
        bool onHeap;
    };
    for (Case c : {Case{1, false}, Case{1023, false}, Case{1024, true}, Case{100000, true}}) {
        std::wstring source(c.units - 1, L'a');
        // The last character is not ASCII. UTF-8 would turn it into two bytes, so the comparison
        // below also shows that the ANSI code page was used and that the end of the text was not
        // cut.
        source += L'\x00e9';
        AnsiText text;
        ASSERT_TRUE(ConvertToAnsi(source.c_str(), text)) << c.units;
        std::string expected(c.units - 1, 'a');
        expected += '\xe9';  // the Wine prefix's ANSI code page is 1252
        EXPECT_EQ(text.Get(), expected);
        EXPECT_EQ(LiesInside(text.Get(), text), !c.onHeap) << c.units;
    }
}

// Each size gets a buffer of its own, so neither result depends on an earlier Allocate. The limit
// is inclusive: 1024 bytes still fit, 1025 do not.
TEST(StackOrHeapBuffer, HeapOnlyBeyondTheStackSize) {
    StackOrHeapBuffer<1024> atLimit;
    EXPECT_TRUE(LiesInside(atLimit.Allocate(1024), atLimit));
    StackOrHeapBuffer<1024> beyond;
    const char* onHeap = beyond.Allocate(1025);
    EXPECT_NE(onHeap, nullptr);
    EXPECT_FALSE(LiesInside(onHeap, beyond));
}

TEST(ScriptTextBuffer, GrowsByDoublingAndKeepsTheNul) {
    ScriptTextBuffer buffer;
    ASSERT_TRUE(buffer.Start(4));
    ASSERT_TRUE(AppendText(buffer, "abc", 3));  // 3 + 0 + 1 == capacity: doubles first
    EXPECT_EQ(buffer.capacity, 8);
    EXPECT_STREQ(buffer.data, "abc");
    // 3 bytes held, 8 new ones and the NUL make 12, which is more than 8 but less than 16, so one
    // doubling is enough.
    ASSERT_TRUE(AppendText(buffer, "defghijk", 8));
    EXPECT_EQ(buffer.capacity, 16);
    EXPECT_EQ(buffer.length, 11);
    EXPECT_STREQ(buffer.data, "abcdefghijk");
    // The two wide characters become one byte each, which brings the text to 13 bytes and still
    // fits the capacity of 16.
    ASSERT_TRUE(AppendWideText(buffer, L"\x00e9!"));
    EXPECT_STREQ(buffer.data, "abcdefghijk\xe9!");
}

// Both lengths are far larger than the one-character source, so the refusal has to come before any
// byte is copied. With 2 bytes held and the NUL, 0x7FFFFFFF goes past the signed 32-bit range at
// once. 0x40000000 adds up to 0x40000003, and the next power of two, 0x80000000, is the one that
// no longer fits.
TEST(ScriptTextBuffer, RefusesToGrowPastTheLimitAndStaysUnchanged) {
    ScriptTextBuffer buffer;
    ASSERT_TRUE(buffer.Start(8));
    ASSERT_TRUE(AppendText(buffer, "ab", 2));
    EXPECT_FALSE(AppendText(buffer, "x", static_cast<size_t>(0x7FFFFFFF)));
    EXPECT_FALSE(AppendText(buffer, "x", static_cast<size_t>(0x40000000)));
    EXPECT_EQ(buffer.length, 2);
    EXPECT_EQ(buffer.capacity, 8);
    EXPECT_STREQ(buffer.data, "ab");
}

// An engine whose lock was never made goes without entering or deleting it:
// its destruction leaves every byte of the object as the constructor left it.
// The lock's bytes are all ones, which the platform reads as a free critical
// section without a debug record, so a destructor that entered or deleted it
// would change them instead of crashing.
TEST(ScriptEngineObject, DestroyedWithoutItsLock) {
    alignas(ScriptEngine) unsigned char storage[sizeof(ScriptEngine)];
    memset(storage, 0xFF, sizeof storage);
    auto* engine = new (storage) ScriptEngine;  // MakeScriptEngine never called
    // The copy is taken after construction, because the constructor may overwrite some of the
    // filled bytes. Only changes made by the destructor can then show up as a difference.
    const std::vector<unsigned char> made(storage, storage + sizeof storage);
    // An object built by placement new is not destroyed on its own. The byte array outlives it, so
    // its contents can still be compared afterwards.
    engine->~ScriptEngine();
    EXPECT_EQ(std::vector<unsigned char>(storage, storage + sizeof storage), made);
}

TEST(Replacements, NullNameOrValueIsRefused) {
    MadeEngine engine;
    EXPECT_HRESULT_EQ(engine.AddScriptReplacement(nullptr, L"v"), E_INVALIDARG);
    EXPECT_HRESULT_EQ(engine.AddScriptReplacement(L"n", nullptr), E_INVALIDARG);
    EXPECT_EQ(engine.LookupReplacement("n"), nullptr);
}

TEST(Replacements, FirstOfTwoEqualNamesWinsCaseIgnored) {
    MadeEngine engine;
    EXPECT_HRESULT_EQ(engine.ClearScriptReplacements(), S_OK);
    ASSERT_HRESULT_EQ(engine.AddScriptReplacement(L"Module", L"first"), S_OK);
    ASSERT_HRESULT_EQ(engine.AddScriptReplacement(L"MODULE", L"second"), S_OK);
    ASSERT_HRESULT_EQ(engine.AddScriptReplacement(L"Empty", L""), S_OK);
    EXPECT_STREQ(engine.LookupReplacement("module"), L"first");
    EXPECT_STREQ(engine.LookupReplacement("MODULE"), L"first");
    EXPECT_STREQ(engine.LookupReplacement("Empty"), L"");
    EXPECT_EQ(engine.LookupReplacement("Modul"), nullptr);
    EXPECT_HRESULT_EQ(engine.ClearScriptReplacements(), S_OK);
    EXPECT_EQ(engine.LookupReplacement("Module"), nullptr);
}

// Only the static_assert below reads these; clang would call them unneeded.
[[maybe_unused]] const char Name31[] = "abcdefghijklmnopqrstuvwxyz01234";
// 26 letters and 6 digits make 32 characters, one more than Name31. Both spellings must stay the
// same as those in kExpandCases and in the replacements added by the test.
[[maybe_unused]] const char Name32[] = "abcdefghijklmnopqrstuvwxyz012345";

// One text with its expected outcome. A null expanded means that the call fails and must leave a
// null result.
struct ExpandCase {
    const char* text;
    HRESULT hr;
    const char* expanded;
};

// Percent signs pair up from left to right, so four of them give two. A value goes in unchanged,
// which is why its doubled quote is still doubled in the result. A name may have 31 characters.
// With 32 the reference fails with E_FAIL although such a replacement exists, but if the closing
// percent sign is missing as well, the result is DISP_E_EXCEPTION, as for other unfinished or
// unknown references.
const ExpandCase kExpandCases[] = {
    {"", S_OK, ""},
    {"100%%", S_OK, "100%"},
    {"%%%%", S_OK, "%%"},
    {"a %MODULE% b", S_OK, "a C:\\it''s.dll b"},
    {"'%module%'", S_OK, "'C:\\it''s.dll'"},
    {"[%Empty%]", S_OK, "[]"},
    {"%abcdefghijklmnopqrstuvwxyz01234%", S_OK, "thirty-one"},
    {"%abcdefghijklmnopqrstuvwxyz012345%", E_FAIL, nullptr},
    {"%abcdefghijklmnopqrstuvwxyz012345", DISP_E_EXCEPTION, nullptr},
    {"%Missing%", DISP_E_EXCEPTION, nullptr},
    {"ends in %", DISP_E_EXCEPTION, nullptr},
    {"%Module", DISP_E_EXCEPTION, nullptr},
};

TEST(ExpandScriptText, ReplacesReferencesAndEscapes) {
    MadeEngine engine;
    ASSERT_HRESULT_EQ(engine.AddScriptReplacement(L"Module", L"C:\\it''s.dll"), S_OK);
    ASSERT_HRESULT_EQ(engine.AddScriptReplacement(L"Empty", L""), S_OK);
    ASSERT_HRESULT_EQ(engine.AddScriptReplacement(L"abcdefghijklmnopqrstuvwxyz01234", L"thirty-one"), S_OK);
    ASSERT_HRESULT_EQ(engine.AddScriptReplacement(L"abcdefghijklmnopqrstuvwxyz012345", L"thirty-two"), S_OK);
    static_assert(sizeof Name31 == 32 && sizeof Name32 == 33, "name lengths");
    for (const ExpandCase& c : kExpandCases) {
        ScriptParser parser(engine, c.text);
        char* expanded = reinterpret_cast<char*>(1);
        EXPECT_HRESULT_EQ(parser.ExpandScriptText(&expanded).ToHResult(), c.hr) << c.text;
        if (c.expanded != nullptr) {
            ASSERT_NE(expanded, nullptr) << c.text;
            EXPECT_STREQ(expanded, c.expanded) << c.text;
        } else {
            EXPECT_EQ(expanded, nullptr) << c.text;
        }
        CoTaskMemFree(expanded);
    }
}

TEST(ExpandScriptText, MissingResultPlaceIsEPointer) {
    MadeEngine engine;
    ScriptParser parser(engine, "HKCU { }");
    EXPECT_HRESULT_EQ(parser.ExpandScriptText(nullptr).ToHResult(), E_POINTER);
}

TEST(ExpandScriptText, LongTextIsCopiedWhole) {
    MadeEngine engine;
    ASSERT_HRESULT_EQ(engine.AddScriptReplacement(L"X", L"xyz"), S_OK);
    std::string text;
    std::string expected;
    for (int i = 0; i < 100000; ++i) {
        text += "k%X%%%";
        expected += "kxyz%";
    }
    ScriptParser parser(engine, text.c_str());
    char* expanded = nullptr;
    ASSERT_HRESULT_EQ(parser.ExpandScriptText(&expanded).ToHResult(), S_OK);
    EXPECT_EQ(std::string(expanded), expected);
    CoTaskMemFree(expanded);
}

struct TokenCase {
    std::string text;
    std::vector<std::string> tokens;  // read in order; then the next read fails
};

// A closing quote ends a token even without white space after it, while braces and equal signs
// stay part of the word they touch. In a quoted token a doubled quote stands for one, so four
// quotes in a row give a single quote. Vertical tab and form feed do not separate tokens. Their
// literals are split because a following b or c would be read as another hex digit. The longest
// token has 4094 bytes, with the enclosing quotes not counted.
std::vector<TokenCase> TokenCases() {
    return {
        {"", {}},
        {" \t\r\n ", {}},
        {"a b\tc\r\nd", {"a", "b", "c", "d"}},
        {"'it''s' ''", {"it's", ""}},
        {"'a = {b}'", {"a = {b}"}},
        {"HKCR{ x=y }x", {"HKCR{", "x=y", "}x"}},
        {"''''", {"'"}},
        {"'abc'def", {"abc", "def"}},
        {"a\x0b"
         "b\x0c"
         "c",
         {"a\x0b"
          "b\x0c"
          "c"}},
        {std::string(4094, 'x'), {std::string(4094, 'x')}},
        {"'" + std::string(4094, 'q') + "'", {std::string(4094, 'q')}},
    };
}

TEST(ReadToken, CutsTheTextAtWhiteSpaceAndQuotes) {
    MadeEngine engine;
    char token[TokenBufferSize];
    for (const TokenCase& c : TokenCases()) {
        ScriptParser parser(engine, c.text.c_str());
        for (const std::string& expected : c.tokens) {
            ASSERT_HRESULT_EQ(parser.ReadToken(token), S_OK) << c.text.substr(0, 40);
            EXPECT_EQ(std::string(token), expected);
        }
        EXPECT_HRESULT_EQ(parser.ReadToken(token), DISP_E_EXCEPTION) << c.text.substr(0, 40);
    }
}

TEST(ReadToken, RefusesTokensOf4095BytesAndOpenQuotes) {
    MadeEngine engine;
    char token[TokenBufferSize];
    for (const std::string& text : {std::string(4095, 'x'), "'" + std::string(4095, 'q') + "'",
                                    std::string("'unclosed"), std::string("'doubled at end''")}) {
        ScriptParser parser(engine, text.c_str());
        EXPECT_HRESULT_EQ(parser.ReadToken(token), DISP_E_EXCEPTION) << text.substr(0, 20);
    }
}

TEST(ReadToken, StopsOnTheWhiteSpaceAfterAToken) {
    MadeEngine engine;
    const char text[] = "abc  def";
    ScriptParser parser(engine, text);
    EXPECT_EQ(parser.Position(), text);
    char token[TokenBufferSize];
    ASSERT_HRESULT_EQ(parser.ReadToken(token), S_OK);
    EXPECT_EQ(parser.Position(), text + 3);
    parser.SkipBlanks();
    EXPECT_EQ(parser.Position(), text + 5);
}

// Short and long names match as a whole with case ignored. A longer or shorter spelling gives
// nullptr, and so does a name with a brace stuck to it, which ReadToken hands over as one token.
TEST(RootKeyNames, EveryNameInAnyCase) {
    struct Case {
        const char* name;
        HKEY key;
    };
    const Case cases[] = {
        {"HKCR", HKEY_CLASSES_ROOT},
        {"hkcr", HKEY_CLASSES_ROOT},
        {"HkCr", HKEY_CLASSES_ROOT},
        {"HKEY_CLASSES_ROOT", HKEY_CLASSES_ROOT},
        {"hkey_classes_root", HKEY_CLASSES_ROOT},
        {"HKCU", HKEY_CURRENT_USER},
        {"HKEY_CURRENT_USER", HKEY_CURRENT_USER},
        {"HKLM", HKEY_LOCAL_MACHINE},
        {"HKEY_LOCAL_MACHINE", HKEY_LOCAL_MACHINE},
        {"HKU", HKEY_USERS},
        {"HKEY_USERS", HKEY_USERS},
        {"HKPD", HKEY_PERFORMANCE_DATA},
        {"HKEY_PERFORMANCE_DATA", HKEY_PERFORMANCE_DATA},
        {"HKDD", HKEY_DYN_DATA},
        {"HKEY_DYN_DATA", HKEY_DYN_DATA},
        {"HKCC", HKEY_CURRENT_CONFIG},
        {"HKEY_CURRENT_CONFIG", HKEY_CURRENT_CONFIG},
        {"HKCR{", nullptr},
        {"HKEY_CLASSES", nullptr},
        {"", nullptr},
        {"HKCRX", nullptr},
    };
    for (const Case& c : cases) EXPECT_EQ(LookupRootKey(c.name), c.key) << c.name;
}

TEST(ValueTypeLetters, FourLettersInAnyCase) {
    struct Case {
        const char* token;
        bool found;
        ScriptValueType type;
    };
    const Case cases[] = {
        {"S", true, ScriptValueType::String},
        {"s", true, ScriptValueType::String},
        {"M", true, ScriptValueType::MultiString},
        {"m", true, ScriptValueType::MultiString},
        {"D", true, ScriptValueType::Dword},
        {"d", true, ScriptValueType::Dword},
        {"B", true, ScriptValueType::Binary},
        {"b", true, ScriptValueType::Binary},
        {"E", false, {}},
        {"SS", false, {}},
        {"", false, {}},
        {"x", false, {}},
    };
    for (const Case& c : cases) {
        auto type = static_cast<ScriptValueType>(-1);
        EXPECT_EQ(LookupValueType(c.token, &type), c.found) << c.token;
        if (c.found) {
            EXPECT_EQ(type, c.type) << c.token;
        }
    }
}

TEST(ProtectedKeyNames, WholeNameCaseIgnored) {
    for (const char* name : {"AppID", "CLSID", "Component Categories", "FileType", "Interface", "Hardware", "Mime",
                             "SAM", "SECURITY", "SYSTEM", "Software", "TypeLib"}) {
        EXPECT_TRUE(IsProtectedKeyName(name)) << name;
    }
    for (const char* name : {"clsid", "ClSiD", "component categories", "SOFTWARE", "typelib", "appid", "sam",
                             "security", "system", "MIME", "hardware", "INTERFACE", "filetype"}) {
        EXPECT_TRUE(IsProtectedKeyName(name)) << name;
    }
    // Neither a longer nor a shorter spelling counts, nor the first word of a two-word name. A
    // path is not split either: Software alone is protected, but Software\Classes is not matched.
    for (const char* name : {"CLSIDX", "CLSI", "Software\\Classes", "", "Component"}) {
        EXPECT_FALSE(IsProtectedKeyName(name)) << name;
    }
}

}  // namespace
