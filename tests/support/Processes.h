// Running another program of the prefix (regsvr32, a host program of the tests)
// and waiting for it.
#pragma once
#include <windows.h>
#include <string>

// Starts the command line, waits up to a minute and gives the exit code; a
// program that does not start or does not end in time gives ~0u and a
// GoogleTest failure.
DWORD RunAndWait(const std::string& commandLine);
