// The owners' "none" value: what a failed open returns is never held, and
// what is held is closed exactly when the owner lets go of it.
#include <windows.h>
#include <gtest/gtest.h>

#include <string>

#include "UniqueFileHandle.h"
#include "UniqueKernelHandle.h"

namespace {
const char kMissingFile[] = "C:\\KelOwnerTests\\no such folder\\file.bin";

// Opened for writing and shared with no one, so a second open fails for as
// long as the first handle stays open.
HANDLE OpenExclusively(const std::string& path, DWORD disposition) {
    return CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

class FileOwner : public testing::Test {
protected:
    void TearDown() override { DeleteFileA(path.c_str()); }

    const std::string path = "C:\\KelOwnerTests.bin";
};
}  // namespace

TEST(Owners, AFailedCreateFileHoldsNothing) {
    UniqueFileHandle file(OpenExclusively(kMissingFile, OPEN_EXISTING));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
    EXPECT_FALSE(file);
    EXPECT_EQ(file.Release(), INVALID_HANDLE_VALUE);
}

TEST(Owners, AnEmptyOwnerHoldsTheNoneValueOfItsTraits) {
    EXPECT_EQ(UniqueFileHandle().Get(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(UniqueKernelHandle().Get(), nullptr);
    EXPECT_FALSE(UniqueFileHandle());
    EXPECT_FALSE(UniqueKernelHandle());
}

TEST_F(FileOwner, ResetClosesTheFileAndLeavesTheOwnerEmpty) {
    UniqueFileHandle file(OpenExclusively(path, CREATE_ALWAYS));
    ASSERT_TRUE(file) << "error " << GetLastError();
    UniqueFileHandle meanwhile(OpenExclusively(path, OPEN_EXISTING));
    EXPECT_FALSE(meanwhile) << "the first handle is not open";
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));

    file.Reset();
    EXPECT_FALSE(file);
    UniqueFileHandle again(OpenExclusively(path, OPEN_EXISTING));
    EXPECT_TRUE(again) << "the first handle was not closed: error " << GetLastError();
}

TEST_F(FileOwner, AMovedHandleIsClosedByItsNewOwner) {
    UniqueFileHandle first(OpenExclusively(path, CREATE_ALWAYS));
    ASSERT_TRUE(first);
    UniqueFileHandle second(std::move(first));
    EXPECT_FALSE(first);  // NOLINT(bugprone-use-after-move): the moved-from owner is empty by contract
    EXPECT_TRUE(second);
    second = UniqueFileHandle();
    UniqueFileHandle again(OpenExclusively(path, OPEN_EXISTING));
    EXPECT_TRUE(again) << "the moved handle was not closed: error " << GetLastError();
}
