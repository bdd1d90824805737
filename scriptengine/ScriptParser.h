// The reading state of one script run. Its members live in two files:
// ScriptParser.cpp holds the expansion of %name% references, the tokenizer
// and the root-key loop of a run; Interpreter.cpp holds InterpretBlock and
// the statements of both modes.
#pragma once
#include <windows.h>

#include <cstddef>

class ScriptEngine;
class RegistryKey;

// A token is at most 4094 bytes, followed by its NUL.
constexpr size_t TokenBufferSize = 4096;
constexpr size_t MaxTokenLength = TokenBufferSize - 2;
// A reference names at most this many bytes between its percent signs.
constexpr size_t MaxReplacementNameLength = 31;
// Blocks nest at most as deep as the registry nests keys; the interpreter
// recurses once per block, so this bounds its stack.
constexpr int MaxBlockDepth = 512;

// The register flag of InterpretBlock and of a run, named where it is passed.
constexpr BOOL RegisterMode = TRUE;
constexpr BOOL UnregisterMode = FALSE;
// The parentMissing of InterpretBlock for a block whose key is open: a root
// key's block, and every block in register mode, which never reads the flag.
constexpr bool ParentKeyOpen = false;

class ScriptParser {
public:
    // Reads `text` from its start, expanding references with the replacements
    // of `scriptEngine`.
    ScriptParser(ScriptEngine& scriptEngine, const char* text) : position(text), engine(scriptEngine) {}

    // The next character to read.
    const char* Position() const { return position; }

    // Expands the text from the position to its end into a task-allocator
    // buffer that the caller frees with CoTaskMemFree.
    HRESULT ExpandScriptText(char** expanded);
    // Reads the next token into `token` (TokenBufferSize bytes).
    HRESULT ReadToken(char* token);
    void SkipBlanks();
    // Expands the text and interprets each root key's block; a block that
    // fails in register mode is undone at once by an unregister pass over it.
    // The expanded text is gone when this returns, and with it what the
    // position pointed into.
    HRESULT RunScriptText(BOOL doRegister);

    // Interprets the block whose "{" is in `token`, the parser standing just
    // after it. On success `token` holds the closing "}". `parentMissing`
    // matters only in unregister mode. `depth` is 1 for a root key's block.
    HRESULT InterpretBlock(char* token, HKEY parentKey, BOOL doRegister, bool parentMissing, int depth = 1);
    // Reads "T text" after the "=" in `token` and writes the value; on success
    // `token` holds the token after the text.
    HRESULT WriteValue(RegistryKey& key, const char* valueName, char* token);
    // Passes over "= T text" when `token` holds "="; `token` then holds the token after it.
    HRESULT SkipValueAssignment(char* token);

private:
    // What an unregister statement knows of its key before it reads the key's name.
    struct UnregisterMarks {
        // The block's key was not opened: nothing beneath it is touched.
        bool parentMissing = false;
        // No NoRemove: the key or value goes.
        bool removable = true;
        // After Delete: a key that cannot be opened, for whatever reason, is
        // left alone as if it were missing.
        bool openFailureIsMissing = false;
    };

    HRESULT RegisterBlock(char* token, HKEY parentKey, int depth);
    HRESULT RegisterStatement(char* token, RegistryKey& parent, RegistryKey& current, int depth);
    HRESULT RegisterValueStatement(char* token, RegistryKey& parent);
    HRESULT UnregisterBlock(char* token, HKEY parentKey, bool parentMissing, int depth);
    HRESULT UnregisterStatement(char* token, RegistryKey& parent, bool parentMissing, int depth);
    HRESULT UnregisterKeyStatement(char* token, RegistryKey& parent, UnregisterMarks marks, int depth);
    HRESULT UnregisterValueStatement(char* token, RegistryKey& parent, UnregisterMarks marks);

    const char* position;
    ScriptEngine& engine;
};
