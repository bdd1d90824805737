// The reading state of one script run: expansion of %name% references,
// the tokenizer, the root-key loop, and (Interpreter.cpp) the block interpreter.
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

class ScriptParser {
public:
    explicit ScriptParser(ScriptEngine& scriptEngine) : engine(scriptEngine) {}

    // Expands `text` into a task-allocator buffer that the caller frees with CoTaskMemFree.
    HRESULT ExpandScriptText(const char* text, char** expanded);
    // Reads the next token into `token` (TokenBufferSize bytes).
    HRESULT ReadToken(char* token);
    void SkipBlanks();
    // Expands `text` and interprets each root key's block; a block that fails
    // in register mode is undone at once by an unregister pass over it.
    HRESULT RunScriptText(const char* text, BOOL doRegister);

    // Interprets the block whose "{" is in `token`, the parser standing just
    // after it. On success `token` holds the closing "}". `depth` is 1 for a
    // root key's block.
    HRESULT InterpretBlock(char* token, HKEY parentKey, BOOL doRegister, bool parentMissing, int depth = 1);
    // Reads "T text" after the "=" in `token` and writes the value; on success
    // `token` holds the token after the text.
    HRESULT WriteValue(RegistryKey& key, const char* valueName, char* token);
    // Passes over "= T text" when `token` holds "="; `token` then holds the token after it.
    HRESULT SkipValueAssignment(char* token);

    const char* position = nullptr;
    ScriptEngine& engine;

private:
    HRESULT RegisterBlock(char* token, HKEY parentKey, int depth);
    HRESULT RegisterStatement(char* token, RegistryKey& parent, RegistryKey& current, int depth);
    HRESULT RegisterValueStatement(char* token, RegistryKey& parent);
    HRESULT UnregisterBlock(char* token, HKEY parentKey, bool parentMissing, int depth);
    HRESULT UnregisterStatement(char* token, RegistryKey& parent, bool parentMissing, int depth);
    HRESULT UnregisterKeyStatement(char* token, RegistryKey& parent, bool parentMissing, bool removable, int depth);
    HRESULT UnregisterValueStatement(char* token, RegistryKey& parent, bool parentMissing, bool removable);
};
