/*
 * Builds indented JSON by appending to one string. firstInScope is a stack with one entry for each
 * open object or array, telling whether it is still empty; its depth sets the indent. Keys and
 * values pass through BeforeValue, which places commas and line breaks, and Key sets afterKey so
 * that its value stays on the same line. Begin and End calls must pair, since nothing checks them.
 */
#include "JsonWriter.h"

#include <cstdio>

#include "DisplayDevices.h"

void JsonWriter::NewLine() {
    text += '\n';
    text.append(firstInScope.size() * 2, ' ');
}

void JsonWriter::BeforeValue() {
    if (afterKey) {
        afterKey = false;
        return;
    }
    // A value outside any scope is the document's root and needs no separator.
    if (firstInScope.empty()) return;
    if (!firstInScope.back()) text += ',';
    firstInScope.back() = false;
    NewLine();
}

void JsonWriter::Open(char bracket) {
    // Must precede the push: the bracket belongs to the enclosing scope.
    BeforeValue();
    text += bracket;
    firstInScope.push_back(true);
}

void JsonWriter::Close(char bracket) {
    bool empty = firstInScope.back();
    firstInScope.pop_back();
    // Popped first, so the bracket lines up with its opener; an empty scope stays "{}".
    if (!empty) NewLine();
    text += bracket;
}

void JsonWriter::BeginObject() { Open('{'); }
void JsonWriter::EndObject() { Close('}'); }
void JsonWriter::BeginArray() { Open('['); }
void JsonWriter::EndArray() { Close(']'); }

void JsonWriter::Key(const char* name) {
    BeforeValue();
    Quote(WidenAnsi(name));
    text += ": ";
    afterKey = true;
}

void JsonWriter::String(const std::wstring& value) {
    BeforeValue();
    Quote(value);
}

void JsonWriter::Quote(const std::wstring& value) {
    text += '"';
    for (wchar_t unit : value) {
        switch (unit) {
        case L'"': text += "\\\""; break;
        case L'\\': text += "\\\\"; break;
        case L'\n': text += "\\n"; break;
        case L'\r': text += "\\r"; break;
        case L'\t': text += "\\t"; break;
        default:
            if (unit >= 0x20 && unit < 0x7F) {
                text += static_cast<char>(unit);
            } else {
                // UTF-16 units map one to one onto \u escapes, surrogate halves included.
                char escape[8];
                std::snprintf(escape, sizeof escape, "\\u%04X", static_cast<unsigned>(unit));
                text += escape;
            }
        }
    }
    text += '"';
}

void JsonWriter::AnsiString(const std::string& value) { String(WidenAnsi(value)); }

void JsonWriter::Number(unsigned long long value) {
    BeforeValue();
    text += std::to_string(value);
}

void JsonWriter::Number(long long value) {
    BeforeValue();
    text += std::to_string(value);
}

void JsonWriter::Bool(bool value) {
    BeforeValue();
    text += value ? "true" : "false";
}

void JsonWriter::Null() {
    BeforeValue();
    text += "null";
}
