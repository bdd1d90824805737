// The test program's own folder.
#include "tests/support/TestPaths.h"

#include <windows.h>

std::string BinaryPath(const char* fileName) {
    char self[MAX_PATH];
    DWORD length = GetModuleFileNameA(nullptr, self, MAX_PATH);
    std::string path(self, length);
    // Keeps the last backslash: C:\bin\test.exe is cut to C:\bin\, so fileName can be appended as
    // it is.
    path.erase(path.find_last_of('\\') + 1);
    return path + fileName;
}
