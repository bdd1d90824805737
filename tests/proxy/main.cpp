// The proxy's tests run in the multithreaded apartment, as a host that made
// the class "both"-threaded would call it.
#include <objbase.h>
#include <gtest/gtest.h>

#include "tests/support/CrashVerdict.h"

int main(int argc, char** argv) {
    InstallCrashVerdict();
    testing::InitGoogleTest(&argc, argv);
    if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) return 2;
    int status = RUN_ALL_TESTS();
    CoUninitialize();
    return status;
}
