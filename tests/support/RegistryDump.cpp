// Writing, reading and deleting registry trees in the dump's text form.
#include "tests/support/RegistryDump.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "platform/UniqueRegKey.h"

namespace {

// Byte order with ASCII letters folded, so that the order of a dump is
// plain to read from the names, punctuation included.
bool LessIgnoringCase(const std::string& a, const std::string& b) {
    // The cast to unsigned char is needed because tolower is undefined for negative values other
    // than EOF, and a char above 0x7F may be negative.
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return tolower(static_cast<unsigned char>(x)) < tolower(static_cast<unsigned char>(y));
    });
}

// Null for a type without a name here; DumpKey then writes the number, so type 8 becomes "type8".
const char* TypeName(DWORD type) {
    switch (type) {
    case REG_NONE:
        return "REG_NONE";
    case REG_SZ:
        return "REG_SZ";
    case REG_EXPAND_SZ:
        return "REG_EXPAND_SZ";
    case REG_BINARY:
        return "REG_BINARY";
    case REG_DWORD:
        return "REG_DWORD";
    case REG_MULTI_SZ:
        return "REG_MULTI_SZ";
    case REG_QWORD:
        return "REG_QWORD";
    default:
        return nullptr;
    }
}

// The reverse of TypeName. Each type in the list needs a name there, since comparing a string with
// null is undefined. A numbered form such as "type8" matches nothing and throws.
DWORD TypeFromName(const std::string& name) {
    for (DWORD type : {REG_NONE, REG_SZ, REG_EXPAND_SZ, REG_BINARY, REG_DWORD, REG_MULTI_SZ, REG_QWORD}) {
        if (name == TypeName(type)) return type;
    }
    throw std::invalid_argument("unknown registry type " + name);
}

bool IsString(DWORD type) {
    return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ;
}

// A string value's bytes as a person reads them, set beside the hex: ASCII
// as itself, NUL between strings as \0, any other byte as \xNN; the
// terminating NULs are left to the hex.
std::string PrintableText(const BYTE* data, DWORD size) {
    while (size > 0 && data[size - 1] == 0) --size;
    std::string text = "\"";
    for (DWORD i = 0; i < size; ++i) {
        const BYTE byte = data[i];
        if (byte == '"' || byte == '\\') {
            text += '\\';
            text += static_cast<char>(byte);
        } else if (byte == 0) {
            text += "\\0";
        } else if (byte >= 0x20 && byte < 0x7f) {
            text += static_cast<char>(byte);
        } else {
            char escaped[8];
            snprintf(escaped, sizeof escaped, "\\x%02x", byte);
            text += escaped;
        }
    }
    return text + "\"";
}

void DumpKey(HKEY key, const std::string& path, std::string& out) {
    std::vector<std::pair<std::string, std::string>> values;
    // On the heap: the dump recurses once per level of the tree.
    std::vector<char> nameBuffer(16384);
    char* name = nameBuffer.data();
    std::vector<BYTE> data(65536);
    for (DWORD index = 0;; ++index) {
        DWORD nameLength = static_cast<DWORD>(nameBuffer.size());
        DWORD size = static_cast<DWORD>(data.size());
        DWORD type = 0;
        if (RegEnumValueA(key, index, name, &nameLength, nullptr, &type, data.data(), &size) != ERROR_SUCCESS) break;
        std::string line = (path.empty() ? "." : path) + " ";
        line += nameLength == 0 ? std::string("@") : "\"" + std::string(name, nameLength) + "\"";
        const char* typeName = TypeName(type);
        line += " ";
        line += typeName != nullptr ? typeName : "type" + std::to_string(type);
        for (DWORD i = 0; i < size; ++i) {
            char hex[4];
            snprintf(hex, sizeof hex, " %02x", data[i]);
            line += hex;
        }
        if (IsString(type)) line += " = " + PrintableText(data.data(), size);
        values.emplace_back(std::string(name, nameLength), line);
    }
    std::sort(values.begin(), values.end(),
              [](const auto& a, const auto& b) { return LessIgnoringCase(a.first, b.first); });
    for (const auto& value : values) out += value.second + "\n";

    std::vector<std::string> subkeys;
    for (DWORD index = 0;; ++index) {
        DWORD nameLength = static_cast<DWORD>(nameBuffer.size());
        if (RegEnumKeyExA(key, index, name, &nameLength, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        subkeys.emplace_back(name, nameLength);
    }
    std::sort(subkeys.begin(), subkeys.end(), LessIgnoringCase);
    for (const std::string& subkey : subkeys) {
        UniqueRegKey child;
        std::string childPath = path.empty() ? subkey : path + "\\" + subkey;
        if (child.Open(key, subkey.c_str(), KEY_READ) != ERROR_SUCCESS) {
            out += childPath + " (cannot open)\n";
            continue;
        }
        out += childPath + "\n";
        DumpKey(child.Get(), childPath, out);
    }
}

// Opens the key if it exists already, so writing a tree may name the same key on many lines.
UniqueRegKey CreateKey(HKEY root, const std::string& path) {
    UniqueRegKey key;
    if (key.Create(root, path.c_str(), KEY_ALL_ACCESS) != ERROR_SUCCESS) {
        throw std::runtime_error("cannot create key " + path);
    }
    return key;
}

}  // namespace

std::string DumpedStringValue(const std::string& key, const std::string& name, const std::string& text) {
    std::string line = key + (name.empty() ? " @" : " \"" + name + "\"") + " REG_SZ";
    char hex[4];
    for (unsigned char c : text + '\0') {
        snprintf(hex, sizeof hex, " %02x", c);
        line += hex;
    }
    return line + " = " + PrintableText(reinterpret_cast<const BYTE*>(text.c_str()), static_cast<DWORD>(text.size())) +
           "\n";
}

std::string DumpRegistryTree(HKEY root, const std::string& path) {
    UniqueRegKey key;
    if (key.Open(root, path.c_str(), KEY_READ) != ERROR_SUCCESS) return "(missing)\n";
    std::string out;
    DumpKey(key.Get(), "", out);
    return out;
}

void WriteRegistryTree(HKEY root, const std::string& path, const std::string& dump) {
    UniqueRegKey base = CreateKey(root, path);
    std::istringstream lines(dump);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.empty()) continue;
        // A default value's line holds a quote only in its text.
        size_t nameStart = std::min(line.find(" \""), line.find(" @ "));
        if (nameStart == std::string::npos) {
            CreateKey(base.Get(), line);
            continue;
        }
        std::string keyPath = line.substr(0, nameStart);
        std::string rest = line.substr(nameStart + 1);
        std::string valueName;
        if (rest[0] == '"') {
            size_t close = rest.find('"', 1);
            valueName = rest.substr(1, close - 1);
            rest = rest.substr(close + 1);
        } else {
            rest = rest.substr(1);
        }
        std::istringstream fields(rest);
        std::string typeName;
        fields >> typeName;
        std::vector<BYTE> bytes;
        std::string hex;
        // The bytes are the value; the text after "=" only shows them.
        while (fields >> hex && hex != "=") bytes.push_back(static_cast<BYTE>(std::stoul(hex, nullptr, 16)));
        UniqueRegKey key = keyPath == "." ? UniqueRegKey() : CreateKey(base.Get(), keyPath);
        if (RegSetValueExA(key ? key.Get() : base.Get(), valueName.c_str(), 0, TypeFromName(typeName), bytes.data(),
                           static_cast<DWORD>(bytes.size())) != ERROR_SUCCESS) {
            throw std::runtime_error("cannot write value in " + line);
        }
    }
}

void DeleteRegistryTree(HKEY root, const std::string& path) {
    // RegDeleteTreeA clears what lies beneath the key, and RegDeleteKeyA then removes the key if
    // it is still there. Both results are ignored, so a missing key is no error.
    RegDeleteTreeA(root, path.c_str());
    RegDeleteKeyA(root, path.c_str());
}
