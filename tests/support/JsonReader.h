// A small JSON reader for tests that check the documents our tools print.
// Strict enough to reject what a real parser rejects (trailing commas, bare
// control characters, unknown escapes); strings come out as UTF-8.
#pragma once
#include <map>
#include <memory>
#include <string>
#include <vector>

class JsonValue {
public:
    enum class Kind { Null, Bool, Number, String, Array, Object };

    Kind kind = Kind::Null;
    bool boolean = false;
    double number = 0;
    std::string text;
    std::vector<JsonValue> items;
    std::map<std::string, JsonValue> members;

    bool IsNull() const { return kind == Kind::Null; }
    bool Has(const std::string& name) const { return members.count(name) != 0; }
    // A missing member or item reads as null, so a chain of lookups never throws.
    const JsonValue& operator[](const std::string& name) const;
    const JsonValue& operator[](size_t index) const;
};

// Parses the whole of text (whitespace around the value allowed). On failure
// returns false and says where in error.
bool ParseJson(const std::string& text, JsonValue& value, std::string& error);
