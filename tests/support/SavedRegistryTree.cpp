#include "tests/support/SavedRegistryTree.h"

#include <gtest/gtest.h>

#include "tests/support/RegistryDump.h"
#include "platform/UniqueRegKey.h"

namespace {
// Has to equal what DumpRegistryTree writes for an absent key.
const char* const MissingTree = "(missing)\n";
}  // namespace

// The argument has been moved from by the time of the dump, hence this->path.
SavedRegistryTree::SavedRegistryTree(HKEY root, std::string path)
    : root(root), path(std::move(path)), saved(DumpRegistryTree(root, this->path)) {}

SavedRegistryTree::~SavedRegistryTree() {
    // Deleting first removes anything the test added.
    DeleteRegistryTree(root, path);
    if (saved != MissingTree) WriteRegistryTree(root, path, saved);
    EXPECT_EQ(DumpRegistryTree(root, path), saved) << "could not put back " << path;
}

void SetRegistryText(HKEY root, const std::string& path, const char* name, const std::string& text) {
    UniqueRegKey key;
    LONG error = key.Create(root, path.c_str(), KEY_SET_VALUE);
    ASSERT_EQ(error, ERROR_SUCCESS) << "cannot create " << path;
    // The size of a REG_SZ value includes the NUL.
    error = RegSetValueExA(key.Get(), name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                           static_cast<DWORD>(text.size() + 1));
    ASSERT_EQ(error, ERROR_SUCCESS) << "cannot set a value of " << path;
}
