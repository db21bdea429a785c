// The spread checks shared by the methods that standardise or model a
// variable: which values fail, that missing values are left out, and the
// texts with the variable's name.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "rcompat/spread_check.hpp"

namespace spread_check_tests {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kMax = std::numeric_limits<double>::max();

// The English text of the failure, or "" when `f` passes.
std::string failure_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const velmor::Error& e) {
    EXPECT_EQ(e.status(), 2);
    return e.en();
  }
  return "";
}

TEST(SpreadCheck, StandardDeviationThatOverflows) {
  const std::string too_large =
      "Variable 'v' has values too large to standardise (its standard deviation overflows); rescale it, e.g. divide "
      "by a power of ten.";
  struct Case {
    std::vector<double> values;
    bool fails;
  } cases[] = {
      {{1.7e308, -1.7e308}, true},   // R: sd(c(1.7e308, -1.7e308)) is Inf
      {{kMax, kMax}, true},          // the double sum of r::sd overflows (R on x86: 0)
      {{1e154, -1e154, 0}, true},    // r::sd sums the squares in doubles: 2e308 (R on x86: 1e154)
      {{1, kInf}, true},             // an infinite value
      {{kInf}, true},
      {{5}, false},
      {{}, false},
      {{kNaN, 1, kNaN, 2}, false},   // missing values left out
      {{kNaN, 1.7e308, -1.7e308}, true},
  };
  for (const Case& c : cases) {
    const std::string got =
        failure_of([&] { velmor::r::check_sd_finite(c.values, "v", "standardise", "标准化"); });
    EXPECT_EQ(got, c.fails ? too_large : "") << c.values.size();
  }
}

TEST(SpreadCheck, ConstantValues) {
  const std::string constant = "Variable 'v' is constant; its geocomplexity is undefined.";
  struct Case {
    std::vector<double> values;
    bool fails;
  } cases[] = {
      {{3, 3, 3}, true}, {{3}, true},           {{kNaN, 3, kNaN, 3}, true}, {{-0.0, 0.0}, true},
      {{3, 3.5}, false}, {{}, false},           {{kNaN, kNaN}, false},      {{kInf, kInf}, true},
      {{kMax, -kMax}, false},
  };
  for (const Case& c : cases) {
    const std::string got = failure_of([&] {
      velmor::r::check_not_constant(c.values, "v", "its geocomplexity is undefined.", "地理复杂性无定义。");
    });
    EXPECT_EQ(got, c.fails ? constant : "") << c.values.size();
  }
  try {
    velmor::r::check_not_constant(std::vector<double>{1, 1}, "v", "its geocomplexity is undefined.",
                                  "地理复杂性无定义。");
    FAIL();
  } catch (const velmor::Error& e) {
    EXPECT_EQ(e.zh(), "变量“v”为常数,地理复杂性无定义。");
  }
}

TEST(SpreadCheck, SumsOfSquaresBound) {
  // 4·(n·M)² against the largest double, about 1.798e308: n·M must stay below
  // about 6.70e153 (4·(6e153)² = 1.44e308, 4·(6.8e153)² = 1.85e308).
  struct Case {
    std::vector<double> values;
    bool overflows;
  } cases[] = {
      {{6e153}, false},         {{7e153}, true},       {{4e153, -4e153}, true},  {{3e153, kNaN}, false},
      {{1, kInf}, true},        {{}, false},           {{-6.8e153}, true},       {{1e150, 1, 2, 3}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(velmor::r::sum_squares_overflow(c.values), c.overflows) << c.values[0];
}

}  // namespace spread_check_tests
