// The block interpreter of a script run, InterpretBlock, with the two value
// operations it uses, and the value types a script can write. Register mode
// opens or creates keys and writes values; unregister mode removes, bottom-up,
// what the same script describes.
#pragma once
#include <windows.h>

#include "scriptengine/ScriptParser.h"
#include "scriptengine/ScriptResult.h"

class RegistryKey;

// Blocks nest at most as deep as the registry nests keys; the interpreter
// recurses once per block, so this bounds its stack.
constexpr int MaxBlockDepth = 512;

// The register flag of InterpretBlock and of a run, named where it is passed.
constexpr BOOL RegisterMode = TRUE;
constexpr BOOL UnregisterMode = FALSE;
// The parentMissing of InterpretBlock for a block whose key is open: a root
// key's block, and every block in register mode, which never reads the flag.
constexpr bool ParentKeyOpen = false;

// Interprets the block whose "{" is in `token`, `parser` standing just after
// it. On success `token` holds the closing "}". `parentMissing` matters only
// in unregister mode. `depth` is 1 for a root key's block.
ScriptResult InterpretBlock(ScriptParser& parser, TokenBuffer& token, HKEY parentKey, BOOL doRegister,
                            bool parentMissing, int depth = 1);
// Reads "T text" after the "=" in `token` and writes the value; on success
// `token` holds the token after the text.
ScriptResult WriteValue(ScriptParser& parser, RegistryKey& key, const char* valueName, TokenBuffer& token);
// Passes over "= T text" when `token` holds "="; `token` then holds the token after it.
[[nodiscard]] HRESULT SkipValueAssignment(ScriptParser& parser, TokenBuffer& token);

// The kinds of value a statement "name = T text" writes, by the letter T:
// S a string, M a multi-string ("\0" between its strings), D a number written
// as a DWORD, B hexadecimal digits written as binary.
enum class ScriptValueType {
    String,
    MultiString,
    Dword,
    Binary
};

struct ValueTypeLetter {
    const char* letter;
    ScriptValueType type;
};

constexpr size_t ValueTypeCount = 4;
extern const ValueTypeLetter ValueTypeLetters[ValueTypeCount];

// The value type of the letter `token` (case ignored); false when none matches.
[[nodiscard]] bool LookupValueType(const char* token, ScriptValueType* type);
