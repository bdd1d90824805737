// The diagnosis the probe reads from the registry and the files, shown as
// they are.
#include "tests/probe/ProbeHarness.h"

#include <windows.h>
#include <gtest/gtest.h>

namespace {
// What support meets on a broken installation, each arranged for one probe
// run and put back afterwards.
enum class Breakage {
    // None is the control row: nothing is changed, so its expected values are the baseline from
    // which each broken row departs only where its fault reaches.
    None,
    ServerFileMissing,
    VendorLibraryMissing,
    VendorClassUnregistered
};

// One fault with the answers the probe must give. serverExists drives four expectations at once:
// the reported path, its exists flag, whether fileVersion is null, and whether the creation
// failed. intelLibraryExists is about the file in the system directory, intelServerExists about
// the file the class registration names; with the registration gone the latter is never compared.
struct DiagnosisCase {
    const char* label;
    Breakage breakage;
    int exitStatus;
    bool serverExists;
    bool intelLibraryExists;
    bool intelRegistered;
    bool intelServerExists;
};

const DiagnosisCase kDiagnosisCases[] = {
    {"AsInstalled", Breakage::None, ExitAllWell, true, true, true, true},
    {"ServerFileMissing", Breakage::ServerFileMissing, ExitCallFailed, false, true, true, true},
    // The proxy passes over a vendor helper it cannot create in the
    // whole-configuration calls, and Wine's adapter goes to row 0: every call
    // succeeds, and the findings make the installation broken.
    {"VendorLibraryMissing", Breakage::VendorLibraryMissing, ExitInstallationFault, true, false, true, false},
    {"VendorClassUnregistered", Breakage::VendorClassUnregistered, ExitInstallationFault, true, true, false, false},
};

// googletest finds this by argument-dependent lookup and prints the label instead of the struct's
// raw bytes.
void PrintTo(const DiagnosisCase& c, std::ostream* os) {
    *os << c.label;
}

const char* const kMovedServer = "C:\\moved-away\\keltmpxx.dll";

// ProbeTest is already a googletest fixture, so only the parameter interface is added;
// TestWithParam would bring in a second testing::Test base.
class ProbeDiagnosis : public ProbeTest, public testing::WithParamInterface<DiagnosisCase> {};

TEST_P(ProbeDiagnosis, ShowsTheRegistrationAndTheFilesAsTheyAre) {
    const DiagnosisCase& c = GetParam();
    // Both guards are declared outside the switch so that they live through the probe's run and
    // the checks; they go when the body returns, also through a failed ASSERT.
    std::optional<SavedRegistryTree> savedKey;
    std::optional<FileMovedAway> movedLibrary;
    switch (c.breakage) {
    case Breakage::None:
        break;
    case Breakage::ServerFileMissing:
        savedKey.emplace(HKEY_CLASSES_ROOT, kClassKey);
        // A null value name means the key's default value. ThreadingModel beside it is untouched,
        // which is why it is still expected below as "both".
        SetRegistryText(HKEY_CLASSES_ROOT, kClassKey + "\\InprocServer32", nullptr, kMovedServer);
        break;
    case Breakage::VendorLibraryMissing:
        movedLibrary.emplace(intelLibrary->Path());
        break;
    case Breakage::VendorClassUnregistered:
        savedKey.emplace(HKEY_CLASSES_ROOT, kIntelClassKey);
        DeleteRegistryTree(HKEY_CLASSES_ROOT, kIntelClassKey);
        break;
    }
    // Taken after the fault is in place, so that the later comparison covers the probe's run and
    // not the arrangement.
    std::string before = DumpRegistryTree(HKEY_CLASSES_ROOT, "CLSID");

    ProcessResult probe = Probe({"--json"});
    ASSERT_TRUE(probe.started);
    EXPECT_EQ(probe.exitCode, static_cast<DWORD>(c.exitStatus)) << probe.out << probe.err;
    EXPECT_EQ(DumpRegistryTree(HKEY_CLASSES_ROOT, "CLSID"), before) << "the diagnosis only reads";
    Json doc = ParseOrFail(probe.out);
    Json& diagnosis = doc["diagnosis"];

    Json& proxy = diagnosis["class"];
    EXPECT_EQ(Text(proxy["clsid"]), GuidText(CLSID_ViewHelper));
    EXPECT_TRUE(Bool(proxy["registered"]));
    std::string serverPath = c.serverExists ? BinaryPath("keltmpxx.dll") : kMovedServer;
    EXPECT_EQ(Text(proxy["server"]["path"]), serverPath);
    EXPECT_EQ(Bool(proxy["server"]["exists"]), c.serverExists);
    EXPECT_EQ(Text(proxy["server"]["fileVersion"]), c.serverExists ? KELTMPXX_VERSION_DOTTED : "");
    // The line above takes a null as empty text, so this one tells a null version from an empty
    // string.
    EXPECT_EQ(proxy["server"]["fileVersion"].is_null(), !c.serverExists);
    EXPECT_EQ(Text(proxy["threadingModel"]), "both");
    EXPECT_EQ(Bool(doc["create"]["failed"]), !c.serverExists);

    Json& library = diagnosis["typeLibrary"];
    EXPECT_EQ(Text(library["libid"]), GuidText(LIBID_KELDUVEXLib));
    EXPECT_TRUE(Bool(library["registered"]));
    EXPECT_EQ(Text(library["version"]), "1.0");
    // Even with the class pointed at the moved path, the type library keeps naming the build's
    // file, because the arrangement rewrites only the class key.
    EXPECT_EQ(Text(library["file"]["path"]), BinaryPath("keltmpxx.dll"));
    EXPECT_TRUE(Bool(library["file"]["exists"]));

    ASSERT_EQ(diagnosis["vendors"].size(), 2u);
    const struct {
        const char* library;
        const CLSID& clsid;
        bool libraryExists;
        bool registered;
        bool serverExists;
    } vendors[] = {{"keltmmxx.dll", CLSID_MakerViewHelper, true, true, true},
                   {"igfxtmm.dll", CLSID_IntelViewHelper, c.intelLibraryExists, c.intelRegistered,
                    c.intelServerExists}};
    for (size_t row = 0; row < 2; ++row) {
        SCOPED_TRACE(vendors[row].library);
        Json& vendor = diagnosis["vendors"][row];
        EXPECT_EQ(Number(vendor["row"]), row);
        EXPECT_EQ(Text(vendor["library"]), vendors[row].library);
        EXPECT_EQ(Text(vendor["systemLibrary"]["path"]), SystemDirectoryPath(vendors[row].library));
        EXPECT_EQ(Bool(vendor["systemLibrary"]["exists"]), vendors[row].libraryExists);
        EXPECT_TRUE(vendor["systemLibrary"]["fileVersion"].is_null()) << "the samples carry no version";
        Json& helper = vendor["class"];
        EXPECT_EQ(Text(helper["clsid"]), GuidText(vendors[row].clsid));
        EXPECT_EQ(Bool(helper["registered"]), vendors[row].registered);
        if (!vendors[row].registered) {
            EXPECT_TRUE(helper["server"].is_null());
            EXPECT_TRUE(helper["threadingModel"].is_null());
            // An unregistered class has a null server, so the checks on its path and file have
            // nothing to read.
            continue;
        }
        EXPECT_EQ(Text(helper["server"]["path"]), SystemDirectoryPath(vendors[row].library));
        EXPECT_EQ(Bool(helper["server"]["exists"]), vendors[row].serverExists);
        // Letter case counts here: the vendors' value is expected as "Both", the proxy's above as
        // "both".
        EXPECT_EQ(Text(helper["threadingModel"]), "Both");
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ProbeDiagnosis, testing::ValuesIn(kDiagnosisCases),
                         [](const testing::TestParamInfo<DiagnosisCase>& info) { return info.param.label; });

// The case of the issue that started the diagnosis: the creation fails, and
// the text says which file the registration names and that it is not there.
TEST_F(ProbeTest, TextNamesTheRegisteredServerThatIsMissing) {
    // Saved before the write, so that the guard holds the working registration.
    SavedRegistryTree classKey(HKEY_CLASSES_ROOT, kClassKey);
    SetRegistryText(HKEY_CLASSES_ROOT, kClassKey + "\\InprocServer32", nullptr, kMovedServer);
    ProcessResult probe = Probe({});
    EXPECT_EQ(probe.exitCode, static_cast<DWORD>(ExitCallFailed)) << probe.out << probe.err;
    ExpectLinesInOrder(Lines(probe.out), {"    class " + GuidText(CLSID_ViewHelper) + ": registered",
                                          std::string("      InprocServer32  ") + kMovedServer + " (file missing)",
                                          "      ThreadingModel  both",
                                          "Result: not healthy: 1 call failed (1 error finding, 0 warnings)"});
}
}  // namespace
