// Where the binaries under test are: beside the test program.
#pragma once
#include <string>

// Full Windows path of a file in the test program's own folder.
std::string BinaryPath(const char* fileName);
