// Copying a file into the system directory and removing it again.
#include "tests/support/SystemDirectory.h"

#include <windows.h>
#include <gtest/gtest.h>

#include "tests/support/TestPaths.h"

// The returned length excludes the NUL, so it is exactly the text to keep.
std::string SystemDirectoryPath(const char* fileName) {
    char directory[MAX_PATH];
    UINT length = GetSystemDirectoryA(directory, MAX_PATH);
    return std::string(directory, length) + "\\" + fileName;
}

SystemDirectoryFile::SystemDirectoryFile(const char* sourceName, const char* installedName)
    : path(SystemDirectoryPath(installedName)) {
    std::string source = BinaryPath(sourceName);
    // FALSE lets the copy replace a file already under that name. A failure is recorded without
    // throwing, so the object exists and its destructor still runs.
    if (!CopyFileA(source.c_str(), path.c_str(), FALSE))
        ADD_FAILURE() << "cannot copy " << source << " to " << path << ": error " << GetLastError();
}

SystemDirectoryFile::~SystemDirectoryFile() {
    if (!DeleteFileA(path.c_str())) ADD_FAILURE() << "cannot remove " << path << ": error " << GetLastError();
}

FileMovedAway::FileMovedAway(std::string path) : path(std::move(path)) {
    // MoveFileA does not overwrite, so an ".away" file left from earlier makes this fail. The
    // member is used because the parameter of the same name has been moved from.
    if (!MoveFileA(this->path.c_str(), (this->path + ".away").c_str()))
        ADD_FAILURE() << "cannot move " << this->path << " aside: error " << GetLastError();
}

FileMovedAway::~FileMovedAway() {
    if (!MoveFileA((path + ".away").c_str(), path.c_str()))
        ADD_FAILURE() << "cannot put back " << path << ": error " << GetLastError();
}
