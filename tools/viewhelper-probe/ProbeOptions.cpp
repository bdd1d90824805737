// Reading the command line, and the usage text.
#include "tools/viewhelper-probe/ProbeOptions.h"

#include "resources/Version.h"

namespace {
bool IsDecimalDigit(wchar_t c) {
    return c >= L'0' && c <= L'9';
}

// The result is the digit's value or -1, which ParseNumber takes as the sign of a malformed
// number. For example 'b' gives 98 - 97 + 10 = 11.
int HexDigitValue(wchar_t c) {
    if (IsDecimalDigit(c)) return c - L'0';
    if (c >= L'a' && c <= L'f') return c - L'a' + 10;
    if (c >= L'A' && c <= L'F') return c - L'A' + 10;
    return -1;
}

// The size test comes first so that text[1] is read only when it exists. A lone "0x" counts as a
// prefix, and ParseNumber then refuses it for having no digits.
bool HasHexPrefix(const std::wstring& text) {
    return text.size() >= 2 && text[0] == L'0' && (text[1] == L'x' || text[1] == L'X');
}

// "3,4,7"; an empty text is the empty list, which sets no targets.
bool ParseIdList(const std::wstring& text, std::vector<ULONG>& ids) {
    // The list is emptied before parsing, so nothing from an earlier use survives. When a later
    // item is malformed, the IDs before it stay in the list, so the caller must drop the list on
    // false.
    ids.clear();
    if (text.empty()) return true;
    for (size_t start = 0;;) {
        size_t comma = text.find(L',', start);
        ULONG id = 0;
        // With no further comma, comma is npos and substr cuts the oversized length at the end of
        // the text. "3,4,7" gives "3" from 0, "4" from 2 and "7" from 4. An empty item, as in
        // "3,,4" or after the last comma of "3,", reaches ParseNumber as empty text and makes the
        // whole list malformed.
        if (!ParseNumber(text.substr(start, comma - start), id)) return false;
        ids.push_back(id);
        if (comma == std::wstring::npos) return true;
        start = comma + 1;
    }
}

std::wstring Quoted(const std::wstring& text) {
    return L"'" + text + L"'";
}

// A bare ADAPTER that starts like a number is a device index and must be one;
// anything else is an adapter name. --adapter-name takes the next argument as
// a name whatever it looks like.
bool ParseAdapter(const std::vector<std::wstring>& args, size_t& i, AdapterArgument& adapter, std::wstring& error) {
    // On entry i stands on the ADAPTER argument; on success it stands on the last argument used,
    // which is one further on for --adapter-name. ParseSetTopology relies on this to find SOURCE
    // next.
    const std::wstring& text = args[i];
    if (text == L"--adapter-name") {
        if (i + 1 >= args.size()) {
            error = L"--adapter-name needs NAME";
            return false;
        }
        adapter.name = args[++i];
        return true;
    }
    // An empty string has no first character to judge by, so without this test it would fall
    // through to the end and be accepted as an empty adapter name.
    if (text.empty()) {
        error = L"--set-topology: ADAPTER is empty (an empty adapter name is --adapter-name \"\")";
        return false;
    }
    // A sign is sent to ParseNumber although that accepts none, so "-1" is reported as a bad index
    // instead of being looked up as a name. "0x10" becomes index 16, while "3abc" is refused.
    if (IsDecimalDigit(text[0]) || text[0] == L'-' || text[0] == L'+') {
        ULONG index = 0;
        if (!ParseNumber(text, index)) {
            error = L"--set-topology: ADAPTER " + Quoted(text) +
                    L" is not a device index (decimal or 0x-hex, 0 to 4294967295); for an adapter name that"
                    L" looks like a number write --adapter-name NAME";
            return false;
        }
        // Only deviceIndex is set here and name stays empty. ResolveTopologyAdapter tests
        // deviceIndex first, so the two are never mixed.
        adapter.deviceIndex = index;
        return true;
    }
    adapter.name = text;
    return true;
}

// On entry i stands on --set-topology and on success on the ID list, so the ++i of the loop in
// ParseProbeOptions moves to the next option. With the arguments --set-topology 0 1 3,4 --commit,
// i goes from 0 to 1 for the adapter, 2 for the source and 3 for the list, and the loop goes on at
// 4.
bool ParseSetTopology(const std::vector<std::wstring>& args, size_t& i, TopologyChange& change, std::wstring& error) {
    const wchar_t* needs = L"--set-topology needs ADAPTER SOURCE ID,ID,...";
    if (++i >= args.size()) {
        error = needs;
        return false;
    }
    if (!ParseAdapter(args, i, change.adapter, error)) return false;
    // Two more arguments must follow the adapter, whichever form it had. They are taken by
    // position, so an option written too early, such as --json in the place of SOURCE, is refused
    // as a bad number and not read as an option.
    if (i + 2 >= args.size()) {
        error = needs;
        return false;
    }
    const std::wstring& source = args[++i];
    if (!ParseNumber(source, change.sourceId)) {
        error = L"--set-topology: SOURCE " + Quoted(source) + L" is not a number (decimal or 0x-hex, 0 to 4294967295)";
        return false;
    }
    const std::wstring& targets = args[++i];
    if (!ParseIdList(targets, change.targetIds)) {
        error = L"--set-topology: ID list " + Quoted(targets) +
                L" is not a list of numbers like 1,2,3 (each decimal or 0x-hex, 0 to 4294967295)";
        return false;
    }
    return true;
}

// The result is always false, so that ParseProbeOptions can set the reason and stop in one return
// statement.
bool RepeatedAction(const std::wstring& option, std::wstring& error) {
    error = option + L" is given twice: each action runs at most once per run";
    return false;
}
}  // namespace

// The value is written only on success; after false the caller's variable is as it was. No sign or
// blank gets through, because each character after the prefix must be a digit of the chosen base.
bool ParseNumber(const std::wstring& text, ULONG& value) {
    bool hex = HasHexPrefix(text);
    size_t first = hex ? 2 : 0;
    // This refuses both empty text and a bare "0x", where the loop below would run zero times and
    // yield 0.
    if (text.size() == first) return false;
    unsigned long long parsed = 0;
    for (size_t i = first; i < text.size(); ++i) {
        int digit = hex ? HexDigitValue(text[i]) : (IsDecimalDigit(text[i]) ? text[i] - L'0' : -1);
        if (digit < 0) return false;
        parsed = parsed * (hex ? 16 : 10) + static_cast<unsigned>(digit);
        // Testing after each digit keeps parsed within 32 bits before the next multiplication, so
        // the 64-bit sum cannot wrap however long the text is. For "4294967296" the first nine
        // digits give 429496729, and the tenth makes 4294967296, one above the limit. Leading
        // zeros leave parsed at 0 and do no harm.
        if (parsed > 0xFFFFFFFFull) return false;
    }
    value = static_cast<ULONG>(parsed);
    return true;
}

// Parsing does not stop at --help or --version, so a malformed argument after them still makes the
// command line fail. On false, options keeps what was read before the fault, and the caller should
// use only error.
bool ParseProbeOptions(const std::vector<std::wstring>& args, ProbeOptions& options, std::wstring& error) {
    error.clear();
    for (size_t i = 0; i < args.size(); ++i) {
        const std::wstring& arg = args[i];
        if (arg == L"--help" || arg == L"-h" || arg == L"/?") {
            options.help = true;
        } else if (arg == L"--version") {
            options.version = true;
        } else if (arg == L"--json") {
            options.json = true;
        } else if (arg == L"--commit") {
            // Actions that change state are refused when repeated, whereas --help, --version and
            // --json merely set the same flag again.
            if (options.commit) return RepeatedAction(arg, error);
            options.commit = true;
        } else if (arg == L"--set-topology") {
            if (options.setTopology) return RepeatedAction(arg, error);
            TopologyChange change;
            // The request is read into a local first, so options.setTopology is filled only by a
            // complete one. The call also moves i past the arguments it used.
            if (!ParseSetTopology(args, i, change, error)) return false;
            options.setTopology = std::move(change);
        } else {
            error = L"unknown argument " + Quoted(arg);
            return false;
        }
    }
    return true;
}

// The version macro must expand to a string literal, because it is joined to the text before it at
// compile time.
std::wstring ProbeVersionLine() {
    return L"viewhelper-probe " KELTMPXX_VERSION_DOTTED;
}

// The text is a literal, so the pointer stays valid for the whole run. It restates the number
// range of ParseNumber, the adapter rules of ParseAdapter and the exit status constants, so a
// change to one of those needs a change here.
const wchar_t* ProbeUsage() {
    return L"usage: viewhelper-probe [--json] [--set-topology ADAPTER SOURCE ID,ID,...] [--commit]\n"
           L"       viewhelper-probe -h | --help | /?\n"
           L"       viewhelper-probe --version\n"
           L"\n"
           L"Acts as a host of the CloneViewHelper class {5D1C7A20-3E84-4B6F-9A12-C47E0B93D6F1}\n"
           L"(keltmpxx.dll): creates it through COM, asking for IViewHelper, and shows what\n"
           L"it answers on this machine.\n"
           L"\n"
           L"For every display device the system reports it prints the index, the GDI\n"
           L"device name, DeviceID and DeviceKey, the vendor row the proxy routes the\n"
           L"device to and that vendor's helper library. Then, through the proxy, for each\n"
           L"adapter (adapter name = DeviceKey):\n"
           L"  GetConnectedIDs with flags 0 and with flags 1: first the count (ID list\n"
           L"    pointer null), then the IDs;\n"
           L"  GetActiveTopology for source 0: first the count, then the target IDs;\n"
           L"and once, GetProceedOnNewConfiguration. Each answer shows the HRESULT in hex,\n"
           L"its symbolic name where known, and the system's message text. Last comes a\n"
           L"diagnosis, read from the registry and the files only (no library is loaded\n"
           L"for it): the class's registration (InprocServer32 file, its version against\n"
           L"the probe's, threading model, TreatAs, per-user and machine-wide keys), the\n"
           L"ProgIDs, the type library's registration and files, and for each vendor row\n"
           L"whether its library is in the system directory, whether it has the exports\n"
           L"a helper library needs and whether its class is registered to it. The\n"
           L"diagnosis ends in findings, each with a stable id, a severity (error: a host\n"
           L"will hit it; warning: works today but is not as installed), the evidence\n"
           L"and the fix; a failed call names the finding that explains it. The last line\n"
           L"gives the verdict.\n"
           L"\n"
           L"By default nothing is changed. Only these options change state, each at most\n"
           L"once per run (given twice, the command line is malformed):\n"
           L"  --set-topology ADAPTER SOURCE ID,ID,...\n"
           L"        calls SetActiveTopology for SOURCE with the listed target IDs (an\n"
           L"        empty list \"\" sets none), and shows GetActiveTopology for SOURCE\n"
           L"        before and after. ADAPTER is a device index (0 = the first display\n"
           L"        device) when it begins with a digit, + or -, and otherwise an adapter\n"
           L"        name (DeviceKey) given in full, passed to the proxy exactly as typed.\n"
           L"        In ADAPTER's place, --adapter-name NAME passes NAME as the adapter\n"
           L"        name whatever it looks like. A name that matches no device is\n"
           L"        explained, with the DeviceKeys most likely meant: the same key in\n"
           L"        other letter case, the key of the device whose GDI name was given,\n"
           L"        and keys one or two characters away (a blank before or after\n"
           L"        included), the closest first.\n"
           L"  --commit\n"
           L"        calls Commit (after --set-topology, if both are given).\n"
           L"Numbers are decimal or 0x-hex, from 0 to 4294967295; leading zeros do not\n"
           L"make a number octal. A sign, any other character or a larger value makes the\n"
           L"command line malformed.\n"
           L"\n"
           L"Other options:\n"
           L"  --json          prints the same as one JSON document on standard output\n"
           L"  -h, --help, /?  prints this text\n"
           L"  --version       prints the version of the probe\n"
           L"\n"
           L"Exit status:\n"
           L"  0  healthy: every call succeeded (S_FALSE counts as success) and no\n"
           L"     finding is an error\n"
           L"  1  at least one call failed, or the class could not be created\n"
           L"  2  the class is not registered (register it with: regsvr32 keltmpxx.dll)\n"
           L"  3  the command line is malformed\n"
           L"  4  every call succeeded, but the installation has an error finding\n";
}
