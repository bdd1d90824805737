// Cases that hold under one ANSI code page only. A test program runs once in
// the prefix's own code page and again under a double-byte locale; the second
// run names the code page it was started for in KEL_TEST_CODE_PAGE.
#pragma once
#include <windows.h>

// Whether the process's ANSI code page is codePage, so that a case written
// for it can run. Adds a test failure when the run was started for a code
// page the process did not get (the locale missing on the machine), so that
// such a run cannot pass by skipping everything.
bool RunsUnderCodePage(UINT codePage);
