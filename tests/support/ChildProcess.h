// Runs a program the way a user at a console would, and collects what it says.
#pragma once
#include <windows.h>
#include <string>

struct ProcessResult {
    bool started = false;
    DWORD exitCode = 0;
    std::string out;  // standard output
    std::string err;  // standard error
};

// Starts commandLine (a full Windows command line), waits for it and returns
// its exit code and both output streams.
ProcessResult RunProcess(const std::string& commandLine);

// Quotes one argument for a Windows command line.
std::string QuoteArgument(const std::string& argument);
