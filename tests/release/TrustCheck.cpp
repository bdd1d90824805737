// trust-check: prints what WinVerifyTrust answers for a file's Authenticode
// signature (WINTRUST_ACTION_GENERIC_VERIFY_V2, no revocation checks, no UI),
// for the release tests to compare a signed binary with an unsigned one.
// The answer is printed, not returned, and the last line tells a run that
// reached its end ("trust-check: finished, status 0") from a crash.
#include <windows.h>
#include <softpub.h>
#include <wintrust.h>

#include <cstdio>

#include "tests/support/CrashVerdict.h"

int wmain(int argc, wchar_t** argv) {
    InstallCrashVerdict();
    if (argc != 2) {
        std::fprintf(stderr, "usage: trust-check FILE\n");
        return 2;
    }
    WINTRUST_FILE_INFO file{};
    file.cbStruct = sizeof file;
    file.pcwszFilePath = argv[1];
    WINTRUST_DATA data{};
    data.cbStruct = sizeof data;
    data.dwUIChoice = WTD_UI_NONE;
    data.fdwRevocationChecks = WTD_REVOKE_NONE;
    data.dwUnionChoice = WTD_CHOICE_FILE;
    data.pFile = &file;
    data.dwStateAction = WTD_STATEACTION_VERIFY;
    GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    LONG result = WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
    // The verification keeps state until it is closed.
    data.dwStateAction = WTD_STATEACTION_CLOSE;
    WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
    std::printf("WinVerifyTrust 0x%08lX\n", static_cast<unsigned long>(result));
    return FinishedWithStatus("trust-check", 0);
}
