// The findings on the type library's registration and its file.
#include "tools/viewhelper-probe/TypeLibraryFindings.h"

namespace FindingChecks {
void TypeLibraryFindings::CheckTypeLibrary() {
    const TypeLibraryRegistration& library = diagnosis.typeLibrary;
    std::wstring key = L"HKCR\\TypeLib\\" + library.libid;
    if (!library.registered || !library.version) {
        std::vector<std::wstring> evidence = {key + (library.registered ? L"\\" + library.hostVersion : L"") +
                                              L" is missing"};
        for (const std::wstring& other : library.otherVersions) {
            evidence.push_back(key + L"\\" + other + L" is there, but hosts load version " + library.hostVersion);
        }
        AddRegistering("typeLibrary.notRegistered", Severity::Error, FindingScope::TypeLibrary,
                       L"the type library version " + library.hostVersion +
                           L" is not registered: a host that reads IViewHelper's type information fails")
            .evidence = evidence;
        return;
    }
    std::wstring versionKey = key + L"\\" + *library.version + L"\\0";
    std::vector<std::wstring> evidence;
    for (auto [name, entry] : {std::pair{L"win64", &library.win64}, std::pair{L"win32", &library.win32}}) {
        if (*entry) evidence.push_back(FileEvidence(versionKey + L"\\" + name + L" =", **entry));
    }
    const std::optional<FileFacts>& server = diagnosis.proxyClass.server;
    // A server that is not keltmpxx.dll is the class's finding; the type
    // library cannot be measured against it.
    bool serverThere = server && server->exists && IsProxyFile(*server);
    // A missing server the type library shares is the server's finding.
    if (server && !server->exists && library.file && SameFile(*library.file, *server)) return;
    if (serverThere) evidence.push_back(FileEvidence(L"class server", *server));
    if (library.win64 && (!library.win64->exists || (serverThere && !SameFile(*library.win64, *server)))) {
        CheckStaleWin64(evidence);
        return;
    }
    if (!library.file || !library.file->exists) {
        if (evidence.empty()) evidence.push_back(versionKey + L" has no win64 or win32 entry");
        AddRegistering("typeLibrary.fileMissing", Severity::Error, FindingScope::TypeLibrary,
                       L"the file the type library is registered to is not there")
            .evidence = evidence;
        return;
    }
    if (!serverThere) return;
    if (!SameFile(*library.file, *server)) {
        AddRegistering("typeLibrary.notClassServer", Severity::Error, FindingScope::TypeLibrary,
                       L"the type library is registered to a file that is not the class's server")
            .evidence = evidence;
        return;
    }
    // A 64-bit host reads win64; the other entry, when both are there,
    // must name the same file.
    if (library.win64 && library.win32 && (!library.win32->exists || !SameFile(*library.win32, *library.win64))) {
        AddRegistering("typeLibrary.platformEntryWrong", Severity::Warning, FindingScope::TypeLibrary,
                       L"the type library's win32 entry names another file than its win64 entry")
            .evidence = evidence;
    }
}

// Registration writes only the win32 entry, so a stale win64 one, which
// 64-bit hosts read first, outlives every regsvr32: only deleting it mends
// it, and registering afterwards where the win32 one is wrong too.
void TypeLibraryFindings::CheckStaleWin64(const std::vector<std::wstring>& evidence) {
    const TypeLibraryRegistration& library = diagnosis.typeLibrary;
    const std::optional<FileFacts>& server = diagnosis.proxyClass.server;
    std::vector<std::wstring> commands = {
        RegDelete(L"TypeLib\\" + library.libid + L"\\" + *library.version + L"\\0\\win64")};
    bool win32Serves = library.win32 && library.win32->exists && server && server->exists &&
                       SameFile(*library.win32, *server);
    std::wstring message = L"the type library's win64 entry names " +
                           std::wstring(library.win64->exists ? L"a file that is not the class's server"
                                                              : L"a missing file") +
                           L": 64-bit hosts read it and never the win32 entry, and registering writes only win32";
    if (!win32Serves && !target) {
        Add("typeLibrary.staleWin64", Severity::Error, FindingScope::TypeLibrary, message, {},
            commands.front() + L", then " + UnknownCopyStep())
            .evidence = evidence;
        return;
    }
    if (!win32Serves) commands.push_back(Regsvr32(target->path));
    Add("typeLibrary.staleWin64", Severity::Error, FindingScope::TypeLibrary, message, commands).evidence = evidence;
}
}  // namespace FindingChecks
