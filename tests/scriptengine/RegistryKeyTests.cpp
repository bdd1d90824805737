// The key object against the real registry: opening, borrowing and the two deletions.
#include <gtest/gtest.h>

#include "tests/support/RegistryDump.h"
#include "scriptengine/RegistryKey.h"

namespace {

// Checks the RegistryKey object against a real scratch key under HKEY_CURRENT_USER. The fixture
// recreates that key for each test and holds it open in base; the tests lay out a tree as dump
// text where they need one, act through base or a second RegistryKey, and check what remains.
const char kBase[] = "Software\\KelScriptTests\\RegistryKey";

class RegistryKeyTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A run that broke off may have left a tree behind, and the dumps are compared whole.
        DeleteRegistryTree(HKEY_CURRENT_USER, kBase);
        WriteRegistryTree(HKEY_CURRENT_USER, kBase, "");
        ASSERT_EQ(base.Open(HKEY_CURRENT_USER, kBase, KeyReadWrite), ERROR_SUCCESS);
    }
    void TearDown() override {
        // The handle is closed before the key it refers to is deleted.
        EXPECT_EQ(base.Close(), ERROR_SUCCESS);
        DeleteRegistryTree(HKEY_CURRENT_USER, kBase);
    }
    std::string Dump() { return DumpRegistryTree(HKEY_CURRENT_USER, kBase); }

    RegistryKey base;
};

TEST_F(RegistryKeyTest, DeleteKeyTreeOfAMissingKeyIsFileNotFound) {
    WriteRegistryTree(HKEY_CURRENT_USER, kBase, "Other\n");
    EXPECT_EQ(base.DeleteKeyTree("Missing"), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(Dump(), "Other\n");
}

TEST_F(RegistryKeyTest, DeleteKeyTreeRemovesEveryLevelAndNothingBeside) {
    WriteRegistryTree(
        HKEY_CURRENT_USER, kBase,
        "A\nA \"v\" REG_SZ 78 00 = \"x\"\nA\\B\nA\\B\\C\nA\\B\\C\\D \"w\" REG_DWORD 01 00 00 00\nA\\E\nAB\n");
    EXPECT_EQ(base.DeleteKeyTree("A"), ERROR_SUCCESS);
    EXPECT_EQ(Dump(), "AB\n");
}

TEST_F(RegistryKeyTest, DeleteSingleKeyRefusesAKeyWithSubkeys) {
    WriteRegistryTree(HKEY_CURRENT_USER, kBase, "A\nA\\B\nLeaf\nLeaf \"v\" REG_SZ 78 00 = \"x\"\n");
    EXPECT_NE(base.DeleteSingleKey("A"), ERROR_SUCCESS);
    EXPECT_EQ(base.DeleteSingleKey("Leaf"), ERROR_SUCCESS);  // values go with the key
    EXPECT_EQ(base.DeleteSingleKey("Leaf"), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(Dump(), "A\nA\\B\n");
}

TEST_F(RegistryKeyTest, OpenOrCreateFallsBackToCreation) {
    RegistryKey key;
    EXPECT_EQ(key.OpenOrCreate(base.Handle(), "New"), ERROR_SUCCESS);
    EXPECT_NE(key.Handle(), nullptr);
    // The object already holds a handle here, and the key exists by now, so this call must open
    // and not create.
    EXPECT_EQ(key.OpenOrCreate(base.Handle(), "New"), ERROR_SUCCESS);
    EXPECT_EQ(key.Close(), ERROR_SUCCESS);
    EXPECT_EQ(key.Handle(), nullptr);
    EXPECT_EQ(Dump(), "New\n");
}

TEST_F(RegistryKeyTest, BorrowedHandleIsNeitherClosedNorReplaced) {
    {
        RegistryKey borrowed(base.Handle());
        EXPECT_EQ(borrowed.Open(base.Handle(), nullptr, KEY_READ), ERROR_INVALID_HANDLE);
        EXPECT_EQ(borrowed.OpenOrCreate(base.Handle(), "New"), ERROR_INVALID_HANDLE);
        EXPECT_EQ(borrowed.Handle(), base.Handle());
    }
    // Starting at 99 means that a zero can come from the query alone. It also shows that base's
    // handle outlived borrowed and that New was not created.
    DWORD subkeys = 99;
    EXPECT_EQ(RegQueryInfoKeyA(base.Handle(), nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, nullptr, nullptr,
                               nullptr, nullptr, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(subkeys, 0u);
}

}  // namespace
