// HRESULTs in test failures as a person reads them: the symbolic name beside
// the hex, "E_POINTER (0x80004003)", where GoogleTest alone would print a
// signed decimal. EXPECT_HRESULT_EQ(actual, expected) in place of EXPECT_EQ,
// EXPECT_HRESULT_NE in place of EXPECT_NE.
#pragma once
#include <windows.h>
#include <gtest/gtest.h>

#include <string>

// "E_POINTER (0x80004003)"; "HRESULT_FROM_WIN32(1234) (0x800704D2)" for a Win32
// code without a name here; the hex alone for any other.
std::string DescribeHResult(HRESULT hr);

// The predicate-formatters behind the macros below.
testing::AssertionResult HResultsEqual(const char* actualText, const char* expectedText, HRESULT actual,
                                       HRESULT expected);
testing::AssertionResult HResultsDiffer(const char* actualText, const char* unexpectedText, HRESULT actual,
                                        HRESULT unexpected);

#define EXPECT_HRESULT_EQ(actual, expected) EXPECT_PRED_FORMAT2(HResultsEqual, actual, expected)
#define ASSERT_HRESULT_EQ(actual, expected) ASSERT_PRED_FORMAT2(HResultsEqual, actual, expected)
#define EXPECT_HRESULT_NE(actual, unexpected) EXPECT_PRED_FORMAT2(HResultsDiffer, actual, unexpected)
#define ASSERT_HRESULT_NE(actual, unexpected) ASSERT_PRED_FORMAT2(HResultsDiffer, actual, unexpected)
