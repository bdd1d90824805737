// A copy of the DLL, in a folder of its own, whose registry script also
// writes a binary and a multi-string value of more than 256 bytes each, so
// the engine takes those buffers from the heap (and the whole script, being
// over 1024 bytes, too). The extra root key block goes after the DLL's own
// script, or before it: a failure in a later block leaves the earlier blocks
// registered, so a test that wants a failed registration to leave none of the
// class puts the extra block first.
#pragma once
#include <string>

class ServerWithLargeValues {
public:
    static constexpr const char* Key = "KelDuvexLargeValues";
    enum class Block {
        AfterTheScript,
        BeforeTheScript
    };

    explicit ServerWithLargeValues(const std::string& original, Block block = Block::AfterTheScript);
    ~ServerWithLargeValues();
    ServerWithLargeValues(const ServerWithLargeValues&) = delete;
    ServerWithLargeValues& operator=(const ServerWithLargeValues&) = delete;

    bool IsReady() const { return copied; }
    const std::string directory = "C:\\KelDuvexLargeValues";
    const std::string path = directory + "\\keltmpxx.dll";

private:
    bool copied = false;
};
