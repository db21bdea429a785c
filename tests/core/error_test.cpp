/*
 * Checks the C-facing status names, the bilingual velmor::Error raised by throw_error and
 * throw_cancelled, and the version and NA-real helpers. Each test catches the thrown Error and
 * inspects its status and both texts.
 */
#include "core/error.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

// Codes 0 through 10 each map to their own name. Code 10, and any value outside that range down to
// the smallest 32-bit int, gives the unknown name.
TEST(StatusName, NamesEveryCodeAndUnknownOutside) {
  struct Case { int code; const char* name; };
  const Case cases[] = {
      {0, "VELMOR_OK"}, {1, "VELMOR_E_INVALID_PARAMS"}, {2, "VELMOR_E_INVALID_INPUT"},
      {3, "VELMOR_E_UNKNOWN_METHOD"}, {4, "VELMOR_E_NOT_IMPLEMENTED"}, {5, "VELMOR_E_CANCELLED"},
      {6, "VELMOR_E_COMPUTATION"}, {7, "VELMOR_E_INTERNAL"}, {8, "VELMOR_E_WORKER_CRASHED"},
      {9, "VELMOR_E_WORKER"}, {10, "VELMOR_E_UNKNOWN"}, {-1, "VELMOR_E_UNKNOWN"},
      {-2147483647 - 1, "VELMOR_E_UNKNOWN"},
  };
  for (const auto& c : cases) EXPECT_STREQ(velmor_status_name(c.code), c.name) << c.code;
}

TEST(Error, WhatIsTheEnglishText) {
  try {
    velmor::throw_error(velmor::VELMOR_E_INVALID_INPUT, "Bad table.", "表格无效。");
    // FAIL() is reached only if throw_error returns, so reaching it means nothing was thrown.
    FAIL();
  } catch (const velmor::Error& e) {
    EXPECT_EQ(e.status(), 2);
    // what() carries the English text, so a handler that only knows std::exception still sees
    // English.
    EXPECT_STREQ(e.what(), "Bad table.");
    EXPECT_EQ(e.en(), "Bad table.");
    EXPECT_EQ(e.zh(), "表格无效。");
  }
}

TEST(Error, CancelledCarriesStatusFiveAndItsTexts) {
  try {
    velmor::throw_cancelled();
    FAIL();
  } catch (const velmor::Error& e) {
    EXPECT_EQ(e.status(), velmor::VELMOR_E_CANCELLED);
    EXPECT_STREQ(e.what(), "Cancelled by the user.");
    EXPECT_EQ(e.zh(), "已被用户取消。");
    // The cancellation is a Cancelled, derived from Error, so callers can catch it by either type.
    EXPECT_NE(dynamic_cast<const velmor::Cancelled*>(&e), nullptr);
  }
}

TEST(LibraryInfo, VersionsAndNaReal) {
  EXPECT_STREQ(velmor_version(), "0.1.0");
  EXPECT_EQ(velmor_api_version(), 1);
  const double na = velmor_na_real();
  EXPECT_TRUE(std::isnan(na));
  EXPECT_TRUE(velmor_is_na_real(na));
  // volatile stops 0/0 from being folded at compile time. The result is an ordinary runtime NaN,
  // which velmor_is_na_real must tell apart from the NA real even though both are NaN.
  volatile double zero = 0.0;
  EXPECT_FALSE(velmor_is_na_real(zero / zero));
  EXPECT_FALSE(velmor_is_na_real(1954.0));
}

}  // namespace
