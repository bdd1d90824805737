// Every code a failed creation or call can bring has a name and a message for
// the report, even where the system's message tables have none.
#include <gtest/gtest.h>

#include "tools/viewhelper-probe/HResultText.h"

namespace {
TEST(HResultText, CodesOfAFailedCreationHaveANameAndAMessage) {
    const HRESULT codes[] = {
        E_ACCESSDENIED,
        E_NOINTERFACE,
        CO_E_DLLNOTFOUND,
        CO_E_ERRORINDLL,
        REGDB_E_CLASSNOTREG,
        CLASS_E_CLASSNOTAVAILABLE,
        CO_E_NOTINITIALIZED,
        REGDB_E_READREGDB,
        HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND),
        E_FAIL,
        E_INVALIDARG,
        HRESULT_FROM_WIN32(ERROR_BAD_EXE_FORMAT),
        TYPE_E_LIBNOTREGISTERED,
        HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND),
        // keltmpxx.dll's own: a nested call refused, a module path that the
        // code page cannot spell, one cut by its buffer.
        HRESULT_FROM_WIN32(ERROR_POSSIBLE_DEADLOCK),
        HRESULT_FROM_WIN32(ERROR_NO_UNICODE_TRANSLATION),
        HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER),
    };
    for (HRESULT hr : codes) {
        SCOPED_TRACE(testing::Message() << "0x" << std::hex << static_cast<unsigned long>(hr));
        EXPECT_NE(HResultName(hr), nullptr);
        EXPECT_FALSE(HResultMessage(hr).empty());
    }
}

// A code the probe has no name for still shows the system's message.
TEST(HResultText, AnUnnamedCodeHasNoNameButTheSystemsMessage) {
    HRESULT unnamed = HRESULT_FROM_WIN32(ERROR_INVALID_DATA);
    EXPECT_EQ(HResultName(unnamed), nullptr);
    EXPECT_FALSE(HResultMessage(unnamed).empty());
    EXPECT_EQ(HResultHex(unnamed), L"0x8007000D");
}
}  // namespace
