#include "ProbeOptions.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {
// A ULONG in decimal or 0x-hex, with nothing after it.
bool ParseUlong(const std::string& text, ULONG& value) {
    if (text.empty() || text[0] == '-' || text[0] == '+' || text[0] == ' ') return false;
    errno = 0;
    char* end = nullptr;
    unsigned long long parsed = std::strtoull(text.c_str(), &end, 0);
    if (errno != 0 || *end != '\0' || parsed > 0xFFFFFFFFull) return false;
    value = static_cast<ULONG>(parsed);
    return true;
}

// "3,4,7"; an empty list is allowed and sets no targets.
bool ParseIdList(const std::string& text, std::vector<ULONG>& ids) {
    ids.clear();
    if (text.empty()) return true;
    size_t start = 0;
    for (;;) {
        size_t comma = text.find(',', start);
        ULONG id = 0;
        if (!ParseUlong(text.substr(start, comma - start), id)) return false;
        ids.push_back(id);
        if (comma == std::string::npos) return true;
        start = comma + 1;
    }
}
}  // namespace

bool ParseProbeOptions(int argc, char** argv, ProbeOptions& options, std::string& error) {
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (!std::strcmp(arg, "--help") || !std::strcmp(arg, "-h") || !std::strcmp(arg, "/?")) {
            options.help = true;
        } else if (!std::strcmp(arg, "--json")) {
            options.json = true;
        } else if (!std::strcmp(arg, "--commit")) {
            options.commit = true;
        } else if (!std::strcmp(arg, "--set-topology")) {
            if (argc - i < 4) {
                error = "--set-topology needs ADAPTER SOURCE ID,ID,...";
                return false;
            }
            TopologyChange change;
            change.adapter = argv[i + 1];
            if (change.adapter.empty()) {
                error = "--set-topology: ADAPTER is empty";
                return false;
            }
            if (!ParseUlong(argv[i + 2], change.sourceId)) {
                error = std::string("--set-topology: SOURCE '") + argv[i + 2] + "' is not a number";
                return false;
            }
            if (!ParseIdList(argv[i + 3], change.targetIds)) {
                error = std::string("--set-topology: '") + argv[i + 3] + "' is not a list of numbers like 1,2,3";
                return false;
            }
            options.setTopology = change;
            i += 3;
        } else {
            error = std::string("unknown argument '") + arg + "'";
            return false;
        }
    }
    return true;
}

const char* ProbeUsage() {
    return
        "usage: viewhelper-probe [--json] [--set-topology ADAPTER SOURCE ID,ID,...] [--commit]\n"
        "       viewhelper-probe --help\n"
        "\n"
        "Acts as a host of the CloneViewHelper class {5D1C7A20-3E84-4B6F-9A12-C47E0B93D6F1}\n"
        "(keltmpxx.dll): creates it through COM, asking for IViewHelper, and shows what\n"
        "it answers on this machine.\n"
        "\n"
        "For every display device the system reports it prints the index, the GDI\n"
        "device name, DeviceID and DeviceKey, the vendor row the proxy routes the\n"
        "device to and that vendor's helper library. Then, through the proxy, for each\n"
        "adapter (adapter name = DeviceKey):\n"
        "  GetConnectedIDs with flags 0 and with flags 1: first the count (ID list\n"
        "    pointer null), then the IDs;\n"
        "  GetActiveTopology for source 0: first the count, then the target IDs;\n"
        "and once, GetProceedOnNewConfiguration. Each answer shows the HRESULT in hex,\n"
        "its symbolic name where known, and the system's message text.\n"
        "\n"
        "By default nothing is changed. Only these options change state:\n"
        "  --set-topology ADAPTER SOURCE ID,ID,...\n"
        "        calls SetActiveTopology for SOURCE with the listed target IDs (an\n"
        "        empty list \"\" sets none), and shows GetActiveTopology for SOURCE\n"
        "        before and after. ADAPTER is a device index (0 = the first display\n"
        "        device) or an adapter name (DeviceKey) given in full. Numbers are\n"
        "        decimal or 0x-hex.\n"
        "  --commit\n"
        "        calls Commit (after --set-topology, if both are given).\n"
        "\n"
        "Other options:\n"
        "  --json   prints the same as one JSON document on standard output\n"
        "  --help   prints this text\n"
        "\n"
        "Exit status:\n"
        "  0  every call succeeded (S_FALSE counts as success)\n"
        "  1  at least one call failed, or the class could not be created\n"
        "  2  the class is not registered (register it with: regsvr32 keltmpxx.dll)\n"
        "  3  the command line is malformed\n";
}
