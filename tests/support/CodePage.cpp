#include "tests/support/CodePage.h"

#include <gtest/gtest.h>
#include <cstdlib>

bool RunsUnderCodePage(UINT codePage) {
    UINT actual = GetACP();
    char wanted[16];
    DWORD length = GetEnvironmentVariableA("KEL_TEST_CODE_PAGE", wanted, sizeof wanted);
    // The length is 0 when the variable is unset and at least the buffer size when its value does
    // not fit; both skip the check.
    if (length > 0 && length < sizeof wanted) {
        EXPECT_EQ(actual, std::strtoul(wanted, nullptr, 10))
            << "the run was started for another ANSI code page; is its locale made (see scripts/setup)?";
    }
    return actual == codePage;
}
