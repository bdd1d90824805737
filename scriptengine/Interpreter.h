// The value types a script can write; the block interpreter itself is the
// ScriptParser's InterpretBlock (Interpreter.cpp).
#pragma once
#include <windows.h>
#include <wtypes.h>

struct ValueTypeLetter {
    const char* letter;
    VARTYPE type;
};

constexpr size_t ValueTypeCount = 4;
extern const ValueTypeLetter ValueTypeLetters[ValueTypeCount];

// The variant type of the letter `token` (case ignored); false when none matches.
bool LookupValueType(const char* token, VARTYPE* type);
