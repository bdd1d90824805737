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

// Moves a file aside (to the same name with ".away" added) for the life of the
// object, as a user who moved or deleted it would leave it, and puts it back.
class FileMovedAway {
public:
    explicit FileMovedAway(std::string path);
    ~FileMovedAway();
    FileMovedAway(const FileMovedAway&) = delete;
    FileMovedAway& operator=(const FileMovedAway&) = delete;

private:
    std::string path;
};
