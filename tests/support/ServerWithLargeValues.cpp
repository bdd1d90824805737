#include "tests/support/ServerWithLargeValues.h"

#include <windows.h>

#include "tests/support/LoadedLibrary.h"

namespace {
// The DLL's registry script: resource 102 of type "REGISTRY".
constexpr WORD RegistryScriptResource = 102;

// Mapped as data, so none of the DLL's code runs. An empty result makes the constructor report not
// ready.
std::string OriginalScript(const std::string& original) {
    LoadedLibrary data(original, LOAD_LIBRARY_AS_DATAFILE);
    HRSRC found = data.IsLoaded() ? FindResourceA(data.Get(), MAKEINTRESOURCEA(RegistryScriptResource), "REGISTRY")
                                  : nullptr;
    if (!found) return {};
    return std::string(static_cast<const char*>(LockResource(LoadResource(data.Get(), found))),
                       SizeofResource(data.Get(), found));
}

// 300 times "a5" is 600 hex digits, or 300 bytes. The multi-string separator is a backslash and a
// zero as two characters, not a NUL.
std::string LargeValueBlock() {
    std::string binary;
    for (int i = 0; i < 300; ++i) binary += "a5";
    std::string multi = std::string(200, 'm') + "\\0" + std::string(200, 'n');
    return std::string("\r\nHKCR\r\n{\r\n\t") + ServerWithLargeValues::Key + "\r\n\t{\r\n\t\tval Binary = b '" +
           binary + "'\r\n\t\tval Multi = m '" + multi + "'\r\n\t}\r\n}\r\n";
}
}  // namespace

ServerWithLargeValues::ServerWithLargeValues(const std::string& original, Block block) {
    CreateDirectoryA(directory.c_str(), nullptr);
    copied = CopyFileA(original.c_str(), path.c_str(), FALSE) != FALSE;
    const std::string own = OriginalScript(original);
    std::string script = block == Block::AfterTheScript ? own + LargeValueBlock() : LargeValueBlock() + own;
    HANDLE update = BeginUpdateResourceA(path.c_str(), FALSE);
    // The chain stops at the first failure, so the update is committed only after the new script
    // was accepted.
    copied = copied && !own.empty() && update &&
             UpdateResourceA(update, "REGISTRY", MAKEINTRESOURCEA(RegistryScriptResource), 0x0409, script.data(),
                             static_cast<DWORD>(script.size())) &&
             EndUpdateResourceA(update, FALSE);
}

ServerWithLargeValues::~ServerWithLargeValues() {
    DeleteFileA(path.c_str());
    RemoveDirectoryA(directory.c_str());
}
