// HRESULTs in test failures as a person reads them: the symbolic name beside
// the hex, "E_POINTER (0x80004003)", where GoogleTest alone would print a
// signed decimal. EXPECT_HRESULT_EQ(actual, expected) in place of EXPECT_EQ.
#pragma once
#include <windows.h>
#include <gtest/gtest.h>

#include <string>

// "E_POINTER (0x80004003)"; "HRESULT_FROM_WIN32(1234) (0x800704D2)" for a Win32
// code without a name here; the hex alone for any other.
std::string DescribeHResult(HRESULT hr);

// The predicate-formatter behind the two macros below.
testing::AssertionResult HResultsEqual(const char* actualText, const char* expectedText, HRESULT actual,
                                       HRESULT expected);

#define EXPECT_HRESULT_EQ(actual, expected) EXPECT_PRED_FORMAT2(HResultsEqual, actual, expected)
#define ASSERT_HRESULT_EQ(actual, expected) ASSERT_PRED_FORMAT2(HResultsEqual, actual, expected)
