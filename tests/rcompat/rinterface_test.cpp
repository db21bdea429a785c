#include "rcompat/rinterface.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>

#include "core/error.hpp"
#include "oracle.hpp"
#include "support/errors.hpp"
#include "support/numbers.hpp"

namespace {

using velmor::testing::kInf;
using velmor::testing::kNaN;

using rcompat_test::bits;

TEST(RSpecialValues, BitPatterns) {
  EXPECT_EQ(bits(R_NaReal), 0x7FF00000000007A2ULL);
  EXPECT_EQ(bits(R_NaN), 0x7FF8000000000000ULL);
  EXPECT_EQ(R_PosInf, kInf);
  EXPECT_EQ(R_NegInf, -kInf);
  EXPECT_EQ(R_NaInt, velmor::na_integer);
  EXPECT_EQ(bits(R_NaReal), bits(velmor_na_real()));
}

TEST(RSpecialValues, NaIsToldFromNaNAfterArithmetic) {
  EXPECT_EQ(R_IsNA(R_NaReal), 1);
  EXPECT_EQ(R_IsNaN(R_NaReal), 0);
  EXPECT_EQ(R_IsNA(R_NaN), 0);
  EXPECT_EQ(R_IsNaN(R_NaN), 1);
  // Arithmetic quiets the NaN but keeps its payload, so the low word stays 1954.
  volatile double one = 1.0;
  const double sum = R_NaReal + one;
  const double product = R_NaReal * 3.0;
  EXPECT_EQ(R_IsNA(sum), 1);
  EXPECT_EQ(R_IsNA(product), 1);
  EXPECT_EQ(R_IsNaN(sum), 0);
  for (double x : {0.0, -1.0, kInf, -kInf}) {
    EXPECT_EQ(R_IsNA(x), 0) << x;
    EXPECT_EQ(R_IsNaN(x), 0) << x;
  }
}

TEST(RSpecialValues, FiniteAndIsNan) {
  struct Case { double x; int finite; int isnan; };
  const Case cases[] = {
      {kNaN, 0, 1}, {R_NaReal, 0, 1}, {kInf, 0, 0}, {-kInf, 0, 0},
      {std::numeric_limits<double>::max(), 1, 0}, {-0.0, 1, 0}, {5e-324, 1, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(R_finite(c.x), c.finite) << c.x;
    EXPECT_EQ(R_isnancpp(c.x), c.isnan) << c.x;
  }
}

// Compares doubles bit for bit, except that any NaN equals any NaN.
void expect_same(double got, double want, const std::string& what) {
  if (std::isnan(want)) {
    EXPECT_TRUE(std::isnan(got)) << what << " gave " << got;
  } else {
    EXPECT_EQ(bits(got), bits(want)) << what << " gave " << got << " want " << want;
  }
}

TEST(RPow, RulesTable) {
  struct Case { double x, y, want; };
  const Case cases[] = {
      {kNaN, 2, kNaN},          // rule 1 before anything else
      {-kInf, 2, kInf},         // rule 1 with an infinity
      {1, kNaN, 1},             // rule 2
      {kNaN, 0, 1},             // rule 2
      {0, -1, kInf},            // rule 3
      {-0.0, 3, 0},             // rule 3 gives +0, not -0
      {0, kNaN, kNaN},          // rule 3, y passed through
      {2, 3, 8},                // rule 4
      {-3, 3, -27},             // rule 4
      {-11, 4, 14641},          // rule 4 at its boundary
      {12, 3, std::pow(12.0, 3.0)},  // rule 5
      {2, 0.5, std::sqrt(2.0)},  // rule 5
      {kNaN, 3, kNaN},          // rule 6
      {3, kNaN, kNaN},          // rule 6
      {kInf, -1, 0},            // rule 7
      {kInf, 0.5, kInf},        // rule 7
      {-kInf, 3, -kInf},        // rule 8
      {-kInf, 4, kInf},         // rule 8
      {-kInf, -3, 0},           // rule 8
      {-kInf, 0.5, kNaN},       // rule 10
      {-kInf, kInf, kNaN},      // rule 10
      {0.5, kInf, 0},           // rule 9
      {2, kInf, kInf},          // rule 9
      {2, -kInf, 0},            // rule 9
      {0.5, -kInf, kInf},       // rule 9
      {1.5, -kInf, 0},          // rule 9
      {-2, kInf, kNaN},         // rule 10
      {-8, 1.0 / 3.0, kNaN},    // rule 5: pow of a negative base and fraction
  };
  for (const auto& c : cases) {
    char what[64];
    std::snprintf(what, sizeof what, "R_pow(%g, %g)", c.x, c.y);
    expect_same(R_pow(c.x, c.y), c.want, what);
  }
  // Rule 3 gives +0 for a negative zero base.
  EXPECT_FALSE(std::signbit(R_pow(-0.0, 3)));
}

// R's own rules (all but the small-base products) against R's ^ operator.
TEST(RPow, EqualsRsPowerOperator) {
  const auto rows = rcompat_test::read_csv("rpow.csv");
  ASSERT_GE(rows.size(), 20u);
  for (const auto& r : rows) {
    const double x = rcompat_test::num(r[0]), y = rcompat_test::num(r[1]);
    const double want = rcompat_test::num(r[2]);
    const double got = R_pow(x, y);
    EXPECT_TRUE(std::isnan(want) ? std::isnan(got) : bits(got) == bits(want))
        << "R_pow(" << r[0] << ", " << r[1] << ") = " << got << ", R: " << r[2];
  }
}

TEST(RPow, SmallCubesAreRepeatedProducts) {
  // For these bases the product x*(x*x) and pow differ in the last bit; the
  // products decide, rounded after each multiplication.
  const double xs[] = {1.1, -2.7, 3.3, 10.9, 0.1, -0.7, 7.77};
  for (double x : xs) {
    const volatile double xv = x;
    const double x2 = xv * xv;
    const double cube = xv * x2;
    const double fourth = xv * (xv * x2);
    EXPECT_EQ(bits(R_pow(x, 3)), bits(cube)) << x;
    EXPECT_EQ(bits(R_pow(x, 4)), bits(fourth)) << x;
  }
  // Above 11 the C library's pow is used.
  EXPECT_EQ(bits(R_pow(11.5, 3)), bits(std::pow(11.5, 3.0)));
}

TEST(RPowDi, RulesTable) {
  struct Case { double x; int n; double want; };
  const Case cases[] = {
      {2, -2, 0.25}, {kNaN, 0, kNaN}, {3, 0, 1}, {kInf, -1, 0}, {-kInf, 3, -kInf},
      {-kInf, 2, kInf}, {2, 10, 1024}, {-2, 3, -8}, {0.5, -3, 8}, {0, -1, kInf},
      {2, 1023, std::ldexp(1.0, 1023)}, {2, 1024, kInf},
      // 2^1074 overflows before the reciprocal is taken, so the result is 0, not 2^-1074.
      {2, -1074, 0},
  };
  for (const auto& c : cases) {
    char what[64];
    std::snprintf(what, sizeof what, "R_pow_di(%g, %d)", c.x, c.n);
    expect_same(R_pow_di(c.x, c.n), c.want, what);
  }
  EXPECT_EQ(R_IsNA(R_pow_di(2.0, velmor::na_integer)), 1);
  // Repeated squaring, not pow: 1.1^5 is x^4 * x with x^4 = (x*x)*(x*x).
  const volatile double x = 1.1;
  const double x2 = x * x;
  const double x4 = x2 * x2;
  EXPECT_EQ(bits(R_pow_di(1.1, 5)), bits(x4 * x));
  EXPECT_EQ(bits(R_pow_di(1.1, -5)), bits(1.0 / (x4 * x)));
}

TEST(RError, ThrowsComputationErrorWithBothPrefixes) {
  EXPECT_VELMOR_ERROR(Rf_error("value %d out of range in '%s'", 7, "qbeta"), velmor::VELMOR_E_COMPUTATION,
                      "R math library: value 7 out of range in 'qbeta'", "R 数学库错误：value 7 out of range in 'qbeta'");
}

TEST(RError, LongMessageIsCutTo511Bytes) {
  const std::string long_text(600, 'x');
  EXPECT_VELMOR_ERROR(Rf_error("%s!", long_text.c_str()), velmor::VELMOR_E_COMPUTATION,
                      "R math library: " + std::string(511, 'x'), "R 数学库错误：" + std::string(511, 'x'));
}

TEST(RInterface, WarningsPrintoutsAndChecksAreSilent) {
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  Rf_warning("a warning %s", "text");
  Rprintf("printed %d", 1);
  REprintf("printed %d", 2);
  R_CheckUserInterrupt();
  R_CheckStack();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(RInterface, CheckedCallocRaisesZeroSizes) {
  void* p = R_chk_calloc(0, 8);
  ASSERT_NE(p, nullptr);
  static_cast<char*>(p)[0] = 1;  // one usable byte at least
  R_chk_free(p);
  auto* q = static_cast<double*>(R_chk_calloc(16, sizeof(double)));
  ASSERT_NE(q, nullptr);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(q[i], 0.0);
  R_chk_free(q);
}

TEST(RInterface, CheckedCallocFailureIsComputationError) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer aborts on an oversized calloc instead of returning null";
#endif
  // Too large for any allocator; calloc refuses without touching memory.
  EXPECT_VELMOR_ERROR(R_chk_free(R_chk_calloc(std::size_t{1} << 62, 16)), velmor::VELMOR_E_COMPUTATION,
                      "R math library: cannot allocate memory", "R 数学库错误：cannot allocate memory");
}

}  // namespace
