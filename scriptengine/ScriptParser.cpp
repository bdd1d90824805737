// The parser's reading of a script: the expansion of %name% references and
// the tokenizer.
#include "scriptengine/ScriptParser.h"

#include <climits>
#include <cstring>

#include "scriptengine/ScriptTextBuffer.h"

namespace {

bool IsWhiteSpace(char c) {
    return c == '\t' || c == '\n' || c == '\r' || c == ' ';
}

// Copies the character at `from` (one or two bytes) to the token; false when
// the token would pass MaxTokenLength bytes.
bool CopyCharacter(const char* from, const char* next, TokenBuffer& token, size_t& length) {
    size_t n = static_cast<size_t>(next - from);
    // Checked before the copy, so a two-byte character is taken whole or not at all: at length
    // 4093 it would reach 4095 and is refused, while a single byte still fits.
    if (length + n > MaxTokenLength) return false;
    memcpy(token + length, from, n);
    length += n;
    return true;
}

}  // namespace

ScriptResult ScriptParser::ExpandScriptText(char** expanded) {
    if (expanded == nullptr) return ScriptResult(E_POINTER);
    *expanded = nullptr;
    if (position == nullptr) return ScriptResult(E_POINTER);

    size_t textLength = strlen(position);
    if (textLength > static_cast<size_t>(INT_MAX) / 2) return ScriptResult::OutOfMemory();
    int initialCapacity = static_cast<int>(textLength * 2);
    if (initialCapacity < 100) initialCapacity = 1000;
    ScriptTextBuffer buffer;
    if (!buffer.Start(initialCapacity)) return ScriptResult::OutOfMemory();

    // Plain text is appended a run at a time; the result is the same as one
    // character at a time.
    while (*position != '\0') {
        if (*position != '%') {
            const char* run = position;
            while (*position != '\0' && *position != '%') position = CharNextA(position);
            if (!AppendText(buffer, run, static_cast<size_t>(position - run))) return ScriptResult::OutOfMemory();
            continue;
        }
        ++position;
        if (*position == '%') {
            if (!AppendText(buffer, "%", 1)) return ScriptResult::OutOfMemory();
            ++position;
            continue;
        }
        const char* name = position;
        const char* end = position;
        while (*end != '\0' && *end != '%') end = CharNextA(end);
        if (*end == '\0') return ScriptResult(DISP_E_EXCEPTION);
        size_t nameLength = static_cast<size_t>(end - name);
        if (nameLength > MaxReplacementNameLength) return ScriptResult(E_FAIL);
        char nameText[MaxReplacementNameLength + 1];
        memcpy(nameText, name, nameLength);
        nameText[nameLength] = '\0';
        LPCOLESTR value = replacements.LookupReplacement(nameText);
        if (value == nullptr) return ScriptResult(DISP_E_EXCEPTION);
        if (!AppendWideText(buffer, value)) return ScriptResult::OutOfMemory();
        position = end + 1;
    }
    *expanded = buffer.Release();
    return ScriptResult(S_OK);
}

void ScriptParser::SkipBlanks() {
    while (IsWhiteSpace(*position)) ++position;
}

// Needs a position that is not null. A failure can leave position inside the token and the token
// without its NUL.
HRESULT ScriptParser::ReadToken(TokenBuffer& token) {
    SkipBlanks();
    if (*position == '\0') return DISP_E_EXCEPTION;
    size_t length = 0;
    if (*position == '\'') {
        ++position;
        for (;;) {
            if (*position == '\0') return DISP_E_EXCEPTION;
            if (*position == '\'') {
                // Looking one byte ahead stays within the text, since the current byte is not the
                // NUL. Four quotes in a row read as a token of one quote, two as an empty token.
                if (position[1] != '\'') break;
                ++position;  // a doubled quote stands for one quote
            }
            const char* next = CharNextA(position);
            if (!CopyCharacter(position, next, token, length)) return DISP_E_EXCEPTION;
            position = next;
        }
        token[length] = '\0';
        ++position;
        return S_OK;
    }
    // A quote past the first character is ordinary here: a'b c' reads as the two tokens a'b and
    // c'.
    while (*position != '\0' && !IsWhiteSpace(*position)) {
        const char* next = CharNextA(position);
        if (!CopyCharacter(position, next, token, length)) return DISP_E_EXCEPTION;
        position = next;
    }
    token[length] = '\0';
    return S_OK;
}
