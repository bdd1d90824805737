#include "bench/ServerCopies.h"

#include <cstdio>

#include "tests/support/TestPaths.h"
#include "platform/UniqueRegKey.h"

namespace {
// The REGISTRY resource the DLL runs when it registers itself, in the
// language it is linked with.
constexpr WORD RegistryScriptId = 102;
constexpr WORD ScriptLanguage = MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US);

std::string Joined(const std::string& parent, const std::string& name) {
    return parent.empty() ? name : parent + "\\" + name;
}

void CaptureTree(HKEY key, const std::string& path, std::vector<CapturedKey>& keys) {
    CapturedKey captured{path, {}};
    char name[16384];
    std::vector<BYTE> data(65536);
    for (DWORD i = 0;; ++i) {
        DWORD nameLength = sizeof name, size = static_cast<DWORD>(data.size()), type = 0;
        if (RegEnumValueA(key, i, name, &nameLength, nullptr, &type, data.data(), &size) != ERROR_SUCCESS) break;
        captured.values.push_back({std::string(name, nameLength), type, {data.begin(), data.begin() + size}});
    }
    keys.push_back(std::move(captured));
    for (const std::string& subkey : SubkeyNames(key, "")) {
        UniqueRegKey child;
        if (child.Open(key, subkey.c_str(), KEY_READ) == ERROR_SUCCESS) {
            CaptureTree(child.Get(), Joined(path, subkey), keys);
        }
    }
}

void Append(std::string& text, const char* format, unsigned value) {
    char number[32];
    snprintf(number, sizeof number, format, value);
    text += number;
}
}  // namespace

bool MakeServerCopy(const std::string& path, const std::string& script) {
    const std::string folder = path.substr(0, path.find_last_of('\\'));
    CreateDirectoryA(folder.c_str(), nullptr);
    if (!CopyFileA(BinaryPath("keltmpxx.dll").c_str(), path.c_str(), FALSE)) {
        fprintf(stderr, "cannot copy to %s: error %lu\n", path.c_str(), GetLastError());
        return false;
    }
    if (script.empty()) return true;
    HANDLE update = BeginUpdateResourceA(path.c_str(), FALSE);
    if (update == nullptr) {
        fprintf(stderr, "cannot update %s: error %lu\n", path.c_str(), GetLastError());
        return false;
    }
    if (!UpdateResourceA(update, "REGISTRY", MAKEINTRESOURCEA(RegistryScriptId), ScriptLanguage,
                         const_cast<char*>(script.data()), static_cast<DWORD>(script.size()))) {
        fprintf(stderr, "cannot replace the script of %s: error %lu\n", path.c_str(), GetLastError());
        EndUpdateResourceA(update, TRUE);
        return false;
    }
    if (EndUpdateResourceA(update, FALSE)) return true;
    fprintf(stderr, "cannot write %s: error %lu\n", path.c_str(), GetLastError());
    return false;
}

std::vector<std::string> SubkeyNames(HKEY root, const std::string& parent) {
    std::vector<std::string> names;
    UniqueRegKey key;
    if (key.Open(root, parent.empty() ? nullptr : parent.c_str(), KEY_READ) != ERROR_SUCCESS) return names;
    char name[256];
    for (DWORD i = 0;; ++i) {
        DWORD length = sizeof name;
        if (RegEnumKeyExA(key.Get(), i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        names.emplace_back(name, length);
    }
    return names;
}

CapturedTrees CaptureNewSubtrees(HKEY root, const std::string& parent, const std::vector<std::string>& before) {
    CapturedTrees trees{root, parent, {}};
    UniqueRegKey key;
    if (key.Open(root, parent.empty() ? nullptr : parent.c_str(), KEY_READ) != ERROR_SUCCESS) return trees;
    for (const std::string& name : SubkeyNames(root, parent)) {
        bool old = false;
        for (const std::string& known : before) old = old || lstrcmpiA(known.c_str(), name.c_str()) == 0;
        if (old) continue;
        UniqueRegKey child;
        if (child.Open(key.Get(), name.c_str(), KEY_READ) == ERROR_SUCCESS) CaptureTree(child.Get(), name, trees.keys);
    }
    return trees;
}

// Each key is created under its parent's handle, which stays open while
// its subtree is made (the keys come parents first).
void CreatePlainly(const CapturedTrees& trees) {
    UniqueRegKey parent;
    static_cast<void>(parent.Create(trees.root, trees.parent.c_str(), KEY_READ | KEY_WRITE));
    std::vector<std::pair<std::string, UniqueRegKey>> open;
    for (const CapturedKey& captured : trees.keys) {
        while (!open.empty() && captured.path.compare(0, open.back().first.size() + 1, open.back().first + "\\") != 0) {
            open.pop_back();
        }
        HKEY above = open.empty() ? parent.Get() : open.back().second.Get();
        const std::string name = captured.path.substr(captured.path.find_last_of('\\') + 1);
        UniqueRegKey key;
        static_cast<void>(key.Create(above, name.c_str(), KEY_READ | KEY_WRITE));
        for (const CapturedKey::Value& value : captured.values) {
            RegSetValueExA(key.Get(), value.name.empty() ? nullptr : value.name.c_str(), 0, value.type,
                           value.data.data(), static_cast<DWORD>(value.data.size()));
        }
        open.emplace_back(captured.path, std::move(key));
    }
}

void DeletePlainly(const CapturedTrees& trees) {
    UniqueRegKey parent;
    static_cast<void>(parent.Open(trees.root, trees.parent.c_str(), KEY_READ | KEY_WRITE));
    for (auto it = trees.keys.rbegin(); it != trees.keys.rend(); ++it) {
        RegDeleteKeyExA(parent.Get(), it->path.c_str(), 0, 0);
    }
}

std::string RegFileAdding(const CapturedTrees& trees, const char* rootName) {
    std::string file = "REGEDIT4\r\n\r\n";
    for (const CapturedKey& captured : trees.keys) {
        file += std::string("[") + rootName + "\\" + Joined(trees.parent, captured.path) + "]\r\n";
        for (const CapturedKey::Value& value : captured.values) {
            file += value.name.empty() ? "@" : "\"" + value.name + "\"";
            if (value.type == REG_DWORD && value.data.size() == sizeof(DWORD)) {
                DWORD number;
                memcpy(&number, value.data.data(), sizeof number);
                Append(file, "=dword:%08x\r\n", number);
            } else {
                file += "=\"" + std::string(value.data.begin(), value.data.end() - (value.data.empty() ? 0 : 1)) +
                        "\"\r\n";
            }
        }
        file += "\r\n";
    }
    return file;
}

std::string RegFileRemoving(const CapturedTrees& trees, const char* rootName) {
    std::string file = "REGEDIT4\r\n\r\n";
    for (const CapturedKey& captured : trees.keys) {
        if (captured.path.find('\\') != std::string::npos) continue;
        file += std::string("[-") + rootName + "\\" + Joined(trees.parent, captured.path) + "]\r\n\r\n";
    }
    return file;
}
