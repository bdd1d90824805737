// The reading state of one script run: the expansion of %name% references
// and the tokenizer that every later stage reads through.
#pragma once
#include <windows.h>
#include <objbase.h>

#include <cstddef>

#include "scriptengine/ScriptResult.h"

// What a parser expands %name% references from, handed to it by its maker
// (the engine, which holds the replacements under its lock).
class ReplacementSource {
public:
    // The value that %name% expands to, or null when there is none.
    virtual LPCOLESTR LookupReplacement(const char* name) = 0;

protected:
    ReplacementSource() = default;
    ReplacementSource(const ReplacementSource&) = default;
    ReplacementSource& operator=(const ReplacementSource&) = default;
    // Virtual, so that a source's own destructor is too: tests derive their
    // engines from the engine.
    virtual ~ReplacementSource() = default;
};

// A token is at most 4094 bytes, followed by its NUL. Every buffer a token is
// read into has this type, so a smaller one does not compile.
constexpr size_t TokenBufferSize = 4096;
constexpr size_t MaxTokenLength = TokenBufferSize - 2;
using TokenBuffer = char[TokenBufferSize];
// A reference names at most this many bytes between its percent signs.
constexpr size_t MaxReplacementNameLength = 31;

class ScriptParser {
public:
    // Reads `text` from its start, expanding references from `source`.
    ScriptParser(ReplacementSource& source, const char* text) : position(text), replacements(source) {}

    // The next character to read.
    const char* Position() const { return position; }

    // Expands the text from the position to its end into a task-allocator
    // buffer that the caller frees with CoTaskMemFree. A buffer that cannot
    // be had or grown is the engine's out-of-memory condition.
    ScriptResult ExpandScriptText(char** expanded);
    // Reads the next token into `token`.
    [[nodiscard]] HRESULT ReadToken(TokenBuffer& token);
    void SkipBlanks();

private:
    const char* position;
    ReplacementSource& replacements;
};
