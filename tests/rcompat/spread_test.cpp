// The spread test shared by the methods: constant, overflowing or usable.
#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "core/error.hpp"
#include "rcompat/rinterface.hpp"
#include "rcompat/spread.hpp"

#include "support/errors.hpp"

namespace {

using velmor::r::Spread;

// Missing values are left out before classifying, so {NA, NA} varies just as an empty vector does.
// A single value counts as varying even when infinite, while two infinite values overflow.
TEST(Spread, Kinds) {
  const double inf = std::numeric_limits<double>::infinity();
  const double max = std::numeric_limits<double>::max();
  // Each case carries a label, which is printed when its expectation fails.
  const struct {
    const char* what;
    std::vector<double> x;
    Spread want;
  } cases[] = {
      {"varies", {1, 2, 3}, Spread::kVaries},
      {"constant", {5, 5, 5}, Spread::kConstant},
      {"constant with NA", {5, R_NaReal, 5}, Spread::kConstant},
      {"one value", {5}, Spread::kVaries},
      {"none", {}, Spread::kVaries},
      // (1e308 - (-1e308))² is far above the largest double.
      {"squares overflow", {1e308, -1e308, 1e308}, Spread::kOverflows},
      {"near the largest double", {5e307, 1.4e308, 9e307}, Spread::kOverflows},
      {"large but squarable", {1e150, -1e150, 3e150}, Spread::kVaries},
      {"infinite", {1, inf, 2}, Spread::kOverflows},
      {"opposite near-largest", {1.7e308, -1.7e308}, Spread::kOverflows},
      // The double sum of r::sd overflows (R on x86, summing in long double: 0).
      {"largest twice", {max, max}, Spread::kOverflows},
      {"largest and its negative", {max, -max}, Spread::kOverflows},
      // r::sd sums the squares in doubles: 2e308 (R on x86: 1e154).
      {"squares sum past the largest", {1e154, -1e154, 0}, Spread::kOverflows},
      {"one infinite value", {inf}, Spread::kVaries},
      {"two infinite values", {inf, inf}, Spread::kOverflows},
      {"missing values left out", {R_NaReal, 1, R_NaReal, 2}, Spread::kVaries},
      {"missing beside overflow", {R_NaReal, 1.7e308, -1.7e308}, Spread::kOverflows},
      {"signed zeros", {-0.0, 0.0}, Spread::kConstant},
      {"two close values", {3, 3.5}, Spread::kVaries},
      {"only missing", {R_NaReal, R_NaReal}, Spread::kVaries},
  };
  for (const auto& c : cases) EXPECT_EQ(velmor::r::spread_of(c.x), c.want) << c.what;
}

// The SpreadTexts fields are the English and Chinese verb for the overflow message, then the
// English and Chinese tail for the constant message. {2, 2} gives the constant text and {1e308,
// -1e308} the overflow text.
TEST(Spread, TextsNameTheVariable) {
  const velmor::r::SpreadTexts texts{"standardise", "标准化", "its geocomplexity is undefined", "地理复杂性无定义"};
  EXPECT_VELMOR_ERROR(velmor::r::require_spread(std::vector<double>{2, 2}, "c", texts), 2,
                      "Variable 'c' is constant; its geocomplexity is undefined.", "变量“c”为常数,地理复杂性无定义。");
  EXPECT_VELMOR_ERROR(
      velmor::r::require_spread(std::vector<double>{1e308, -1e308}, "big", texts), 2,
      "Variable 'big' has values too large to standardise (its standard deviation overflows); rescale it, e.g. "
      "divide by a power of ten.",
      "变量“big”的数值过大,无法标准化(标准差溢出);请先缩放,例如除以 10 的幂。");
  EXPECT_NO_THROW(velmor::r::require_spread(std::vector<double>{1, 2}, "ok", texts));
  // The overflow message takes only the verb pair from the texts; the constant tails stay empty
  // here. The reason given in the call takes the place of "its standard deviation overflows"
  // inside the brackets.
  EXPECT_VELMOR_ERROR(
      velmor::r::throw_overflowing_variable("y", {"model", "建模", "", ""},
                                            "the sums of squares of its forests overflow", "随机森林的平方和溢出"),
      2,
      "Variable 'y' has values too large to model (the sums of squares of its forests overflow); rescale it, "
      "e.g. divide by a power of ten.",
      "变量“y”的数值过大,无法建模(随机森林的平方和溢出);请先缩放,例如除以 10 的幂。");
}

// The first infinite value by its 1-based table row; the table is named
// when it is not the method's main one.
TEST(Spread, InfiniteValuesAreNamedByRow) {
  const double inf = std::numeric_limits<double>::infinity();
  // Each value's position maps to a 0-based table row, and the message adds 1. In "first of two",
  // -inf sits at position 2, which is row 3 and reads "row 4". The later inf is not reported
  // because the first infinite value wins.
  const std::vector<std::size_t> rows = {0, 2, 3, 6, 9};
  const struct {
    const char* what;
    std::vector<double> values;
    // An empty table name means the method's main table, which the message leaves unnamed; any
    // other name is quoted as "of 'grid'".
    const char* table;
    const char* en;
    const char* zh;
  } cases[] = {
      {"finite and missing", {1, R_NaReal, 3, 4, 5}, "", nullptr, nullptr},
      {"first of two", {1, 2, -inf, 4, inf}, "", "Variable 'v' has an infinite value (row 4).",
       "变量“v”含无穷值(第 4 行)。"},
      {"last", {1, 2, 3, 4, inf}, "", "Variable 'v' has an infinite value (row 10).", "变量“v”含无穷值(第 10 行)。"},
      {"in another table", {inf, 2, 3, 4, 5}, "grid", "Variable 'v' of 'grid' has an infinite value (row 1).",
       "“grid”的变量“v”含无穷值(第 1 行)。"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A null English text marks a case that must pass; missing values are not infinite, so they do
    // not fail.
    if (c.en == nullptr) {
      EXPECT_NO_THROW(velmor::r::require_finite(c.values, rows, "v", c.table));
    } else {
      EXPECT_VELMOR_ERROR(velmor::r::require_finite(c.values, rows, "v", c.table), 2, c.en, c.zh);
    }
  }
}

// The bound uses n, the count of non-missing values, and M, their largest magnitude. For {4e153,
// -4e153}, n·M = 8e153, which is past 6.70e153, so it overflows. For {3e153, NA}, n = 1 and n·M =
// 3e153, which passes. For {1e150, 1, 2, 3}, n·M = 4e150, which also passes.
TEST(Spread, SumsOfSquaresBound) {
  // 4·(n·M)² against the largest double, about 1.798e308: n·M must stay below
  // about 6.70e153 (4·(6e153)² = 1.44e308, 4·(6.8e153)² = 1.85e308).
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    std::vector<double> values;
    bool overflows;
  } cases[] = {
      {{6e153}, false},  {{7e153}, true}, {{4e153, -4e153}, true},  {{3e153, R_NaReal}, false},
      {{1, inf}, true},  {{}, false},     {{-6.8e153}, true},       {{1e150, 1, 2, 3}, false},
  };
  // The label reads values[0] only when the vector is non-empty, so the empty case prints 0.
  for (const auto& c : cases)
    EXPECT_EQ(velmor::r::sum_squares_overflow(c.values), c.overflows) << (c.values.empty() ? 0.0 : c.values[0]);
}

TEST(Spread, FiniteValuesKeepOrder) {
  const double inf = std::numeric_limits<double>::infinity();
  // Infinities of either sign and missing values are dropped, and the survivors keep their input
  // order.
  EXPECT_EQ(velmor::r::finite_values(std::vector<double>{3, inf, R_NaReal, -1, -inf, 0}), (std::vector<double>{3, -1, 0}));
}

}  // namespace
