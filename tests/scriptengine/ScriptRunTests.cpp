// Script runs against the real registry: each case under a scratch key of its
// own, HKCU\Software\KelScriptTests\<case>, compared as registry dumps.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/CodePage.h"
#include "tests/support/HResultAssertions.h"
#include "tests/support/RegistryDump.h"
#include "scriptengine/ScriptEngine.h"
#include "tests/scriptengine/ScriptResources.h"
#include "tests/support/TestPaths.h"

namespace {

// ScratchScript spells this same path out as nested blocks, and several tests below do so by hand.
// A change here alone would leave the scripts writing to one place and the dumps reading another.
const char kTestRoot[] = "Software\\KelScriptTests";

// The result is relative to HKEY_CURRENT_USER: "Depth" gives Software\KelScriptTests\Depth. The
// name also stands unquoted in the script text, so it must be a single token without spaces,
// quotes or backslashes.
std::string ScratchPath(const std::string& name) {
    return std::string(kTestRoot) + "\\" + name;
}

// The case's statements inside the path down to its scratch key, which the
// script itself must never remove.
std::string ScratchScript(const std::string& name, const std::string& body) {
    // The wrapper opens four blocks and closes four, whatever the body holds. An unbalanced body
    // therefore eats the wrapper's own braces: "A { B { C" opens two more, the four closing ones
    // end C's surroundings only as far as KelScriptTests, and the script ends with two blocks
    // open, which is what ScriptEndingInsideABlock needs.
    return "HKCU { NoRemove Software { NoRemove KelScriptTests { NoRemove " + name + " {\n" + body + "\n} } } }";
}

// Makes the engine ready on construction, so no test can run a script before MakeScriptEngine. The
// check is an EXPECT because an ASSERT returns from its function with a value-less return that
// gtest does not support in constructors; a failure is recorded and the test goes on.
struct Engine : ScriptEngine {
    Engine() { EXPECT_HRESULT_EQ(MakeScriptEngine(), S_OK); }
};

// Each call has an engine of its own, so nothing set for one run reaches the next. Tests that add
// replacements hold an Engine themselves and call RunScriptText on it for both modes.
HRESULT RunScript(const std::string& script, BOOL doRegister) {
    Engine engine;
    return engine.RunScriptText(script.c_str(), doRegister);
}

// Owns one case's key for the length of a test. It has to be declared before the first script run,
// since its constructor sets up the tree the run starts from, and its destructor clears up even
// where an ASSERT leaves the test early.
class ScratchKey {
public:
    ScratchKey(const std::string& caseName, const std::string& before) : path(ScratchPath(caseName)) {
        // The deletion comes first because a run that was broken off may have left keys behind,
        // and these would otherwise mix with the tree written next and show up in the dumps.
        DeleteRegistryTree(HKEY_CURRENT_USER, path);
        WriteRegistryTree(HKEY_CURRENT_USER, path, before);
    }
    ~ScratchKey() { DeleteRegistryTree(HKEY_CURRENT_USER, path); }
    // Paths in the dump are relative to the scratch key: "." is that key itself, "@" a default
    // value, and a line with a path alone a key. An empty string means there is nothing below the
    // scratch key and no value in it.
    std::string Dump() const { return DumpRegistryTree(HKEY_CURRENT_USER, path); }

private:
    std::string path;
};

// Register, then unregister, the same statements.
struct RunCase {
    // Serves three ends: the gtest name suffix, the scratch key's name and a bare token in the
    // script. It may hold only letters, digits and underscores, and must be unique within its
    // table.
    const char* name;
    // Written in the dump's own format and in the dump's order, because
    // ExpectRegisterThenUnregister compares it with a fresh dump before any script runs.
    const char* before;
    // Only the statements for the scratch key; ScratchScript adds the blocks around them.
    const char* body;
    HRESULT registerHr;
    // Also the tree that unregistration starts from, since nothing is reset between the two runs.
    const char* afterRegister;
    HRESULT unregisterHr;
    // Need not equal the tree before. DeleteSkipsItsAssignment starts with A and A\Sub,
    // registration deletes them and makes B, unregistration removes B, and the tree ends up empty.
    const char* afterUnregister;
};

// clang-format off
const RunCase kRunCases[] = {
    {"EmptyBlock", "", "", S_OK, "", S_OK, ""},
    {"KeyWithDefaultValueAndBlock", "",
     "A = s 'x' { B }",
     S_OK, "A\nA @ REG_SZ 78 00 = \"x\"\nA\\B\n", S_OK, ""},
    {"KeyWordsInAnyCase", "",
     "forceremove A { val v = S 'x' } NOREMOVE B { VAL w = s 'y' } Noremove vAL k = s 'z'",
     S_OK, ". \"k\" REG_SZ 7a 00 = \"z\"\nA\nA \"v\" REG_SZ 78 00 = \"x\"\nB\nB \"w\" REG_SZ 79 00 = \"y\"\n",
     S_OK, ". \"k\" REG_SZ 7a 00 = \"z\"\nB\n"},
    {"StringValues", "",
     "Val e = s '' Val q = s 'it''s' Val t = S text",
     S_OK, ". \"e\" REG_SZ 00 = \"\"\n. \"q\" REG_SZ 69 74 27 73 00 = \"it's\"\n. \"t\" REG_SZ 74 65 78 74 00 = \"text\"\n", S_OK, ""},
    {"MultiStringValues", "",
     "Val a = m 'a\\0b' Val e = m '' Val k = m 'a\\b' Val t = M 'a\\0\\0b'",
     S_OK,
     ". \"a\" REG_MULTI_SZ 61 00 62 00 00 = \"a\\0b\"\n. \"e\" REG_MULTI_SZ 00 = \"\"\n"
     ". \"k\" REG_MULTI_SZ 61 5c 62 00 00 = \"a\\\\b\"\n. \"t\" REG_MULTI_SZ 61 00 00 = \"a\"\n",
     S_OK, ""},
    {"DwordValues", "",
     "Val max = d '4294967295' Val zero = D 0",
     S_OK, ". \"max\" REG_DWORD ff ff ff ff\n. \"zero\" REG_DWORD 00 00 00 00\n", S_OK, ""},
    {"DwordNotANumberWritesNothing", "",
     "Val n = d 'abc'", DISP_E_TYPEMISMATCH, "", S_OK, ""},
    {"DwordTooLargeWritesNothing", "",
     "Val n = d '4294967296'", DISP_E_OVERFLOW, "", S_OK, ""},
    {"BinaryValues", "",
     "Val b = b '0A1b' Val e = B '' Val z = b 'zz'",
     S_OK, ". \"b\" REG_BINARY 0a 1b\n. \"e\" REG_BINARY\n. \"z\" REG_BINARY 00\n", S_OK, ""},
    {"BinaryOddLengthFails", "",
     "Val o = b 'ABC'", E_FAIL, "", S_OK, ""},
    {"UnknownTypeLetterIsUndone", "",
     "A = e 'x'", DISP_E_EXCEPTION, "", S_OK, ""},
    {"ValueWithEmptyNameIsTheDefault", "",
     "A { Val '' = s 'x' }", S_OK, "A\nA @ REG_SZ 78 00 = \"x\"\n", S_OK, ""},
    {"ValueGoesToTheBlocksOwnKey", "",
     "A { } Val v = s 'x' B Val w = s 'y'",
     S_OK, ". \"v\" REG_SZ 78 00 = \"x\"\n. \"w\" REG_SZ 79 00 = \"y\"\nA\nB\n", S_OK, ""},
    {"ValueWithoutAssignmentSign", "",
     "Val v s 'x'", DISP_E_EXCEPTION, "", DISP_E_EXCEPTION, ""},
    {"ValueFollowedByABlock", "",
     "Val v = s 'x' { }", DISP_E_EXCEPTION, "", DISP_E_EXCEPTION, ""},
    {"ForceRemoveBeforeAnExistingKey", "A\nA \"old\" REG_SZ 6f 00 = \"o\"\nA\\Old\nA\\Old\\Deeper\n",
     "ForceRemove A { New }", S_OK, "A\nA\\New\n", S_OK, ""},
    {"ForceRemoveBeforeAMissingKey", "",
     "ForceRemove A", S_OK, "A\n", S_OK, ""},
    {"ForceRemoveAndDeleteSkipProtectedNames", "CLSID\nCLSID\\Old\nsoftware\nsoftware\\Keep\n",
     "ForceRemove clsid { New } Delete SOFTWARE",
     S_OK, "CLSID\nCLSID\\New\nCLSID\\Old\nsoftware\nsoftware\\Keep\n",
     S_OK, "CLSID\nCLSID\\Old\nsoftware\nsoftware\\Keep\n"},
    {"ForceRemoveOfALongerNameDeletes", "CLSIDX\nCLSIDX\\Old\n",
     "ForceRemove CLSIDX", S_OK, "CLSIDX\n", S_OK, ""},
    {"DeleteSkipsItsAssignment", "A\nA\\Sub\n",
     "Delete A = s 'x' B", S_OK, "B\n", S_OK, ""},
    {"DeleteOfAMissingKey", "",
     "delete A", S_OK, "", S_OK, ""},
    // Found by the fuzzer: unregister took the name after Delete for a key
    // word, read "v = b '00'" as a value statement and kept K as NoRemove.
    {"DeleteReadsKeyWordsAsKeyNames", "NoRemove\nVal\nVal\\Sub\n",
     "Delete Val v = b '00' Delete NoRemove K",
     S_OK, "K\nv\nv @ REG_BINARY 00\n", S_OK, ""},
    {"DeleteFollowedByABlock", "",
     "Delete A { }", DISP_E_EXCEPTION, "", S_OK, ""},
    {"BackslashInAKeyName", "A\nA\\B\n",
     "'A\\B'", DISP_E_EXCEPTION, "A\nA\\B\n", DISP_E_EXCEPTION, "A\nA\\B\n"},
    {"BackslashAfterForceRemove", "A\nA\\B\n",
     "ForceRemove A\\B", DISP_E_EXCEPTION, "A\nA\\B\n", DISP_E_EXCEPTION, "A\nA\\B\n"},
    {"BackslashAfterDelete", "A\nA\\B\n",
     "Delete A\\B", DISP_E_EXCEPTION, "A\nA\\B\n", DISP_E_EXCEPTION, "A\nA\\B\n"},
    // ForceRemove '' would otherwise empty the whole parent key.
    {"EmptyKeyNameIsRefused", "A\nA\\Keep\n",
     "A { ForceRemove '' }", DISP_E_EXCEPTION, "A\nA\\Keep\n", DISP_E_EXCEPTION, "A\nA\\Keep\n"},
    {"TokensGluedToBraces", "",
     "A {B C { D }x", S_OK, "A\nC\nC\\D\n{B\n", S_OK, ""},
    {"QuotedNamesKeepBracesAndEquals", "",
     "'a = {b}' { Val '=}' = s '{' }",
     S_OK, "a = {b}\na = {b} \"=}\" REG_SZ 7b 00 = \"{\"\n", S_OK, ""},
    {"UnregisterGoesBottomUpAndKeepsForeignSubkeys", "A\nA\\Foreign\n",
     "A = s 'd' { Val v = s 'x' B { C } }",
     S_OK, "A\nA @ REG_SZ 64 00 = \"d\"\nA \"v\" REG_SZ 78 00 = \"x\"\nA\\B\nA\\B\\C\nA\\Foreign\n",
     S_OK, "A\nA @ REG_SZ 64 00 = \"d\"\nA\\Foreign\n"},
    {"NoRemoveKeepsKeysAndValues", "",
     "NoRemove A { Val v = s 'x' NoRemove Val w = s 'y' B }",
     S_OK, "A\nA \"v\" REG_SZ 78 00 = \"x\"\nA \"w\" REG_SZ 79 00 = \"y\"\nA\\B\n",
     S_OK, "A\nA \"w\" REG_SZ 79 00 = \"y\"\n"},
    // The undo pass walks the whole block, also past the failure, and removes
    // what unregistration removes, whoever made it.
    {"FailedBlockIsUndone", "After\nAfter \"v\" REG_SZ 78 00 = \"x\"\nOld\n",
     "Old New { Val bad = b 'ABC' } After", E_FAIL, "", S_OK, ""},
    {"SyntaxErrorUndoRemovesTheKeysAboveIt", "",
     "A { B { Val v = s 'x' 'C\\D' } }", DISP_E_EXCEPTION, "", DISP_E_EXCEPTION, ""},
    {"ScriptEndingInsideABlock", "",
     "A { B { C", DISP_E_EXCEPTION, "", DISP_E_EXCEPTION, ""},
};
// clang-format on

void PrintTo(const RunCase& c, std::ostream* os) {
    *os << c.name;
}

// Both modes run over one tree, one after the other, also when registration is meant to fail. In
// FailedBlockIsUndone the first run ends with E_FAIL and its undo takes away New, Old and After;
// the second then finds none of them and still returns S_OK.
void ExpectRegisterThenUnregister(const RunCase& c) {
    ScratchKey scratch(c.name, c.before);
    // Proves that the starting tree was written as the table gives it. Without this, a mistyped or
    // misplaced line in a table would look like a fault of the engine. A mismatch ends this
    // helper, so no script runs over a wrong tree.
    ASSERT_EQ(scratch.Dump(), c.before);
    std::string script = ScratchScript(c.name, c.body);
    EXPECT_HRESULT_EQ(RunScript(script, TRUE), c.registerHr);
    EXPECT_EQ(scratch.Dump(), c.afterRegister);
    // The same text is read again with the other flag. The two results can differ: a bad number
    // such as d 'abc' fails only when registering, while a missing equals sign fails in both
    // modes.
    EXPECT_HRESULT_EQ(RunScript(script, FALSE), c.unregisterHr);
    EXPECT_EQ(scratch.Dump(), c.afterUnregister);
}

// Empty on purpose: setup and clean-up belong to ScratchKey, and the class only ties a parameter
// type to its tests.
class RegisterThenUnregister : public ::testing::TestWithParam<RunCase> {};

TEST_P(RegisterThenUnregister, LeavesTheExpectedTree) {
    ExpectRegisterThenUnregister(GetParam());
}

// The lambda turns the case's name into the test's name, as in
// Cases/RegisterThenUnregister.LeavesTheExpectedTree/EmptyBlock, so one case can be picked with a
// filter. Without it gtest would number the cases, and the numbers would shift with each
// insertion.
INSTANTIATE_TEST_SUITE_P(Cases, RegisterThenUnregister, ::testing::ValuesIn(kRunCases),
                         [](const ::testing::TestParamInfo<RunCase>& info) { return std::string(info.param.name); });

// Scripts are 8-bit text in the thread's ANSI code page, so the same bytes can
// read differently: in 932, 0x95 0x5C and 0x83 0x5C are one character each
// whose second byte is that of a backslash, while in 1252 they are two
// characters, the second a backslash. Names and separators are found by
// characters, never by bytes.
struct CodePageRunCase {
    // The ANSI code page in which the case's bytes have the expected meaning; under another one
    // the case is skipped.
    UINT codePage;
    // Its names carry the code page as a prefix, since the same bytes appear in cases for both
    // pages with different outcomes.
    RunCase run;
};

// clang-format off
const CodePageRunCase kCodePageRunCases[] = {
    {932, {"Cp932_KeyNamesWithTheByteOfABackslash", "",
           "\x95\x5c { Val v = s '\x83\x5c' } '\x83\x5c'",
           S_OK, "\x83\x5c\n\x95\x5c\n\x95\x5c \"v\" REG_SZ 83 5c 00 = \"\\x83\\\\\"\n", S_OK, ""}},
    {932, {"Cp932_ForceRemoveAndDeleteOfSuchNames", "\x83\x5c\n\x83\x5c\\Old\n\x95\x5c\n",
           "ForceRemove \x83\x5c { New } Delete \x95\x5c",
           S_OK, "\x83\x5c\n\x83\x5c\\New\n", S_OK, ""}},
    {932, {"Cp932_BackslashAfterADoubleByteCharacter", "A\n",
           "'\x95\x5c\\A'", DISP_E_EXCEPTION, "A\n", DISP_E_EXCEPTION, "A\n"}},
    {932, {"Cp932_MultiStringSeparatorAfterATrailByte", "",
           "Val m = m '\x83\x5c" "0\\0\x95\x5c\\0x'",
           S_OK, ". \"m\" REG_MULTI_SZ 83 5c 30 00 95 5c 00 78 00 00 = \"\\x83\\\\0\\0\\x95\\\\\\0x\"\n", S_OK, ""}},
    {1252, {"Cp1252_TheSameBytesHoldABackslash", "",
            "\x95\x5c { }", DISP_E_EXCEPTION, "", DISP_E_EXCEPTION, ""}},
    {1252, {"Cp1252_TheSameBytesHoldASeparator", "",
            "Val m = m '\x83\x5c" "0\\0\x95\x5c\\0x'",
            S_OK, ". \"m\" REG_MULTI_SZ 83 00 00 = \"\\x83\"\n", S_OK, ""}},
};
// clang-format on

void PrintTo(const CodePageRunCase& c, std::ostream* os) {
    *os << c.run.name;
}

class RegisterThenUnregisterInCodePage : public ::testing::TestWithParam<CodePageRunCase> {};

TEST_P(RegisterThenUnregisterInCodePage, LeavesTheExpectedTree) {
    // The expected trees hold for one code page only. The bytes 95 5c name a key in 932 but are a
    // syntax error in 1252, so running a case under the wrong page would report a false failure.
    // GTEST_SKIP returns at once, and the helper below is not reached.
    if (!RunsUnderCodePage(GetParam().codePage)) GTEST_SKIP() << "a case of code page " << GetParam().codePage;
    ExpectRegisterThenUnregister(GetParam().run);
}

INSTANTIATE_TEST_SUITE_P(CodePages, RegisterThenUnregisterInCodePage, ::testing::ValuesIn(kCodePageRunCases),
                         [](const ::testing::TestParamInfo<CodePageRunCase>& info) {
                             return std::string(info.param.run.name);
                         });

// Keys whose access list lets everyone read them and delete them but not
// write them: a script walks into such a key as far as its rights take it,
// in both modes. The last statement makes sure the run went on past them.
struct ReadOnlyKeyCase {
    // Its tree before must already hold the keys to be locked, because MakeReadOnly opens existing
    // keys and creates none.
    RunCase run;
    // "R\\S" stands for the key S under R. Locking R does not lock what lies beneath, so a nested
    // key that should be read-only needs an entry of its own.
    std::vector<std::string> readOnlyKeys;  // below the scratch key, parents first
};

// Grants everyone `rights` on the key and nothing else; WRITE_DAC among them
// lets a test give the rest back.
void GrantEveryoneOnly(const std::string& path, REGSAM rights) {
    HKEY key = nullptr;
    // Asks for WRITE_DAC and nothing more, so the call also works on a key whose list grants
    // little else. That is what lets UnregisterUnderLimitedRights call it a second time on a key
    // it has restricted.
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, WRITE_DAC, &key), ERROR_SUCCESS) << path;
    SID_IDENTIFIER_AUTHORITY world = SECURITY_WORLD_SID_AUTHORITY;
    PSID everyone = nullptr;
    // Builds the well-known SID of Everyone, which has a single subauthority; the seven zeros fill
    // the unused places. The SID is allocated by the system and goes back through FreeSid.
    ASSERT_TRUE(AllocateAndInitializeSid(&world, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0, 0, &everyone));
    // An ACL is a header followed by entries of varying length, so it needs raw memory aligned
    // like an ACL. One entry for this SID takes 20 bytes and the header 8, which leaves plenty of
    // the 256 unused.
    alignas(ACL) BYTE aclBytes[256];
    auto* acl = reinterpret_cast<ACL*>(aclBytes);
    SECURITY_DESCRIPTOR descriptor;
    EXPECT_TRUE(InitializeAcl(acl, sizeof aclBytes, ACL_REVISION));
    // One allowing entry is enough: what no entry of an access list grants is refused, so no
    // denying entry is needed for the other rights. The call copies the SID into the list.
    EXPECT_TRUE(AddAccessAllowedAce(acl, ACL_REVISION, rights, everyone));
    EXPECT_TRUE(InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION));
    // The descriptor keeps a pointer to the list and no copy, so aclBytes must stay alive until
    // RegSetKeySecurity has returned. TRUE says that a list is present, FALSE that it was set
    // explicitly and not by default.
    EXPECT_TRUE(SetSecurityDescriptorDacl(&descriptor, TRUE, acl, FALSE));
    // Only the access list is replaced; owner and group stay as they are. Keys below are not
    // touched, and ReadOnlyKeyIsWalkedIntoToAWritableSubkey relies on that: R is locked while R\W
    // still takes a value.
    EXPECT_EQ(RegSetKeySecurity(key, DACL_SECURITY_INFORMATION, &descriptor), ERROR_SUCCESS) << path;
    FreeSid(everyone);
    RegCloseKey(key);
}

// Everyone may read and delete the key but not write it.
void MakeReadOnly(const std::string& path) {
    // WRITE_DAC stays granted so the list can be changed again, and DELETE because several cases
    // expect unregistration or the undo pass to remove the locked key.
    GrantEveryoneOnly(path, KEY_READ | DELETE | WRITE_DAC);
    HKEY writable = nullptr;
    // Checks that the new list has an effect. Where it had none, the cases would run over writable
    // keys and their results would say nothing about missing rights.
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, KEY_WRITE, &writable), ERROR_ACCESS_DENIED) << path;
}

// clang-format off
const ReadOnlyKeyCase kReadOnlyKeyCases[] = {
    {{"ReadOnlyKeyIsWalkedIntoToAWritableSubkey", "R\\W\n",
      "R { W { Val v = s 'x' } } After",
      S_OK, "After\nR\nR\\W\nR\\W \"v\" REG_SZ 78 00 = \"x\"\n", S_OK, ""}, {"R"}},
    // The undo pass may delete the key, which it cannot write.
    {{"ReadOnlyKeyRefusesAValue", "R\n",
      "R { Val v = s 'x' } After",
      HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED), "", S_OK, ""}, {"R"}},
    // Wine lets a handle without KEY_CREATE_SUB_KEY create subkeys.
    {{"NewSubkeyOfAReadOnlyKey", "R\n",
      "R { New } After",
      S_OK, "After\nR\nR\\New\n", S_OK, ""}, {"R"}},
    {{"ReadOnlyKeyRefusesAValueDeletion", "R\nR \"v\" REG_SZ 78 00 = \"x\"\nR\\Keep\n",
      "NoRemove R { Val v = s 'x' } After",
      HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED), "R\nR \"v\" REG_SZ 78 00 = \"x\"\nR\\Keep\n",
      HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED), "R\nR \"v\" REG_SZ 78 00 = \"x\"\nR\\Keep\n"}, {"R"}},
    {{"ForceRemoveOfAReadOnlyKeyDeletesNothing", "R\nR\\W\nR\\W\\Old\n",
      "ForceRemove R { W { Val v = s 'x' } } After",
      S_OK, "After\nR\nR\\W\nR\\W \"v\" REG_SZ 78 00 = \"x\"\nR\\W\\Old\n", S_OK, "R\nR\\W\nR\\W\\Old\n"}, {"R"}},
    {{"ReadOnlyNestedKeysAreWalkedInto", "R\nR\\S\nR\\S\\W\n",
      "NoRemove R { NoRemove S { W { Val v = d 1 } } } After",
      S_OK, "After\nR\nR\\S\nR\\S\\W\nR\\S\\W \"v\" REG_DWORD 01 00 00 00\n",
      S_OK, "R\nR\\S\n"}, {"R", "R\\S"}},
};
// clang-format on

void PrintTo(const ReadOnlyKeyCase& c, std::ostream* os) {
    *os << c.run.name;
}

// A fixture apart from RegisterThenUnregister, because the parameter differs and the test must
// change access lists between the setup and the first run.
class RegisterThenUnregisterUnderReadOnlyKeys : public ::testing::TestWithParam<ReadOnlyKeyCase> {};

TEST_P(RegisterThenUnregisterUnderReadOnlyKeys, LeavesTheExpectedTree) {
    const RunCase& c = GetParam().run;
    ScratchKey scratch(c.name, c.before);
    // The keys are locked only after ScratchKey has written the tree, since writing the values and
    // subkeys of the starting tree needs the rights taken away here.
    for (const std::string& key : GetParam().readOnlyKeys) MakeReadOnly(ScratchPath(c.name) + "\\" + key);
    std::string script = ScratchScript(c.name, c.body);
    EXPECT_HRESULT_EQ(RunScript(script, TRUE), c.registerHr);
    EXPECT_EQ(scratch.Dump(), c.afterRegister);
    // The lists are still in force for the second run. In ReadOnlyKeyRefusesAValueDeletion both
    // runs are refused at value v, and because NoRemove also keeps the key from being deleted, R,
    // v and R\Keep come through unchanged.
    EXPECT_HRESULT_EQ(RunScript(script, FALSE), c.unregisterHr);
    EXPECT_EQ(scratch.Dump(), c.afterUnregister);
}

INSTANTIATE_TEST_SUITE_P(Cases, RegisterThenUnregisterUnderReadOnlyKeys, ::testing::ValuesIn(kReadOnlyKeyCases),
                         [](const ::testing::TestParamInfo<ReadOnlyKeyCase>& info) {
                             return std::string(info.param.run.name);
                         });

// Unregistration where the rights on a key stop one of its steps. What was
// allowed is done, and the refused step is the statement's error. (Wine grants the right to delete a
// key whatever its access list says, so a key that may not be deleted cannot
// be shown here.)
struct LimitedRightsCase {
    const char* name;
    const char* before;
    const char* key;  // below the scratch key
    // Replaces all other rights on that one key. WRITE_DAC has to be among them, or the test could
    // not give the rights back before it reads the tree.
    REGSAM rights;
    const char* body;
    // An error here does not mean that nothing was done. In the first case the deletion of v is
    // refused, yet K itself may be deleted and takes v with it, so the result is access denied and
    // the tree is empty.
    HRESULT hr;
    const char* after;
};

// clang-format off
const LimitedRightsCase kLimitedRightsCases[] = {
    {"KeyThatMayNotBeWrittenGoesButItsValueFails", "K\nK \"v\" REG_SZ 78 00 = \"x\"\n", "K", KEY_READ | DELETE | WRITE_DAC,
     "K { Val v = s 'x' }", HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED), ""},
    {"KeyThatMayOnlyBeDeletedIsRefusedWhole", "K\nK \"v\" REG_SZ 78 00 = \"x\"\n", "K", DELETE | WRITE_DAC,
     "K { Val v = s 'x' }", HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED), "K\nK \"v\" REG_SZ 78 00 = \"x\"\n"},
    // The refused subkey keeps its parent, which loses the values named before
    // the refusal and keeps those after it.
    {"KeyKeptByARefusedSubkeyLosesTheValuesBeforeIt",
     "A\nA \"v\" REG_SZ 78 00 = \"x\"\nA \"w\" REG_SZ 78 00 = \"x\"\nA\\K\n", "A\\K", DELETE | WRITE_DAC,
     "A { Val v = s 'x' K Val w = s 'y' }", HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED),
     "A\nA \"w\" REG_SZ 78 00 = \"x\"\nA\\K\n"},
};
// clang-format on

void PrintTo(const LimitedRightsCase& c, std::ostream* os) {
    *os << c.name;
}

class UnregisterUnderLimitedRights : public ::testing::TestWithParam<LimitedRightsCase> {};

// Runs unregistration alone, over a tree that ScratchKey wrote, so the outcome depends on the
// rights and not on an earlier registration.
TEST_P(UnregisterUnderLimitedRights, DoesWhatTheRightsAllow) {
    const LimitedRightsCase& c = GetParam();
    ScratchKey scratch(c.name, c.before);
    const std::string path = ScratchPath(c.name) + "\\" + c.key;
    GrantEveryoneOnly(path, c.rights);
    EXPECT_HRESULT_EQ(RunScript(ScratchScript(c.name, c.body), FALSE), c.hr);
    // The whole tree is read back with every right given back, so the key's
    // values show and the scratch key can be removed.
    HKEY left = nullptr;
    // Opening the key finds out whether it outlived the run. For a key that is gone, as in the
    // first case, there is nothing to give back, and GrantEveryoneOnly would fail its own
    // assertion on the missing path.
    if (RegOpenKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, READ_CONTROL, &left) == ERROR_SUCCESS) {
        RegCloseKey(left);
        // Has to come before the dump: a key left with DELETE and WRITE_DAC only cannot be listed,
        // and its values would be absent from the comparison.
        GrantEveryoneOnly(path, KEY_ALL_ACCESS);
    }
    EXPECT_EQ(scratch.Dump(), c.after);
}

INSTANTIATE_TEST_SUITE_P(Cases, UnregisterUnderLimitedRights, ::testing::ValuesIn(kLimitedRightsCases),
                         [](const ::testing::TestParamInfo<LimitedRightsCase>& info) {
                             return std::string(info.param.name);
                         });

// Unregistration of what the script run itself did not make.
struct UnregisterCase {
    const char* name;
    // Stands in the registry without any script having made it, so it can hold values and subkeys
    // that the body does not name.
    const char* before;
    const char* body;
    // Missing keys and values count as success; in this table only syntax errors give a failure.
    HRESULT hr;
    // What the statements do not name should still be here, unless it went along with a key that
    // was deleted. In ProtectedNamesAreNotConsulted the body names just CLSID, and value v
    // disappears with it.
    const char* after;
};

// clang-format off
const UnregisterCase kUnregisterCases[] = {
    {"MissingKeysTouchNothingBeneath", ". \"v\" REG_SZ 78 00 = \"x\"\n",
     "Missing { Val v = s 'x' Deeper { Val v = s 'y' } }", S_OK, ". \"v\" REG_SZ 78 00 = \"x\"\n"},
    {"ProtectedNamesAreNotConsulted", "CLSID\nCLSID \"v\" REG_SZ 78 00 = \"x\"\n",
     "CLSID", S_OK, ""},
    {"ForceRemoveAndDeleteAreOrdinaryKeys", "A\nA\\Foreign\nB\n",
     "ForceRemove A Delete B", S_OK, "A\nA\\Foreign\n"},
    {"MissingValueIsNoError", ". \"other\" REG_SZ 78 00 = \"x\"\n",
     "Val v = s 'x'", S_OK, ". \"other\" REG_SZ 78 00 = \"x\"\n"},
    {"DefaultValueGoesOnlyWithItsKey", "A\nA @ REG_SZ 78 00 = \"x\"\nA\\Foreign\n",
     "A = s 'x'", S_OK, "A\nA @ REG_SZ 78 00 = \"x\"\nA\\Foreign\n"},
    // A key the script names no subkey of still keeps one put there by others.
    {"KeyWithOnlyValuesKeepsAForeignSubkey",
     "A\nA @ REG_SZ 78 00 = \"x\"\nA \"v\" REG_SZ 78 00 = \"x\"\nA \"w\" REG_SZ 78 00 = \"x\"\nA\\Foreign\n",
     "A = s 'x' { Val v = s 'x' }", S_OK, "A\nA @ REG_SZ 78 00 = \"x\"\nA \"w\" REG_SZ 78 00 = \"x\"\nA\\Foreign\n"},
    // A key that names subkeys goes through its own handle once its block is
    // walked; where a foreign subkey keeps it, its values go one by one, as
    // far as its block was walked before a failure.
    {"KeyWithSubkeysKeepsAForeignSubkeyAndLosesItsValues",
     "A\nA \"v\" REG_SZ 78 00 = \"x\"\nA \"w\" REG_SZ 78 00 = \"x\"\nA\\B\nA\\B\\C\nA\\Foreign\n",
     "A { Val v = s 'x' B { C } }", S_OK, "A\nA \"w\" REG_SZ 78 00 = \"x\"\nA\\Foreign\n"},
    {"KeyThatStaysAfterAFailureLosesOnlyTheValuesBeforeIt",
     "A\nA \"v\" REG_SZ 78 00 = \"x\"\nA \"w\" REG_SZ 78 00 = \"x\"\nA\\B\nA\\Foreign\n",
     "A { Val v = s 'x' B 'C\\D' Val w = s 'y' }", DISP_E_EXCEPTION,
     "A\nA \"w\" REG_SZ 78 00 = \"x\"\nA\\Foreign\n"},
    {"KeyThatStaysLosesTheValueOfTheStatementThatFailed",
     "A\nA \"v\" REG_SZ 78 00 = \"x\"\nA \"w\" REG_SZ 78 00 = \"x\"\nA\\B\nA\\Foreign\n",
     "A { B Val v = s 'x' { } Val w = s 'y' }", DISP_E_EXCEPTION,
     "A\nA \"w\" REG_SZ 78 00 = \"x\"\nA\\Foreign\n"},
    // A syntax error under a missing key ends the run: going on would read the
    // rest of that block as statements of the block above and remove Foo here.
    {"SyntaxErrorUnderAMissingKeyStops", "Foo\n",
     "Missing { A { 'x\\y' } Foo }", DISP_E_EXCEPTION, "Foo\n"},
};
// clang-format on

void PrintTo(const UnregisterCase& c, std::ostream* os) {
    *os << c.name;
}

class Unregister : public ::testing::TestWithParam<UnregisterCase> {};

TEST_P(Unregister, LeavesTheExpectedTree) {
    const UnregisterCase& c = GetParam();
    ScratchKey scratch(c.name, c.before);
    // Passes FALSE with no registration before it, so the engine has to decide from the script and
    // the registry alone what to remove.
    EXPECT_HRESULT_EQ(RunScript(ScratchScript(c.name, c.body), FALSE), c.hr);
    EXPECT_EQ(scratch.Dump(), c.after);
}

INSTANTIATE_TEST_SUITE_P(Cases, Unregister, ::testing::ValuesIn(kUnregisterCases),
                         [](const ::testing::TestParamInfo<UnregisterCase>& info) {
                             return std::string(info.param.name);
                         });

// A text of length zero is accepted as having nothing to do, whereas white space makes the engine
// look for a root key that never comes, which is a syntax error. A null pointer is told apart from
// both with E_POINTER.
TEST(ScriptRun, EmptyScriptSucceedsAndWhiteSpaceIsNoScript) {
    for (BOOL doRegister : {TRUE, FALSE}) {
        EXPECT_HRESULT_EQ(RunScript("", doRegister), S_OK);
        EXPECT_HRESULT_EQ(RunScript(" \t\r\n ", doRegister), DISP_E_EXCEPTION);
    }
    Engine engine;
    EXPECT_HRESULT_EQ(engine.RunScriptText(nullptr, TRUE), E_POINTER);
}

TEST(ScriptRun, TopLevelNeedsARootKeyAndABrace) {
    // In order: an unknown root name; a brace glued to the name, which makes "HKCR{" one token; no
    // block at all; another token where the brace should be; and text after the closed block,
    // which is read as the next root name. No statement in them names a key or value inside a
    // block, so no scratch key is needed.
    for (const char* script : {"HKXX { }", "HKCR{ }", "HKCU", "HKCU Software { }", "HKCU { } junk"}) {
        EXPECT_HRESULT_EQ(RunScript(script, TRUE), DISP_E_EXCEPTION) << script;
    }
}

TEST(ScriptRun, RootKeyNamesInAnyCase) {
    ScratchKey scratch("RootKeyNames", "");
    for (const char* root : {"hkcu", "HKEY_CURRENT_USER", "hKeY_cUrReNt_UsEr"}) {
        // Spelled out here because ScratchScript always begins with HKCU, and the root name is the
        // part that varies.
        std::string script = std::string(root) +
                             " { NoRemove Software { NoRemove KelScriptTests { NoRemove RootKeyNames { K } } } }";
        EXPECT_HRESULT_EQ(RunScript(script, TRUE), S_OK) << root;
        EXPECT_EQ(scratch.Dump(), "K\n") << root;
        // Unregistering inside the loop empties the scratch key again. Otherwise the K made under
        // the first spelling would satisfy the check for the other two.
        EXPECT_HRESULT_EQ(RunScript(script, FALSE), S_OK) << root;
        EXPECT_EQ(scratch.Dump(), "") << root;
    }
}

TEST(ScriptRun, TokenThatBeginsWithABraceOpensTheRootBlock) {
    ScratchKey scratch("RootBrace", "");
    // At the root, "{ignored" counts as the opening brace and the rest of the token is dropped.
    // Inside a block the rule is different: in TokensGluedToBraces the token "{B" after A becomes
    // a key of that name.
    EXPECT_HRESULT_EQ(
        RunScript("HKCU {ignored NoRemove Software { NoRemove KelScriptTests { NoRemove RootBrace { K } } } }", TRUE),
        S_OK);
    EXPECT_EQ(scratch.Dump(), "K\n");
}

TEST(ScriptRun, SecondRootKeyFailingKeepsTheFirst) {
    ScratchKey scratch("TwoRoots", "");
    // Three root blocks in one text. The odd number of digits in 'ABC' makes the second fail after
    // First is already complete.
    std::string script = ScratchScript("TwoRoots", "First") + "\n" +
                         ScratchScript("TwoRoots", "Second { Val bad = b 'ABC' }") + "\n" +
                         ScratchScript("TwoRoots", "Third");
    EXPECT_HRESULT_EQ(RunScript(script, TRUE), E_FAIL);
    // Undoing covers the block that failed and not the one finished before it: Second is gone and
    // First stays. Third is absent because the run ends at the failure.
    EXPECT_EQ(scratch.Dump(), "First\n");
    // Succeeds although Second and Third do not exist and the bad value is still in the text:
    // unregistration skips missing keys and does not convert the binary digits.
    EXPECT_HRESULT_EQ(RunScript(script, FALSE), S_OK);
    EXPECT_EQ(scratch.Dump(), "");
}

// The one test that writes outside the scratch tree, straight into HKEY_CURRENT_USER. No
// ScratchKey covers this value, so the unregistration at the end is also the clean-up.
TEST(ScriptRun, ValueInARootBlockGoesToTheRootKey) {
    const char script[] = "HKCU { Val KelScriptTestsRootValue = d 7 }";
    ASSERT_HRESULT_EQ(RunScript(script, TRUE), S_OK);
    DWORD value = 0;
    DWORD size = sizeof value;
    // A null subkey reads from the root key itself. The type flag makes the call fail for anything
    // but a REG_DWORD, so the type is checked along with the number.
    EXPECT_EQ(RegGetValueA(HKEY_CURRENT_USER, nullptr, "KelScriptTestsRootValue", RRF_RT_REG_DWORD, nullptr, &value,
                           &size),
              ERROR_SUCCESS);
    EXPECT_EQ(value, 7u);
    EXPECT_HRESULT_EQ(RunScript(script, FALSE), S_OK);
    // Without a buffer the call only tells whether the value exists, whatever its type.
    EXPECT_EQ(RegGetValueA(HKEY_CURRENT_USER, nullptr, "KelScriptTestsRootValue", RRF_RT_ANY, nullptr, nullptr,
                           nullptr),
              ERROR_FILE_NOT_FOUND);
}

TEST(ScriptRun, ReplacementsExpandBeforeTokens) {
    ScratchKey scratch("Replacements", "");
    Engine engine;
    // The doubled quote shows when the text is put in: it arrives before the script is cut into
    // tokens, so inside the quoted value '' becomes one quote and the stored text is C:\it's.dll.
    ASSERT_HRESULT_EQ(engine.AddScriptReplacement(L"Module", L"C:\\it''s.dll"), S_OK);
    // Adding a name again succeeds but changes nothing: the dump below holds the first text and
    // not "second".
    ASSERT_HRESULT_EQ(engine.AddScriptReplacement(L"Module", L"second"), S_OK);
    ASSERT_HRESULT_EQ(engine.AddScriptReplacement(L"Key", L"Named"), S_OK);
    // Names between percent signs match in any case, and a replacement can supply a key name as
    // well as a value. A doubled percent sign stands for one, so '100%%' is stored as 100%.
    std::string script = ScratchScript("Replacements", "%key% = s '%MODULE%' { Val p = s '100%%' }");
    EXPECT_HRESULT_EQ(engine.RunScriptText(script.c_str(), TRUE), S_OK);
    EXPECT_EQ(scratch.Dump(),
              "Named\nNamed @ REG_SZ 43 3a 5c 69 74 27 73 2e 64 6c 6c 00 = \"C:\\\\it's.dll\"\nNamed \"p\" REG_SZ 31 "
              "30 30 25 00 = \"100%\"\n");
    // Needs the same engine, because the name of the key to remove comes from a replacement and is
    // expanded again.
    EXPECT_HRESULT_EQ(engine.RunScriptText(script.c_str(), FALSE), S_OK);
    EXPECT_EQ(scratch.Dump(), "");

    // A name nobody added is an error for the script, and key A, which stands before it in the
    // text, is not left behind.
    std::string missing = ScratchScript("Replacements", "A %Missing%");
    EXPECT_HRESULT_EQ(engine.RunScriptText(missing.c_str(), TRUE), DISP_E_EXCEPTION);
    EXPECT_EQ(scratch.Dump(), "");
}

TEST(ScriptRun, ValueTextsUpToTheTokenLimit) {
    ScratchKey scratch("LongTokens", "");
    // The longest text a token may hold. Stored with its ending NUL it takes 4095 bytes, the size
    // checked below.
    std::string longest(4094, 's');
    EXPECT_HRESULT_EQ(RunScript(ScratchScript("LongTokens", "Val v = s '" + longest + "'"), TRUE), S_OK);
    char data[5000];
    DWORD size = sizeof data;
    EXPECT_EQ(RegGetValueA(HKEY_CURRENT_USER, ScratchPath("LongTokens").c_str(), "v", RRF_RT_REG_SZ, nullptr, data,
                           &size),
              ERROR_SUCCESS);
    EXPECT_EQ(size, 4095u);
    EXPECT_EQ(std::string(data), longest);
    // One character more, 4095 in all, is refused as a syntax error and not cut short, so w must
    // not exist afterwards.
    EXPECT_HRESULT_EQ(RunScript(ScratchScript("LongTokens", "Val w = s '" + longest + "s'"), TRUE), DISP_E_EXCEPTION);
    EXPECT_EQ(RegGetValueA(HKEY_CURRENT_USER, ScratchPath("LongTokens").c_str(), "w", RRF_RT_ANY, nullptr, nullptr,
                           nullptr),
              ERROR_FILE_NOT_FOUND);
}

// Compares long values byte for byte with an expected dump built in step with the script, which
// shows up a lost, doubled or shifted byte anywhere in them.
TEST(ScriptRun, LongBinaryAndMultiStringValuesHaveTheirExactBytes) {
    ScratchKey scratch("LongValues", "");
    std::string hex;
    std::string multi;
    std::string expected = ". \"b\" REG_BINARY";
    // The bytes run from 00 to ff and start over, ending with 2b for i = 299. The script has
    // upper-case digits and the dump lower-case ones, so each byte is formatted twice.
    for (int i = 0; i < 300; ++i) {
        char pair[8];
        snprintf(pair, sizeof pair, "%02X", i % 256);
        hex += pair;
        snprintf(pair, sizeof pair, " %02x", i % 256);
        expected += pair;
    }
    expected += "\n. \"m\" REG_MULTI_SZ";
    for (int i = 0; i < 100; ++i) {
        // The separator goes between strings only, so there are 99 of them for 100 strings. Each
        // string adds 61 62 00, and the single 00 appended after the loop ends the list, 301 bytes
        // in total.
        multi += i == 0 ? "ab" : "\\0ab";
        expected += " 61 62 00";
    }
    // The script's own escapes for the NULs are those of the dump's text.
    expected += " 00 = \"" + multi + "\"\n";
    EXPECT_HRESULT_EQ(RunScript(ScratchScript("LongValues", "Val b = b '" + hex + "' Val m = m '" + multi + "'"), TRUE),
                      S_OK);
    EXPECT_EQ(scratch.Dump(), expected);
}

// Gives a chain of keys all named k, each in the block of the one before; two levels read "k { k {
// } } ". The innermost block is empty.
std::string NestedKeys(int levels) {
    std::string body;
    for (int i = 0; i < levels; ++i) body += "k { ";
    for (int i = 0; i < levels; ++i) body += "} ";
    return body;
}

// The scratch path holds four blocks (HKCU, Software, KelScriptTests, the
// case); the keys below it add one block each.
// Found by the fuzzer: register ignores the failed deletion of a name the
// registry refuses (too long for a key), but unregister failed with the
// registry's error for it. (Wine refuses 257 characters and more; it takes 256.)
TEST(ScriptRun, DeleteOfANameTheRegistryRefusesIsNoErrorToUnregister) {
    ScratchKey scratch("LongKeyNames", "");
    // 257 characters are just too many for a key name, and 4094 are the most a token can hold, so
    // both ends of the range the engine can pass on to the registry are tried.
    for (size_t length : {257u, 4094u}) {
        // The K after the long name is an ordinary key statement. Its appearance in the dump
        // proves that the run went on past the deletion that could not be done.
        std::string script = ScratchScript("LongKeyNames", "Delete " + std::string(length, 'k') + " K");
        EXPECT_HRESULT_EQ(RunScript(script, TRUE), S_OK) << length;
        EXPECT_EQ(scratch.Dump(), "K\n") << length;
        EXPECT_HRESULT_EQ(RunScript(script, FALSE), S_OK) << length;
        EXPECT_EQ(scratch.Dump(), "") << length;
    }
    // A key statement of such a name fails in both modes: register cannot
    // make the key, and unregister cannot tell whether it is there.
    // The error is the registry's own (Wine: ERROR_INVALID_PARAMETER).
    std::string script = ScratchScript("LongKeyNames", std::string(257, 'k'));
    // Only failure as such is checked, since the exact code comes from the registry and may differ
    // between systems.
    EXPECT_TRUE(FAILED(RunScript(script, TRUE)));
    EXPECT_TRUE(FAILED(RunScript(script, FALSE)));
    EXPECT_EQ(scratch.Dump(), "");
}

TEST(ScriptRun, BlocksNestUpTo512Deep) {
    ScratchKey scratch("Depth", "");
    EXPECT_HRESULT_EQ(RunScript(ScratchScript("Depth", NestedKeys(512 - 4)), TRUE), S_OK);
    // The line for depth n holds n letters, n - 1 backslashes and a line end, 2n bytes. Over 508
    // keys that adds up to 2 + 4 + ... + 1016 = 508 * 509 = 258572. Comparing the size avoids
    // building the text and printing it on failure.
    EXPECT_EQ(scratch.Dump().size(), static_cast<size_t>(508 * 509));  // lines "k", "k\k", ... of 2, 4, ... bytes
    EXPECT_HRESULT_EQ(RunScript(ScratchScript("Depth", NestedKeys(512 - 4)), FALSE), S_OK);
    EXPECT_EQ(scratch.Dump(), "");

    // One level more, 509 keys under the four outer blocks, is refused, and the keys made on the
    // way down are removed again.
    EXPECT_HRESULT_EQ(RunScript(ScratchScript("Depth", NestedKeys(513 - 4)), TRUE), DISP_E_EXCEPTION);
    EXPECT_EQ(scratch.Dump(), "");
    // The chain does not exist at this point, so the limit also holds while unregistration walks
    // through blocks of missing keys.
    EXPECT_HRESULT_EQ(RunScript(ScratchScript("Depth", NestedKeys(513 - 4)), FALSE), DISP_E_EXCEPTION);
}

TEST(ScriptRun, HundredThousandNestedBracesFailCleanly) {
    ScratchKey scratch("Braces", "");
    // Unbroken, the braces form one token far beyond the 4094 characters allowed; with spaces
    // between them they are a hundred thousand tokens. Both have to end as a syntax error, in both
    // modes, with no key left.
    std::string braces(100000, '{');
    std::string spaced;
    spaced.reserve(200000);
    for (char brace : braces) {
        spaced += brace;
        spaced += ' ';
    }
    for (const std::string& body : {braces, spaced}) {
        EXPECT_HRESULT_EQ(RunScript(ScratchScript("Braces", body), TRUE), DISP_E_EXCEPTION);
        EXPECT_EQ(scratch.Dump(), "");
        EXPECT_HRESULT_EQ(RunScript(ScratchScript("Braces", body), FALSE), DISP_E_EXCEPTION);
        EXPECT_EQ(scratch.Dump(), "");
    }
}

// Shaped like a COM server's own registration, over a tree that already
// holds entries of others.
TEST(ScriptRun, RegisterThenUnregisterRestoresTheTree) {
    // Must match the dump's format and order exactly, as the last check of this test compares the
    // final tree with this text.
    const char before[] =
        "CLSID\n"
        "CLSID\\{00000000-0000-0000-0000-000000000001}\n"
        "CLSID\\{00000000-0000-0000-0000-000000000001} @ REG_SZ 6f 00 = \"o\"\n"
        "Other.Thing\n"
        "Other.Thing @ REG_SZ 6f 00 = \"o\"\n"
        "TypeLib\n"
        "TypeLib \"keep\" REG_DWORD 01 00 00 00\n";
    // NoRemove matters most for TypeLib: it has no foreign subkey, only the value "keep", and a
    // plain key statement would delete the key together with that value on unregistration. CLSID
    // holds a foreign subkey and would stay in any case.
    const char body[] =
        "Kel.Helper.1 = s 'Kel Helper' { CLSID = s '{5D1C7A20-3E84-4B6F-9A12-C47E0B93D6F1}' }\n"
        "Kel.Helper = s 'Kel Helper' {\n"
        "    CLSID = s '{5D1C7A20-3E84-4B6F-9A12-C47E0B93D6F1}'\n"
        "    CurVer = s 'Kel.Helper.1'\n"
        "}\n"
        "NoRemove CLSID {\n"
        "    ForceRemove {5D1C7A20-3E84-4B6F-9A12-C47E0B93D6F1} = s 'Kel Helper' {\n"
        "        ProgID = s 'Kel.Helper.1'\n"
        "        VersionIndependentProgID = s 'Kel.Helper'\n"
        "        InprocServer32 = s '%MODULE%' { val ThreadingModel = s 'Both' }\n"
        "        val Flags = d 3\n"
        "        val Blob = b '00ff'\n"
        "        val Names = m 'one\\0two'\n"
        "        'TypeLib' = s '{11111111-2222-3333-4444-555555555555}'\n"
        "    }\n"
        "}\n"
        "NoRemove TypeLib { Val added = s 'x' }\n";
    ScratchKey scratch("RoundTrip", before);
    Engine engine;
    // The body uses %MODULE%, so this has to precede both runs; without it the script would be
    // refused before the tree could be compared.
    ASSERT_HRESULT_EQ(engine.AddScriptReplacement(L"MODULE", L"C:\\windows\\system32\\keltmpxx.dll"), S_OK);
    std::string script = ScratchScript("RoundTrip", body);
    ASSERT_HRESULT_EQ(engine.RunScriptText(script.c_str(), TRUE), S_OK);
    std::string registered = scratch.Dump();
    // Only three entries are looked up here, one from a deep key, one from a default value and one
    // from a shared key. They make sure that registration really wrote something, or the
    // comparison at the end would pass for a script that did nothing.
    EXPECT_NE(registered.find("CLSID\\{5D1C7A20-3E84-4B6F-9A12-C47E0B93D6F1}\\InprocServer32 \"ThreadingModel\" "
                              "REG_SZ 42 6f 74 68 00 = \"Both\"\n"),
              std::string::npos)
        << registered;
    EXPECT_NE(registered.find("Kel.Helper\\CurVer @ REG_SZ"), std::string::npos) << registered;
    EXPECT_NE(registered.find("TypeLib \"added\" REG_SZ 78 00 = \"x\"\n"), std::string::npos) << registered;
    EXPECT_HRESULT_EQ(engine.RunScriptText(script.c_str(), FALSE), S_OK);
    EXPECT_EQ(scratch.Dump(), before);
}

// Runs scripts stored as resources in a module on disk. These texts name their scratch keys
// themselves, so the name given to ScratchKey in each test must agree with the resource.
class ResourceScript : public ::testing::Test {
protected:
    std::wstring modulePath = WidePath("scriptresources.dll");

    // Static and separate from modulePath so that a test can also form the path of a module that
    // does not exist.
    static std::wstring WidePath(const char* fileName) {
        std::string path = BinaryPath(fileName);
        // Widens character by character without a code page, which gives the right name as long as
        // the path is plain ASCII.
        return std::wstring(path.begin(), path.end());
    }
};

TEST_F(ResourceScript, RunsWithReplacements) {
    ScratchKey scratch("ResourceScript", "");
    Engine engine;
    ASSERT_HRESULT_EQ(engine.AddScriptReplacement(L"Module", L"M"), S_OK);
    ASSERT_HRESULT_EQ(engine.AddScriptReplacement(L"Module_Raw", L"R"), S_OK);
    // Replacements work for resource scripts as for texts: M ends up as the default value and R in
    // the value Raw. The engine is kept for unregistration.
    EXPECT_HRESULT_EQ(engine.RunResourceScript(modulePath.c_str(), SCRIPT_WITH_REPLACEMENT, TRUE), S_OK);
    EXPECT_EQ(scratch.Dump(),
              "FromResource\nFromResource @ REG_SZ 4d 00 = \"M\"\nFromResource \"Raw\" REG_SZ 52 00 = \"R\"\n");
    EXPECT_HRESULT_EQ(engine.RunResourceScript(modulePath.c_str(), SCRIPT_WITH_REPLACEMENT, FALSE), S_OK);
    EXPECT_EQ(scratch.Dump(), "");
}

TEST_F(ResourceScript, CopiesOfBothSizesAroundTheStackLimitRun) {
    ScratchKey scratch("ResourceCopy", "");
    Engine engine;
    EXPECT_HRESULT_EQ(engine.RunResourceScript(modulePath.c_str(), SCRIPT_SIZE_1023, TRUE), S_OK);
    EXPECT_HRESULT_EQ(engine.RunResourceScript(modulePath.c_str(), SCRIPT_SIZE_1024, TRUE), S_OK);
    // Each resource makes one key named after its size, so the dump shows that both ran and that
    // neither disturbed the other's key.
    EXPECT_EQ(scratch.Dump(), "Size1023\nSize1024\n");
    EXPECT_HRESULT_EQ(engine.RunResourceScript(modulePath.c_str(), SCRIPT_SIZE_1023, FALSE), S_OK);
    EXPECT_HRESULT_EQ(engine.RunResourceScript(modulePath.c_str(), SCRIPT_SIZE_1024, FALSE), S_OK);
    EXPECT_EQ(scratch.Dump(), "");
}

TEST_F(ResourceScript, NulEndsTheText) {
    ScratchKey scratch("ResourceNul", "");
    Engine engine;
    EXPECT_HRESULT_EQ(engine.RunResourceScript(modulePath.c_str(), SCRIPT_WITH_NUL, TRUE), S_OK);
    // Only the key before the NUL appears, and the run still succeeds: what follows in the
    // resource is not read. There is no unregistration here; ScratchKey removes the key.
    EXPECT_EQ(scratch.Dump(), "BeforeNul\n");
}

TEST_F(ResourceScript, MissingResourceOrModuleIsTheLastError) {
    ScratchKey scratch("ResourceMissing", "");
    Engine engine;
    // The module exists and loads but has no resource with this number, so the error differs from
    // that of the missing module below.
    EXPECT_HRESULT_EQ(engine.RunResourceScript(modulePath.c_str(), SCRIPT_MISSING, TRUE),
                      HRESULT_FROM_WIN32(ERROR_RESOURCE_NAME_NOT_FOUND));
    EXPECT_HRESULT_EQ(engine.RunResourceScript(WidePath("no-such-module.dll").c_str(), SCRIPT_WITH_REPLACEMENT, TRUE),
                      HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    // A null module path gives E_OUTOFMEMORY, unlike a null script text, for which RunScriptText
    // returns E_POINTER.
    EXPECT_HRESULT_EQ(engine.RunResourceScript(nullptr, SCRIPT_WITH_REPLACEMENT, TRUE), E_OUTOFMEMORY);
    EXPECT_EQ(scratch.Dump(), "");
}

}  // namespace
