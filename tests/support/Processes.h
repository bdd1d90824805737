// Running another program of the prefix (regsvr32, a host program of the tests)
// and waiting for it.
#pragma once
#include <windows.h>
#include <string>

// Starts the command line, waits up to a minute and gives the exit code; a
// program that does not start or does not end in time gives ~0u and a
// GoogleTest failure. Here and below, a start that Wine failed to set up
// (ERROR_INTERNAL_ERROR, before any of the program ran) is made once more.
DWORD RunAndWait(const std::string& commandLine);

// What a program said and how it ended, for tests of console programs.
struct ProcessResult {
    bool started = false;
    DWORD exitCode = ~0u;
    std::string out;  // standard output
    std::string err;  // standard error
};

// Starts the command line with both output streams on pipes, collects them
// until the program ends and gives its exit code. The narrow form is ANSI
// text; the wide one reaches the program's UTF-16 arguments unchanged.
ProcessResult RunCapturingOutput(const std::string& commandLine);
ProcessResult RunCapturingOutput(const std::wstring& commandLine);

// Quotes one argument for a Windows command line, as the C runtime parses it.
std::string QuoteArgument(const std::string& argument);
std::wstring QuoteArgument(const std::wstring& argument);
