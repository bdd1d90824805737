// The owners' "none" value: what a failed open returns is never held, and
// what is held is closed exactly when the owner lets go of it; a reset keeps
// the thread's last error and a handle reset to itself; a failed open leaves
// the owner as it was.
#include <windows.h>
#include <gtest/gtest.h>

#include <string>

#include "platform/UniqueFileHandle.h"
#include "platform/UniqueKernelHandle.h"
#include "platform/UniqueModule.h"
#include "platform/UniqueRegKey.h"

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

// A closer that sets the thread's last error, as a failing CloseHandle does,
// and counts its calls.
struct NoisyTraits {
    using Handle = int;
    static constexpr Handle Invalid() { return 0; }
    static constexpr bool SharedValues = false;
    static void Close(int) {
        ++closes;
        SetLastError(ERROR_INVALID_HANDLE);
    }
    static inline int closes = 0;
};
using NoisyOwner = UniqueHandle<NoisyTraits>;

// A system library that nothing of the test program loads by itself.
const char kUnusedLibrary[] = "msimg32.dll";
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

TEST(Owners, TheThreadsLastErrorOutlivesEveryClose) {
    NoisyTraits::closes = 0;
    {
        NoisyOwner owner(1);
        SetLastError(ERROR_FILE_NOT_FOUND);
        owner.Reset(2);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND)) << "Reset(other)";
        SetLastError(ERROR_PATH_NOT_FOUND);
        owner.Reset();
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND)) << "Reset()";
        owner.Reset(3);
        SetLastError(ERROR_ACCESS_DENIED);
    }
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED)) << "the owner's end";
    EXPECT_EQ(NoisyTraits::closes, 3);
}

TEST(Owners, AResetToTheHeldHandleKeepsItOpen) {
    UniqueKernelHandle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    ASSERT_TRUE(event);
    HANDLE held = event.Get();
    event.Reset(held);
    EXPECT_EQ(event.Get(), held);
    EXPECT_TRUE(SetEvent(event.Get())) << "the handle was closed: error " << GetLastError();
    EXPECT_EQ(WaitForSingleObject(event.Get(), 0), WAIT_OBJECT_0);
}

// Every load of a module answers the same handle, each one a reference: an
// owner reset to a second load holds one reference, and its end unloads it.
TEST(Owners, AModuleLoadedAgainIsHeldOnce) {
    ASSERT_EQ(GetModuleHandleA(kUnusedLibrary), nullptr) << "already loaded by the test program";
    UniqueModule module(LoadLibraryExA(kUnusedLibrary, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32));
    ASSERT_TRUE(module) << "error " << GetLastError();
    module.Reset(LoadLibraryExA(kUnusedLibrary, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32));
    EXPECT_NE(GetModuleHandleA(kUnusedLibrary), nullptr);
    module.Reset();
    EXPECT_EQ(GetModuleHandleA(kUnusedLibrary), nullptr) << "a second reference was kept";
}

// Each way of (re)opening a key owner, failing: the key it held stays held
// and open.
TEST(Owners, AFailedOpenLeavesTheKeyOwnerAsItWas) {
    struct FailedOpen {
        const char* name;
        LONG (*open)(UniqueRegKey& key);
    };
    const FailedOpen failures[] = {
        {"Open",
         [](UniqueRegKey& key) { return key.Open(HKEY_CURRENT_USER, "Software\\KelOwnerTests\\missing", KEY_READ); }},
        {"OpenWide",
         [](UniqueRegKey& key) { return key.Open(HKEY_CURRENT_USER, L"Software\\KelOwnerTests\\missing", KEY_READ); }},
        {"Create", [](UniqueRegKey& key) { return key.Create(nullptr, "KelOwnerTests", KEY_READ); }},
    };
    for (const FailedOpen& failure : failures) {
        SCOPED_TRACE(failure.name);
        UniqueRegKey key;
        ASSERT_EQ(key.Open(HKEY_CURRENT_USER, "Software", KEY_READ), ERROR_SUCCESS);
        HKEY held = key.Get();
        EXPECT_NE(failure.open(key), ERROR_SUCCESS);
        EXPECT_EQ(key.Get(), held);
        DWORD subkeys = 0;
        EXPECT_EQ(RegQueryInfoKeyA(key.Get(), nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, nullptr, nullptr,
                                   nullptr, nullptr, nullptr),
                  ERROR_SUCCESS)
            << "the key held was closed";
    }
}
