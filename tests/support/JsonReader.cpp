// The JSON reader's parser.
#include "JsonReader.h"

#include <cstdlib>

namespace {
// The lookup operators return references, so a miss needs an object that outlives the call. It has
// no members or items, so further lookups on it end here as well.
const JsonValue NullValue;

// A recursive descent parser whose methods share the cursor "at". Each value method starts on the
// first character of its construct and, on success, leaves the cursor just past it. On failure the
// false result passes up through every caller, and the cursor stays where parsing stopped, which
// becomes the reported offset.
class Parser {
public:
    explicit Parser(const std::string& text) : text(text) {}

    bool Document(JsonValue& value, std::string& error) {
        SkipSpace();
        // A value followed by more text fails without a reason set, hence the fallback message.
        // For "1 2" the number ends at offset 1, the space is skipped, and the error is reported
        // at offset 2.
        bool ok = Value(value, 0) && (SkipSpace(), at == text.size());
        if (!ok) error = "invalid JSON at offset " + std::to_string(at) + ": " + (reason ? reason : "trailing text");
        return ok;
    }

private:
    // Bounds the recursion, and so the stack used by hostile or broken input. The outermost value
    // has depth 0, so 65 nested arrays are accepted and a 66th is refused.
    static constexpr int MaxDepth = 64;

    // Returns false so that a caller can record the reason and give up in one statement.
    bool Fail(const char* why) {
        reason = why;
        return false;
    }
    void SkipSpace() {
        while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\n' || text[at] == '\r')) ++at;
    }
    bool Literal(const char* word) {
        size_t length = std::char_traits<char>::length(word);
        // compare stops at the end of the text, so a cut-off "tru" is simply a mismatch. The
        // cursor moves only on a match, which leaves the error offset at the start of the word.
        if (text.compare(at, length, word) != 0) return Fail("unknown literal");
        at += length;
        return true;
    }

    // The first character alone decides the kind. Whatever starts no other kind goes to Number,
    // which reports "expected a value" if it is not a number either.
    bool Value(JsonValue& value, int depth) {
        if (depth > MaxDepth) return Fail("nested too deeply");
        if (at >= text.size()) return Fail("unexpected end");
        switch (text[at]) {
        case '{': return Object(value, depth);
        case '[': return Array(value, depth);
        case '"': value.kind = JsonValue::Kind::String; return String(value.text);
        case 't': value.kind = JsonValue::Kind::Bool; value.boolean = true; return Literal("true");
        case 'f': value.kind = JsonValue::Kind::Bool; value.boolean = false; return Literal("false");
        case 'n': value.kind = JsonValue::Kind::Null; return Literal("null");
        default: return Number(value);
        }
    }

    bool Object(JsonValue& value, int depth) {
        value.kind = JsonValue::Kind::Object;
        ++at;
        SkipSpace();
        // An empty object is accepted only here. After a comma the loop insists on a member name,
        // which is how a trailing comma is rejected.
        if (at < text.size() && text[at] == '}') return ++at, true;
        for (;;) {
            SkipSpace();
            std::string name;
            if (at >= text.size() || text[at] != '"') return Fail("expected a member name");
            if (!String(name)) return false;
            SkipSpace();
            if (at >= text.size() || text[at] != ':') return Fail("expected ':'");
            ++at;
            SkipSpace();
            // Must come before members[name] below, which creates the member.
            if (value.members.count(name)) return Fail("duplicate member");
            if (!Value(value.members[name], depth + 1)) return false;
            SkipSpace();
            if (at < text.size() && text[at] == ',') { ++at; continue; }
            if (at < text.size() && text[at] == '}') return ++at, true;
            return Fail("expected ',' or '}'");
        }
    }

    bool Array(JsonValue& value, int depth) {
        value.kind = JsonValue::Kind::Array;
        ++at;
        SkipSpace();
        if (at < text.size() && text[at] == ']') return ++at, true;
        for (;;) {
            SkipSpace();
            // The item is added first and parsed in place. The reference from back() stays valid
            // because the nested call can grow only the new item's own vectors. After a trailing
            // comma, the value parser meets ']' and fails.
            value.items.emplace_back();
            if (!Value(value.items.back(), depth + 1)) return false;
            SkipSpace();
            if (at < text.size() && text[at] == ',') { ++at; continue; }
            if (at < text.size() && text[at] == ']') return ++at, true;
            return Fail("expected ',' or ']'");
        }
    }

    bool Number(JsonValue& value) {
        size_t start = at;
        if (at < text.size() && text[at] == '-') ++at;
        if (at >= text.size() || !isdigit(static_cast<unsigned char>(text[at]))) return Fail("expected a value");
        // A leading zero stands alone: in "01" the number ends after the 0, and the 1 is left for
        // the caller to reject.
        if (text[at] == '0') {
            ++at;
        } else {
            while (at < text.size() && isdigit(static_cast<unsigned char>(text[at]))) ++at;
        }
        if (at < text.size() && text[at] == '.') {
            ++at;
            if (at >= text.size() || !isdigit(static_cast<unsigned char>(text[at]))) return Fail("bad fraction");
            while (at < text.size() && isdigit(static_cast<unsigned char>(text[at]))) ++at;
        }
        if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
            ++at;
            if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
            if (at >= text.size() || !isdigit(static_cast<unsigned char>(text[at]))) return Fail("bad exponent");
            while (at < text.size() && isdigit(static_cast<unsigned char>(text[at]))) ++at;
        }
        value.kind = JsonValue::Kind::Number;
        // The checks above have fixed the extent of the number, so strtod gets just that slice. A
        // magnitude too large for a double is not an error here; strtod returns HUGE_VAL.
        value.number = std::strtod(text.substr(start, at - start).c_str(), nullptr);
        return true;
    }

    bool Hex4(unsigned& unit) {
        // The cursor never passes the end of the text, so this subtraction cannot wrap.
        if (text.size() - at < 4) return Fail("short \\u escape");
        unit = 0;
        for (int i = 0; i < 4; ++i) {
            char c = text[at++];
            unit <<= 4;
            if (c >= '0' && c <= '9') unit |= c - '0';
            else if (c >= 'a' && c <= 'f') unit |= c - 'a' + 10;
            else if (c >= 'A' && c <= 'F') unit |= c - 'A' + 10;
            else return Fail("bad \\u escape");
        }
        return true;
    }

    // Splits the code point into groups of six bits behind a lead byte: U+00E9 becomes 0xC3 0xA9.
    // Surrogates do not get this far, because Escape combines or rejects them.
    static void AppendUtf8(std::string& out, unsigned code) {
        if (code < 0x80) {
            out += static_cast<char>(code);
        } else if (code < 0x800) {
            out += static_cast<char>(0xC0 | (code >> 6));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            out += static_cast<char>(0xE0 | (code >> 12));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (code >> 18));
            out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        }
    }

    // Starts on the character after the backslash; String has already checked that there is one.
    bool Escape(std::string& out) {
        char c = text[at++];
        switch (c) {
        case '"': out += '"'; return true;
        case '\\': out += '\\'; return true;
        case '/': out += '/'; return true;
        case 'b': out += '\b'; return true;
        case 'f': out += '\f'; return true;
        case 'n': out += '\n'; return true;
        case 'r': out += '\r'; return true;
        case 't': out += '\t'; return true;
        case 'u': break;
        default: return Fail("unknown escape");
        }
        unsigned unit = 0;
        if (!Hex4(unit)) return false;
        // Code points above U+FFFF are written as two escapes, a high surrogate and then a low
        // one. Either half without the other is an error, since it has no valid UTF-8 form.
        if (unit >= 0xD800 && unit < 0xDC00) {
            unsigned low = 0;
            if (text.compare(at, 2, "\\u") != 0) return Fail("lone high surrogate");
            at += 2;
            if (!Hex4(low)) return false;
            if (low < 0xDC00 || low >= 0xE000) return Fail("bad low surrogate");
            unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
        } else if (unit >= 0xDC00 && unit < 0xE000) {
            return Fail("lone low surrogate");
        }
        AppendUtf8(out, unit);
        return true;
    }

    bool String(std::string& out) {
        ++at;  // the opening quote
        while (at < text.size()) {
            // Unsigned, because bytes of a UTF-8 sequence could be negative as plain char and
            // would then fail the control character test. They are copied through unchanged.
            unsigned char c = static_cast<unsigned char>(text[at]);
            if (c == '"') return ++at, true;
            if (c < 0x20) return Fail("control character in string");
            if (c == '\\') {
                ++at;
                if (at >= text.size()) break;
                if (!Escape(out)) return false;
            } else {
                out += static_cast<char>(c);
                ++at;
            }
        }
        return Fail("unterminated string");
    }

    // A reference, so the text must outlive the parser.
    const std::string& text;
    size_t at = 0;
    const char* reason = nullptr;
};
}  // namespace

// Uses find, so that a lookup never adds a member as the map's own operator[] would. A value that
// is not an object has no members and reads as null.
const JsonValue& JsonValue::operator[](const std::string& name) const {
    auto member = members.find(name);
    return member == members.end() ? NullValue : member->second;
}

const JsonValue& JsonValue::operator[](size_t index) const {
    return index < items.size() ? items[index] : NullValue;
}

bool ParseJson(const std::string& text, JsonValue& value, std::string& error) {
    // Clears what an earlier parse left, which could otherwise show up as duplicate members or
    // extra items. After a failure, value may hold the part parsed so far.
    value = JsonValue();
    return Parser(text).Document(value, error);
}
