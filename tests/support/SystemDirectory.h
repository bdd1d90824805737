// Files that a test puts into the prefix's system directory, where the DLL
// looks for the vendor helper libraries.
#pragma once
#include <string>

std::string SystemDirectoryPath(const char* fileName);

// Copies a binary from beside the test program into the system directory
// under the given name, and removes it again when the object goes.
class SystemDirectoryFile {
public:
    SystemDirectoryFile(const char* sourceName, const char* installedName);
    ~SystemDirectoryFile();
    SystemDirectoryFile(const SystemDirectoryFile&) = delete;
    SystemDirectoryFile& operator=(const SystemDirectoryFile&) = delete;

    const std::string& Path() const { return path; }

private:
    std::string path;
};
