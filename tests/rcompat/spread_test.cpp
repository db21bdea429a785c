// The spread test shared by the methods: constant, overflowing or usable.
#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "core/error.hpp"
#include "rcompat/rinterface.hpp"
#include "rcompat/spread.hpp"

namespace {

using velmor::r::Spread;

TEST(Spread, Kinds) {
  const double inf = std::numeric_limits<double>::infinity();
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
  };
  for (const auto& c : cases) EXPECT_EQ(velmor::r::spread_of(c.x), c.want) << c.what;
}

TEST(Spread, TextsNameTheVariable) {
  const velmor::r::SpreadTexts texts{"standardise", "标准化", "its geocomplexity is undefined", "地理复杂性无定义"};
  try {
    velmor::r::require_spread(std::vector<double>{2, 2}, "c", texts);
    ADD_FAILURE() << "no error";
  } catch (const velmor::Error& e) {
    EXPECT_EQ(e.status(), 2);
    EXPECT_EQ(e.en(), "Variable 'c' is constant; its geocomplexity is undefined.");
    EXPECT_EQ(e.zh(), "变量“c”为常数,地理复杂性无定义。");
  }
  try {
    velmor::r::require_spread(std::vector<double>{1e308, -1e308}, "big", texts);
    ADD_FAILURE() << "no error";
  } catch (const velmor::Error& e) {
    EXPECT_EQ(e.status(), 2);
    EXPECT_EQ(e.en(),
              "Variable 'big' has values too large to standardise (its standard deviation overflows); rescale it, e.g. "
              "divide by a power of ten.");
    EXPECT_EQ(e.zh(), "变量“big”的数值过大,无法标准化(标准差溢出);请先缩放,例如除以 10 的幂。");
  }
  EXPECT_NO_THROW(velmor::r::require_spread(std::vector<double>{1, 2}, "ok", texts));
}

}  // namespace
