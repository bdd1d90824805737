// A small writer of indented JSON. Strings come in as ANSI text (what the
// system reports) or UTF-16 and go out as pure ASCII: every character outside
// printable ASCII is written as a \u escape, so no reader has to guess the
// console's code page.
#pragma once
#include <windows.h>
#include <string>
#include <vector>

class JsonWriter {
public:
    void BeginObject();
    void EndObject();
    void BeginArray();
    void EndArray();
    // The name of the next member of the enclosing object.
    void Key(const char* name);

    void String(const std::wstring& text);
    void AnsiString(const std::string& text);
    void Number(unsigned long long value);
    void Number(long long value);
    void Bool(bool value);
    void Null();

    // The finished document, with a final line break.
    std::string Text() const { return text + "\n"; }

private:
    void BeforeValue();
    void Open(char bracket);
    void Close(char bracket);
    void NewLine();
    void Quote(const std::wstring& value);

    std::string text;
    std::vector<bool> firstInScope;  // one entry per open object or array
    bool afterKey = false;
};
