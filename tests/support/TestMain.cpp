// The main of every GoogleTest program: the crash handlers first, then the
// tests. tests/support/wine-run adds the XML report and believes no verdict
// without it.
#include <gtest/gtest.h>

#include "tests/support/CrashVerdict.h"

int main(int argc, char** argv) {
    InstallCrashVerdict();
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
