// The platform rules every part of the DLL leans on, against the real system
// calls: a Win32 error as an HRESULT, and the text conversions' cut at the
// buffer's capacity and their answer for what a code page cannot spell.
#include <windows.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <iterator>
#include <ostream>
#include <string>

#include "tests/support/HResultAssertions.h"
#include "platform/TextConversion.h"
#include "platform/Win32Error.h"

namespace {
struct Win32Case {
    const char* name;
    LONG code;
    HRESULT hr;
};

const Win32Case kWin32Cases[] = {
    {"Success", ERROR_SUCCESS, S_OK},
    {"NegativeIsAnHResultAlready", static_cast<LONG>(E_OUTOFMEMORY), E_OUTOFMEMORY},
    {"AccessDenied", ERROR_ACCESS_DENIED, static_cast<HRESULT>(0x80070005)},
    {"KeepsTheLow16Bits", 0x12345, static_cast<HRESULT>(0x80072345)},
};

void PrintTo(const Win32Case& c, std::ostream* os) {
    *os << c.name;
}

class Win32Rule : public testing::TestWithParam<Win32Case> {};

TEST_P(Win32Rule, GivesTheHResultOfTheCode) {
    EXPECT_HRESULT_EQ(HResultFromWin32(GetParam().code), GetParam().hr);
}

INSTANTIATE_TEST_SUITE_P(Codes, Win32Rule, testing::ValuesIn(kWin32Cases), testing::PrintToStringParamName());

TEST(LastErrorRule, AFailureWithoutAnErrorCodeIsEFailNeverSOk) {
    SetLastError(ERROR_SUCCESS);
    EXPECT_HRESULT_EQ(HResultFromLastError(), E_FAIL);
    SetLastError(ERROR_ACCESS_DENIED);
    EXPECT_HRESULT_EQ(HResultFromLastError(), static_cast<HRESULT>(0x80070005));
}

// The conversions of registration follow the calling thread's code page, so
// each case sets the thread's locale for its code page and puts it back after.
class ThreadLocale {
public:
    explicit ThreadLocale(LCID locale) : saved(GetThreadLocale()) { set = SetThreadLocale(locale) != FALSE; }
    ~ThreadLocale() { SetThreadLocale(saved); }
    ThreadLocale(const ThreadLocale&) = delete;
    ThreadLocale& operator=(const ThreadLocale&) = delete;

    bool Set() const { return set; }

private:
    LCID saved;
    bool set = false;
};

UINT ThreadCodePage() {
    CPINFOEXW info = {};
    return GetCPInfoExW(CP_THREAD_ACP, 0, &info) ? info.CodePage : 0;
}

constexpr LCID kEnglishUs = 0x0409;  // code page 1252
constexpr LCID kJapanese = 0x0411;   // code page 932
constexpr LCID kHindi = 0x0439;      // no ANSI code page of its own: UTF-8

// U+00E9 (é) and U+65E5 (日): 1252 has the first, 932 the second, UTF-8 both.
const WCHAR kAccentAndKanji[] = L"\u00E9\u65E5";
const WCHAR kAscii[] = L"abc";

struct NarrowCase {
    const char* name;
    LCID locale;
    UINT codePage;
    const WCHAR* text;
    size_t capacity;
    // NarrowThreadAcp: a look-alike, or else the default character, for what
    // the code page lacks.
    bool narrowed;
    const char* narrow;
    // NarrowThreadAcpExactly: refuses what the code page lacks, and says why.
    bool spelled;
    DWORD spellError;
};

const NarrowCase kNarrowCases[] = {
    {"Cp1252DefaultCharacter", kEnglishUs, 1252, kAccentAndKanji, 16, true, "\xE9?", false,
     ERROR_NO_UNICODE_TRANSLATION},
    {"Cp932BestFit", kJapanese, 932, kAccentAndKanji, 16, true, "e\x93\xFA", false, ERROR_NO_UNICODE_TRANSLATION},
    {"Utf8SpellsBoth", kHindi, CP_UTF8, kAccentAndKanji, 16, true, "\xC3\xA9\xE6\x97\xA5", true, 0},
    {"Cp1252FitsWithItsNul", kEnglishUs, 1252, kAscii, 4, true, "abc", true, 0},
    {"Cp1252CutBeforeItsNul", kEnglishUs, 1252, kAscii, 3, false, nullptr, false, ERROR_INSUFFICIENT_BUFFER},
    {"Cp932DoubleByteCut", kJapanese, 932, L"\u65E5", 2, false, nullptr, false, ERROR_INSUFFICIENT_BUFFER},
    {"Utf8ThreeBytesCut", kHindi, CP_UTF8, L"\u65E5", 3, false, nullptr, false, ERROR_INSUFFICIENT_BUFFER},
};

void PrintTo(const NarrowCase& c, std::ostream* os) {
    *os << c.name;
}

class NarrowConversion : public testing::TestWithParam<NarrowCase> {};

TEST_P(NarrowConversion, CutsAtCapacityAndFallsBackAsItsCodePageAllows) {
    const NarrowCase& c = GetParam();
    ThreadLocale locale(c.locale);
    ASSERT_TRUE(locale.Set());
    ASSERT_EQ(ThreadCodePage(), c.codePage);

    char narrow[16] = {};
    ASSERT_LE(c.capacity, sizeof narrow);
    EXPECT_EQ(NarrowThreadAcp(c.text, narrow, c.capacity), c.narrowed);
    if (c.narrowed) {
        EXPECT_STREQ(narrow, c.narrow);
        EXPECT_EQ(NarrowThreadAcpSize(c.text), std::strlen(c.narrow) + 1);
    }

    char spelled[16] = {};
    SetLastError(ERROR_SUCCESS);
    bool exactly = NarrowThreadAcpExactly(c.text, spelled, c.capacity);
    DWORD error = GetLastError();
    EXPECT_EQ(exactly, c.spelled);
    if (c.spelled) {
        EXPECT_STREQ(spelled, c.narrow);
    } else {
        EXPECT_EQ(error, c.spellError);
    }
}

INSTANTIATE_TEST_SUITE_P(CodePages, NarrowConversion, testing::ValuesIn(kNarrowCases),
                         testing::PrintToStringParamName());

TEST(NarrowConversion, AnUnpairedSurrogateHasNoExactSpellingInUtf8) {
    ThreadLocale locale(kHindi);
    ASSERT_TRUE(locale.Set());
    ASSERT_EQ(ThreadCodePage(), static_cast<UINT>(CP_UTF8));
    const WCHAR unpaired[] = {L'a', 0xD800, L'b', 0};
    char spelled[16] = {};
    EXPECT_FALSE(NarrowThreadAcpExactly(unpaired, spelled, sizeof spelled));
}

struct WidenCase {
    const char* name;
    LCID locale;
    const char* text;
    size_t capacity;
    bool widened;
    const WCHAR* wide;
};

const WidenCase kWidenCases[] = {
    {"Cp1252", kEnglishUs, "\xE9", 4, true, L"\u00E9"},
    {"Cp932DoubleByte", kJapanese, "\x93\xFA", 4, true, L"\u65E5"},
    {"Utf8", kHindi, "\xE6\x97\xA5", 4, true, L"\u65E5"},
    {"FitsWithItsNul", kEnglishUs, "abc", 4, true, L"abc"},
    {"CutBeforeItsNul", kEnglishUs, "abc", 3, false, nullptr},
};

void PrintTo(const WidenCase& c, std::ostream* os) {
    *os << c.name;
}

class WidenConversion : public testing::TestWithParam<WidenCase> {};

TEST_P(WidenConversion, WidensWholeOrNotAtAll) {
    const WidenCase& c = GetParam();
    ThreadLocale locale(c.locale);
    ASSERT_TRUE(locale.Set());
    WCHAR wide[8] = {};
    ASSERT_LE(c.capacity, sizeof wide / sizeof wide[0]);
    EXPECT_EQ(WidenThreadAcp(c.text, wide, c.capacity), c.widened);
    if (c.widened) {
        EXPECT_EQ(std::wstring(wide), std::wstring(c.wide));
    }
}

INSTANTIATE_TEST_SUITE_P(CodePages, WidenConversion, testing::ValuesIn(kWidenCases), testing::PrintToStringParamName());

// Device text: the capacity cuts it and the cut is still NUL-terminated; the
// source stops at its size or its NUL, whichever comes first.
struct DeviceTextCase {
    const char* name;
    const char* text;
    size_t textSize;
    size_t capacity;
    const WCHAR* wide;
};

const DeviceTextCase kDeviceTextCases[] = {
    {"Whole", "abcdef", 7, 16, L"abcdef"},
    {"CutAtCapacity", "abcdef", 7, 4, L"abc"},
    {"StopsAtTheSourceSize", "abcdef", 2, 16, L"ab"},
    {"StopsAtTheNul", "ab\0cd", 5, 16, L"ab"},
    {"EmptyWithRoomForTheNulOnly", "abc", 3, 1, L""},
};

void PrintTo(const DeviceTextCase& c, std::ostream* os) {
    *os << c.name;
}

class DeviceText : public testing::TestWithParam<DeviceTextCase> {};

TEST_P(DeviceText, IsCutAtCapacityAndAlwaysTerminated) {
    const DeviceTextCase& c = GetParam();
    WCHAR wide[16];
    std::fill(std::begin(wide), std::end(wide), L'#');
    size_t written = WidenAcp(c.text, c.textSize, wide, c.capacity);
    EXPECT_EQ(std::wstring(wide), std::wstring(c.wide));
    EXPECT_EQ(written, std::wcslen(c.wide));
}

INSTANTIATE_TEST_SUITE_P(Sizes, DeviceText, testing::ValuesIn(kDeviceTextCases), testing::PrintToStringParamName());
}  // namespace
