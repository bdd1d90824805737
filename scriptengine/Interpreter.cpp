// The block interpreter, InterpretBlock, with the statements of both modes:
// register mode opens or creates keys and writes values; unregister mode
// removes, bottom-up, what the same script describes. Also the table of value
// type letters and the writers of the four value types.
#include "scriptengine/Interpreter.h"

#include <oleauto.h>

#include <atomic>
#include <climits>
#include <cstring>

#include "platform/ProcAddress.h"
#include "platform/ProcessLibrary.h"
#include "scriptengine/RegistryKey.h"
#include "platform/StackOrHeapBuffer.h"
#include "platform/TextConversion.h"
#include "platform/Win32Error.h"

const ValueTypeLetter ValueTypeLetters[ValueTypeCount] = {
    {"S", ScriptValueType::String},
    {"M", ScriptValueType::MultiString},
    {"D", ScriptValueType::Dword},
    {"B", ScriptValueType::Binary},
};

bool LookupValueType(const char* token, ScriptValueType* type) {
    for (const ValueTypeLetter& row : ValueTypeLetters) {
        if (lstrcmpiA(token, row.letter) == 0) {
            *type = row.type;
            return true;
        }
    }
    return false;
}

namespace {

constexpr size_t ValueStackBytes = 256;
constexpr size_t WideNumberStackBytes = 1024;
// Holds every key name the registry allows in a single-byte code page; a longer
// name (double-byte or UTF-8 text) goes to the heap.
constexpr size_t KeyNameStackBytes = 260;

bool IsKeyWord(const char* token, const char* word) {
    return lstrcmpiA(token, word) == 0;
}

bool IsBlockOpening(const char* token) {
    return token[0] == '{' && token[1] == '\0';
}

bool IsBlockEnd(const char* token) {
    return token[0] == '}';
}

bool IsAssignment(const char* token) {
    return token[0] == '=';
}

// A key name is one path component. Walked by characters, so the second byte
// of a double-byte character is never taken for a backslash. An empty name
// would address the parent key itself, and a ForceRemove of it would empty
// the parent's whole tree, so it is refused too.
bool IsValidKeyName(const char* name) {
    if (*name == '\0') return false;
    for (const char* p = name; *p != '\0'; p = CharNextA(p)) {
        if (*p == '\\') return false;
    }
    return true;
}

int HexDigitValue(BYTE c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return 0;
}

// A number's text is read as OLE Automation reads an unsigned 32-bit number.
// The library is loaded from the system directory when a script first writes
// a number, its function looked up by name, and both are kept for the life of
// the process. Each failure to load or find it is the HRESULT of its error.
using ParseNumberFunction = decltype(&VarUI4FromStr);
std::atomic<HMODULE> automationLibrary{nullptr};
std::atomic<ParseNumberFunction> parseNumber{nullptr};

HRESULT ParseNumber(WCHAR* text, ULONG* number) {
    ParseNumberFunction parse = parseNumber.load(std::memory_order_acquire);
    if (parse == nullptr) {
        HMODULE automation = LoadProcessLibrary(automationLibrary, "oleaut32.dll");
        if (automation == nullptr) return HResultFromLastError();
        parse = ProcAddress<ParseNumberFunction>(automation, "VarUI4FromStr");
        if (parse == nullptr) return HResultFromLastError();
        parseNumber.store(parse, std::memory_order_release);
    }
    return parse(text, 0, 0, number);
}

HRESULT WriteDwordValue(HKEY key, const char* valueName, const char* text) {
    size_t units = strlen(text) + 1;
    StackOrHeapBuffer<WideNumberStackBytes> buffer;
    // Unlike the other value buffers, a number's buffer that cannot be had is
    // an ordinary failure of the statement, as a conversion that yields
    // nothing is: the block is undone.
    auto* wide = reinterpret_cast<WCHAR*>(buffer.Allocate(units * sizeof(WCHAR)));
    if (wide == nullptr) return E_OUTOFMEMORY;
    if (!WidenThreadAcp(text, wide, units)) return E_OUTOFMEMORY;
    ULONG number = 0;
    if (HRESULT hr = ParseNumber(wide, &number); FAILED(hr)) return hr;
    DWORD data = number;
    return HResultFromWin32(
        RegSetValueExA(key, valueName, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&data), sizeof data));
}

ScriptResult WriteBinaryValue(HKEY key, const char* valueName, const char* text) {
    size_t length = strlen(text);
    if (length % 2 != 0) return ScriptResult(E_FAIL);
    StackOrHeapBuffer<ValueStackBytes> buffer;
    auto* bytes = reinterpret_cast<BYTE*>(buffer.Allocate(length / 2));
    if (bytes == nullptr) return ScriptResult::OutOfMemory();
    memset(bytes, 0, length / 2);
    for (size_t i = 0; i < length; ++i) {
        int digit = HexDigitValue(static_cast<BYTE>(text[i]));
        bytes[i / 2] |= static_cast<BYTE>(i % 2 == 0 ? digit << 4 : digit);
    }
    return ScriptResult(
        HResultFromWin32(RegSetValueExA(key, valueName, 0, REG_BINARY, bytes, static_cast<DWORD>(length / 2))));
}

// "\0" separates the strings; an empty string ends the list, so only what
// comes before it is written.
ScriptResult WriteMultiStringValue(HKEY key, const char* valueName, const char* text) {
    size_t length = strlen(text);
    StackOrHeapBuffer<ValueStackBytes> buffer;
    char* list = buffer.Allocate(length + 2);
    if (list == nullptr) return ScriptResult::OutOfMemory();
    char* out = list;
    for (const char* p = text; *p != '\0';) {
        if (p[0] == '\\' && p[1] == '0') {
            *out++ = '\0';
            p += 2;
        } else if (IsDBCSLeadByte(static_cast<BYTE>(*p))) {
            *out++ = *p++;
            if (*p != '\0') *out++ = *p++;
        } else {
            *out++ = *p++;
        }
    }
    *out++ = '\0';
    *out++ = '\0';
    size_t size = 0;
    for (const char* s = list;;) {
        size_t n = strlen(s);
        size += n + 1;
        if (n == 0) break;
        s += n + 1;
    }
    return ScriptResult(
        HResultFromWin32(RegSetValueExA(key, valueName, 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(list),
                                        static_cast<DWORD>(size))));
}

// The remembered name of an unregister key statement; it must outlive the
// token buffer's contents, which the nested block overwrites.
class KeyNameCopy {
public:
    // False when the copy's heap buffer cannot be had.
    [[nodiscard]] bool Take(const char* name) {
        size_t size = strlen(name) + 1;
        text = buffer.Allocate(size);
        if (text == nullptr) return false;
        memcpy(text, name, size);
        return true;
    }
    const char* Get() const { return text; }

private:
    StackOrHeapBuffer<KeyNameStackBytes> buffer;
    char* text = nullptr;
};

// What an unregister statement knows of its key before it reads the key's name.
struct UnregisterMarks {
    // The block's key was not opened: nothing beneath it is touched.
    bool parentMissing = false;
    // The block's key was opened for writing too. A key opened read-only (and
    // a predefined root key) deletes a value through a writable handle of its
    // own.
    bool parentWritable = false;
    // The block's key is to be deleted through its own handle once its block
    // is walked, and its values go with it: they are deleted one by one only
    // if it stays (DeleteValuesOfAKeyThatStays).
    bool parentGoes = false;
    // The second reading of a block, for the values of a key that stayed: key
    // statements are read as a missing key's are, their names not copied.
    bool valuesOnly = false;
    // No NoRemove: the key or value goes.
    bool removable = true;
    // After Delete: a key that cannot be opened, for whatever reason, is
    // left alone as if it were missing.
    bool openFailureIsMissing = false;
};

// How many statements of a block were begun, and how many may be: the second
// reading of a block stops at the statement where the first one stopped.
struct StatementCount {
    int begun = 0;
    int limit = INT_MAX;
};

ScriptResult RegisterBlock(ScriptParser& parser, TokenBuffer& token, HKEY parentKey, int depth);
ScriptResult UnregisterBlock(ScriptParser& parser, TokenBuffer& token, HKEY parentKey, UnregisterMarks blockMarks,
                             int depth, StatementCount& count);

}  // namespace

ScriptResult InterpretBlock(ScriptParser& parser, TokenBuffer& token, HKEY parentKey, BOOL doRegister,
                            bool parentMissing, int depth) {
    if (doRegister) return RegisterBlock(parser, token, parentKey, depth);
    UnregisterMarks blockMarks;
    blockMarks.parentMissing = parentMissing;
    StatementCount count;
    return UnregisterBlock(parser, token, parentKey, blockMarks, depth, count);
}

// The 4096-byte buffers of value statements and value texts live in functions
// of their own, kept out of line, so that they are on the stack only while a
// value is read and not once per nesting level.
[[gnu::noinline]] ScriptResult WriteValue(ScriptParser& parser, RegistryKey& key, const char* valueName,
                                          TokenBuffer& token) {
    TokenBuffer text;
    if (HRESULT hr = parser.ReadToken(text); FAILED(hr)) return ScriptResult(hr);
    ScriptValueType type;
    if (!LookupValueType(text, &type)) return ScriptResult(DISP_E_EXCEPTION);
    if (HRESULT hr = parser.ReadToken(text); FAILED(hr)) return ScriptResult(hr);

    ScriptResult written(S_OK);
    switch (type) {
    case ScriptValueType::String:
        written = ScriptResult(
            HResultFromWin32(RegSetValueExA(key.Handle(), valueName, 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                                            static_cast<DWORD>(strlen(text) + 1))));
        break;
    case ScriptValueType::MultiString:
        written = WriteMultiStringValue(key.Handle(), valueName, text);
        break;
    case ScriptValueType::Dword:
        written = ScriptResult(WriteDwordValue(key.Handle(), valueName, text));
        break;
    case ScriptValueType::Binary:
        written = WriteBinaryValue(key.Handle(), valueName, text);
        break;
    }
    if (written.Failed()) return written;
    return ScriptResult(parser.ReadToken(token));
}

[[gnu::noinline]] HRESULT SkipValueAssignment(ScriptParser& parser, TokenBuffer& token) {
    if (!IsAssignment(token)) return S_OK;
    TokenBuffer text;
    if (HRESULT hr = parser.ReadToken(token); FAILED(hr)) return hr;
    if (HRESULT hr = parser.ReadToken(text); FAILED(hr)) return hr;
    return parser.ReadToken(token);
}

namespace {

ScriptResult RegisterStatement(ScriptParser& parser, TokenBuffer& token, RegistryKey& parent, RegistryKey& current,
                               int depth);
ScriptResult RegisterValueStatement(ScriptParser& parser, TokenBuffer& token, RegistryKey& parent);
ScriptResult UnregisterStatement(ScriptParser& parser, TokenBuffer& token, RegistryKey& parent,
                                 UnregisterMarks blockMarks, int depth);
ScriptResult UnregisterKeyStatement(ScriptParser& parser, TokenBuffer& token, RegistryKey& parent,
                                    UnregisterMarks marks, int depth);
ScriptResult UnregisterValueStatement(ScriptParser& parser, TokenBuffer& token, RegistryKey& parent,
                                      UnregisterMarks marks);

ScriptResult RegisterBlock(ScriptParser& parser, TokenBuffer& token, HKEY parentKey, int depth) {
    if (depth > MaxBlockDepth) return ScriptResult(DISP_E_EXCEPTION);
    RegistryKey parent(parentKey);
    RegistryKey current;
    if (HRESULT hr = parser.ReadToken(token); FAILED(hr)) return ScriptResult(hr);
    while (!IsBlockEnd(token)) {
        if (ScriptResult result = RegisterStatement(parser, token, parent, current, depth); result.Failed()) {
            return result;
        }
    }
    return ScriptResult(S_OK);
}

// One statement, its first token in `token`; leaves the token after it there.
ScriptResult RegisterStatement(ScriptParser& parser, TokenBuffer& token, RegistryKey& parent, RegistryKey& current,
                               int depth) {
    bool isDelete = IsKeyWord(token, "Delete");
    if (isDelete || IsKeyWord(token, "ForceRemove")) {
        if (HRESULT hr = parser.ReadToken(token); FAILED(hr)) return ScriptResult(hr);
        if (!IsValidKeyName(token)) return ScriptResult(DISP_E_EXCEPTION);
        // A key that is missing or cannot be deleted does not stop the script.
        if (!IsProtectedKeyName(token)) (void)parent.DeleteKeyTree(token);
        if (isDelete) {
            if (HRESULT hr = parser.ReadToken(token); FAILED(hr)) return ScriptResult(hr);
            if (HRESULT hr = SkipValueAssignment(parser, token); FAILED(hr)) return ScriptResult(hr);
            return ScriptResult(IsBlockOpening(token) ? DISP_E_EXCEPTION : S_OK);
        }
    }
    if (IsKeyWord(token, "NoRemove")) {
        if (HRESULT hr = parser.ReadToken(token); FAILED(hr)) return ScriptResult(hr);
    }
    if (IsKeyWord(token, "Val")) return RegisterValueStatement(parser, token, parent);

    if (!IsValidKeyName(token)) return ScriptResult(DISP_E_EXCEPTION);
    if (LONG err = current.OpenOrCreate(parent.Handle(), token)) return ScriptResult(HResultFromWin32(err));
    if (HRESULT hr = parser.ReadToken(token); FAILED(hr)) return ScriptResult(hr);
    if (IsAssignment(token)) {
        if (ScriptResult result = WriteValue(parser, current, nullptr, token); result.Failed()) return result;
    }
    if (IsBlockOpening(token)) {
        ScriptResult result = InterpretBlock(parser, token, current.Handle(), RegisterMode, ParentKeyOpen, depth + 1);
        if (result.Failed()) return result;
        return ScriptResult(parser.ReadToken(token));
    }
    return ScriptResult(S_OK);
}

// "Val name = T text" writes into the block's own key.
[[gnu::noinline]] ScriptResult RegisterValueStatement(ScriptParser& parser, TokenBuffer& token, RegistryKey& parent) {
    TokenBuffer valueName;
    if (HRESULT hr = parser.ReadToken(valueName); FAILED(hr)) return ScriptResult(hr);
    if (HRESULT hr = parser.ReadToken(token); FAILED(hr)) return ScriptResult(hr);
    if (!IsAssignment(token)) return ScriptResult(DISP_E_EXCEPTION);
    if (ScriptResult result = WriteValue(parser, parent, valueName, token); result.Failed()) return result;
    return ScriptResult(IsBlockOpening(token) ? DISP_E_EXCEPTION : S_OK);
}

ScriptResult UnregisterBlock(ScriptParser& parser, TokenBuffer& token, HKEY parentKey, UnregisterMarks blockMarks,
                             int depth, StatementCount& count) {
    if (depth > MaxBlockDepth) return ScriptResult(DISP_E_EXCEPTION);
    RegistryKey parent(parentKey);
    if (HRESULT hr = parser.ReadToken(token); FAILED(hr)) return ScriptResult(hr);
    while (!IsBlockEnd(token) && count.begun < count.limit) {
        ++count.begun;
        if (ScriptResult result = UnregisterStatement(parser, token, parent, blockMarks, depth); result.Failed()) {
            return result;
        }
    }
    return ScriptResult(S_OK);
}

ScriptResult UnregisterStatement(ScriptParser& parser, TokenBuffer& token, RegistryKey& parent,
                                 UnregisterMarks blockMarks, int depth) {
    // ForceRemove and Delete make an ordinary key statement here. The name
    // after Delete is read as register mode reads it: a key name, even when it
    // reads "NoRemove" or "Val". Taking it for a key word would give the rest
    // of the statement another meaning than registration gave it, and leave
    // behind the key that registration made of the next token.
    // Register mode ignores every failure of the deletion that Delete asks
    // for, a name the registry refuses included (too long, say); a key that
    // such a statement names but that cannot be opened is left alone here.
    if (IsKeyWord(token, "Delete")) {
        if (HRESULT hr = parser.ReadToken(token); FAILED(hr)) return ScriptResult(hr);
        UnregisterMarks afterDelete = blockMarks;
        afterDelete.openFailureIsMissing = true;
        return UnregisterKeyStatement(parser, token, parent, afterDelete, depth);
    }
    if (IsKeyWord(token, "ForceRemove")) {
        if (HRESULT hr = parser.ReadToken(token); FAILED(hr)) return ScriptResult(hr);
    }
    UnregisterMarks marks = blockMarks;
    if (IsKeyWord(token, "NoRemove")) {
        marks.removable = false;
        if (HRESULT hr = parser.ReadToken(token); FAILED(hr)) return ScriptResult(hr);
    }
    if (IsKeyWord(token, "Val")) return UnregisterValueStatement(parser, token, parent, marks);
    return UnregisterKeyStatement(parser, token, parent, marks, depth);
}

// A value that is already gone counts as deleted. Through a handle that may
// not write, the deletion takes a writable handle of its own on the same key.
LONG DeleteNamedValue(HKEY key, bool writable, const char* valueName) {
    RegistryKey second;
    if (!writable) {
        if (LONG err = second.Open(key, nullptr, KEY_WRITE)) return err;
        key = second.Handle();
    }
    LONG err = RegDeleteValueA(key, valueName);
    if (err != ERROR_SUCCESS && err != ERROR_FILE_NOT_FOUND) return err;
    return second.Close();
}

[[gnu::noinline]] ScriptResult UnregisterValueStatement(ScriptParser& parser, TokenBuffer& token, RegistryKey& parent,
                                                        UnregisterMarks marks) {
    TokenBuffer valueName;
    if (HRESULT hr = parser.ReadToken(valueName); FAILED(hr)) return ScriptResult(hr);
    if (HRESULT hr = parser.ReadToken(token); FAILED(hr)) return ScriptResult(hr);
    if (!IsAssignment(token)) return ScriptResult(DISP_E_EXCEPTION);
    if (!marks.parentMissing && !marks.parentGoes && marks.removable) {
        if (LONG err = DeleteNamedValue(parent.Handle(), marks.parentWritable, valueName))
            return ScriptResult(HResultFromWin32(err));
    }
    if (HRESULT hr = SkipValueAssignment(parser, token); FAILED(hr)) return ScriptResult(hr);
    return ScriptResult(IsBlockOpening(token) ? DISP_E_EXCEPTION : S_OK);
}

// The statement's own failure when it has one, else the registry's `err`.
ScriptResult FirstFailure(const ScriptResult& statement, LONG err) {
    return statement.Failed() ? statement : ScriptResult(HResultFromWin32(err));
}

// How an unregister key statement found its key.
struct RemovalOpen {
    LONG error = ERROR_SUCCESS;
    bool writable = false;
    // Opened with the right to delete it: it is deleted through this handle
    // once its block is walked.
    bool goes = false;
};

// A removable key is opened with the right to delete it as well, so that
// once its block is walked it can be deleted through its own handle. A key
// that may not be written or deleted, and a NoRemove key, are opened as the
// rest of the statement needs them.
RemovalOpen FindForRemoval(RegistryKey& parent, RegistryKey& current, const char* name, UnregisterMarks marks) {
    RemovalOpen found;
    if (marks.parentMissing || marks.valuesOnly) {
        found.error = ERROR_FILE_NOT_FOUND;
        return found;
    }
    if (marks.removable) {
        found.error = current.Open(parent.Handle(), name, KeyReadWriteDelete);
        if (found.error == ERROR_SUCCESS) {
            found.writable = true;
            found.goes = true;
            return found;
        }
        // A key the registry does not find is not found with less access either.
        if (found.error == ERROR_FILE_NOT_FOUND) return found;
    }
    found.error = current.OpenForRemoval(parent.Handle(), name, &found.writable);
    if (found.error != ERROR_SUCCESS && marks.openFailureIsMissing) found.error = ERROR_FILE_NOT_FOUND;
    return found;
}

// A key whose deletion through its handle failed stays: the values its
// block names are deleted now, as far as the first walk of the block went
// (`begun` statements, the one it stopped in included), from a second
// reading of the block whose "{" `atBlock` stands after. Through the
// writable handle a value deletion cannot be refused, and the walk did not
// depend on the key's values, so the key ends as if each value had been
// deleted where its statement stands. The reading's own result is that of
// the first walk, already reported.
[[gnu::noinline]] void DeleteValuesOfAKeyThatStays(ScriptParser atBlock, HKEY key, int begun, int depth) {
    TokenBuffer token;
    UnregisterMarks marks;
    marks.parentWritable = true;
    marks.valuesOnly = true;
    StatementCount count;
    count.limit = begun;
    static_cast<void>(UnregisterBlock(atBlock, token, key, marks, depth, count));
}

// Walks the key's block first, then deletes the key when it is removable and
// nothing is left beneath it: through its own handle when it was opened so,
// its values with it; else by name after its values. When the rest of the
// statement fails, the key is still removed if it can be, so that undoing a
// registration that stopped on a syntax error takes away the keys on the way
// down to the error. When memory runs out the run ends at once and nothing
// more is removed.
ScriptResult UnregisterKeyStatement(ScriptParser& parser, TokenBuffer& token, RegistryKey& parent,
                                    UnregisterMarks marks, int depth) {
    if (!IsValidKeyName(token)) return ScriptResult(DISP_E_EXCEPTION);
    // Taken before the key is touched: a run that runs out of memory here
    // removes nothing more. A second reading touches no key.
    KeyNameCopy name;
    if (!marks.valuesOnly && !name.Take(token)) return ScriptResult::OutOfMemory();
    RegistryKey current;
    const RemovalOpen found = FindForRemoval(parent, current, name.Get(), marks);

    ScriptResult result(parser.ReadToken(token));
    if (!result.Failed()) result = ScriptResult(SkipValueAssignment(parser, token));
    const ScriptParser atBlock = parser;
    StatementCount walked;
    if (!result.Failed() && IsBlockOpening(token)) {
        // A block under a missing key touches nothing, but its syntax errors still
        // count: going on would read the rest of it as statements of this block.
        UnregisterMarks blockMarks;
        blockMarks.parentMissing = found.error != ERROR_SUCCESS;
        blockMarks.parentWritable = found.writable;
        blockMarks.parentGoes = found.goes;
        blockMarks.valuesOnly = marks.valuesOnly;
        result = UnregisterBlock(parser, token, current.Handle(), blockMarks, depth + 1, walked);
        if (result.IsOutOfMemory()) {
            if (found.goes) DeleteValuesOfAKeyThatStays(atBlock, current.Handle(), walked.begun, depth + 1);
            return result;
        }
        if (!result.Failed()) result = ScriptResult(parser.ReadToken(token));
    }
    if (found.goes) {
        if (parent.DeleteOpenSubkey(current)) return FirstFailure(result, current.Close());
        if (walked.begun > 0) DeleteValuesOfAKeyThatStays(atBlock, current.Handle(), walked.begun, depth + 1);
    }
    if (found.error == ERROR_FILE_NOT_FOUND) return result;
    if (found.error != ERROR_SUCCESS) return FirstFailure(result, found.error);

    DWORD subkeys = 0;
    bool hasSubkeys = RegQueryInfoKeyA(current.Handle(), nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, nullptr,
                                       nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS &&
                      subkeys > 0;
    if (LONG err = current.Close()) return FirstFailure(result, err);
    if (marks.removable && !hasSubkeys) {
        if (LONG err = parent.DeleteSingleKey(name.Get())) return FirstFailure(result, err);
    }
    return result;
}

}  // namespace
