// The display system reports 8-bit text: the DeviceKey that callers name an
// adapter by and the GDI name the driver is reached through are widened in
// the ANSI code page, by characters, so a UTF-16 caller's spelling of the
// same characters matches under every code page, double-byte ones too.
#include <windows.h>
#include <gtest/gtest.h>
#include <string>

#include "tests/support/CodePage.h"
#include "tests/proxy/ProxyHarness.h"

using Microsoft::WRL::ComPtr;

namespace {
struct DeviceTextCase {
    const char* name;
    UINT codePage;
    std::string text;      // as the enumeration reports it
    std::wstring spelled;  // the same characters in UTF-16
};

void PrintTo(const DeviceTextCase& c, std::ostream* out) {
    *out << c.name;
}

const DeviceTextCase kDeviceTextCases[] = {
    {"Cp1252_WesternLetters", 1252, "Caf\xe9", L"Caf\u00e9"},
    {"Cp1252_TheBytesOfADoubleByteCharacter", 1252, "\x95\x5c", L"\u2022\\"},
    // 0x95 0x5C and 0x83 0x5C end in the byte of a backslash.
    {"Cp932_TrailBytesOfABackslash", 932, "\x95\x5c\x83\x5c", L"\u8868\u30bd"},
    {"Cp932_HalfWidthKatakana", 932, "\xb1\xb2", L"\uff71\uff72"},
};

class DeviceTextTest : public ProxyTest, public testing::WithParamInterface<DeviceTextCase> {};

TEST_P(DeviceTextTest, IsReadInTheAnsiCodePage) {
    const DeviceTextCase& c = GetParam();
    if (!RunsUnderCodePage(c.codePage)) GTEST_SKIP() << "a case of code page " << c.codePage;
    const std::string keyPrefix = "\\Registry\\Machine\\Video\\";
    const std::string gdiPrefix = "\\\\.\\";
    FakeDisplaySystem::SetDevices({{gdiPrefix + c.text, MakerDevice.deviceId, keyPrefix + c.text}});
    ComPtr<IViewHelper> proxy = NewProxy();
    ASSERT_TRUE(proxy);

    std::wstring adapter = Widen(keyPrefix) + c.spelled;
    ULONG count = 0;
    EXPECT_HRESULT_EQ(proxy->GetConnectedIDs(adapter.data(), &count, nullptr, 0), S_OK);
    EXPECT_EQ(maker.CallCount(SampleMethod::GetConnectedIDs), 1);

    EXPECT_HRESULT_EQ(proxy->GetProceedOnNewConfiguration(), S_OK);
    EXPECT_EQ(FakeDisplaySystem::Record().openedName, Widen(gdiPrefix) + c.spelled);
}

INSTANTIATE_TEST_SUITE_P(CodePages, DeviceTextTest, testing::ValuesIn(kDeviceTextCases),
                         [](const testing::TestParamInfo<DeviceTextCase>& info) { return info.param.name; });
}  // namespace
