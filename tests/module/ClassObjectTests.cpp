// The DLL as a COM server: class object, caching, lock count, aggregation.
#include <windows.h>
#include <gtest/gtest.h>

#include "Guids.h"
#include "TestPaths.h"

namespace {
TEST(ClassObject, Smoke) {
    HMODULE dll = LoadLibraryA(BinaryPath("keltmpxx.dll").c_str());
    ASSERT_NE(dll, nullptr);
}
}  // namespace
