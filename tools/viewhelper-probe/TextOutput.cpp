// Writing text to a console, or to a file or pipe as UTF-8.
#include "tools/viewhelper-probe/TextOutput.h"

#include <algorithm>

#include "hostplatform/TextStrings.h"

namespace {
// GetConsoleMode fails for a file or pipe, so its success alone is the answer and the mode is
// ignored.
bool IsConsole(HANDLE handle) {
    DWORD mode = 0;
    return GetConsoleMode(handle, &mode) != 0;
}

void WriteConsoleText(HANDLE console, const std::wstring& text) {
    // WriteConsoleW may write less than asked; go on from where it stopped.
    for (size_t done = 0; done < text.size();) {
        // Long text goes out in pieces: 40000 units take 16384, 16384 and 7232.
        DWORD chunk = static_cast<DWORD>(std::min<size_t>(text.size() - done, 16384));
        DWORD written = 0;
        if (!WriteConsoleW(console, text.data() + done, chunk, &written, nullptr) || written == 0) return;
        done += written;
    }
}

void WriteBytes(HANDLE file, const std::string& bytes) {
    for (size_t done = 0; done < bytes.size();) {
        DWORD written = 0;
        DWORD chunk = static_cast<DWORD>(bytes.size() - done);
        // A write that succeeds with 0 bytes also ends the loop, which would otherwise never
        // advance.
        if (!WriteFile(file, bytes.data() + done, chunk, &written, nullptr) || written == 0) return;
        done += written;
    }
}

// Line breaks must come in as a bare \n, since an existing \r\n would become \r\r\n.
std::wstring WithCrLf(const std::wstring& text) {
    std::wstring lines;
    lines.reserve(text.size() + text.size() / 32);
    for (wchar_t unit : text) {
        if (unit == L'\n') lines += L'\r';
        lines += unit;
    }
    return lines;
}
}  // namespace

void WriteText(DWORD standardHandle, const std::wstring& text) {
    HANDLE handle = GetStdHandle(standardHandle);
    // A process may have no such standard handle, and the text is then dropped silently.
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return;
    if (IsConsole(handle)) {
        WriteConsoleText(handle, text);
    } else {
        WriteBytes(handle, Utf8String(WithCrLf(text)));
    }
}
