#include "rcompat/summary.hpp"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "oracle.hpp"
#include "support/errors.hpp"
#include "support/numbers.hpp"

namespace {

using rcompat_test::bits;
using rcompat_test::num;
using rcompat_test::nums;
using rcompat_test::same_r;
using velmor::r::ColumnList;
using velmor::r::CorUse;

using rcompat_test::NA;
using velmor::testing::kNaN;

std::vector<std::vector<double>> column_list(const std::string& text) {
  std::vector<std::vector<double>> cols;
  if (text.empty()) return cols;
  std::stringstream ss(text);
  std::string part;
  while (std::getline(ss, part, '|')) cols.push_back(nums(part));
  return cols;
}

ColumnList spans(const std::vector<std::vector<double>>& cols) {
  ColumnList out;
  for (const auto& c : cols) out.emplace_back(c);
  return out;
}

CorUse use_of(const std::string& name) {
  if (name == "all.obs") return CorUse::all_obs;
  if (name == "complete.obs") return CorUse::complete_obs;
  if (name == "pairwise.complete.obs") return CorUse::pairwise_complete_obs;
  if (name == "everything") return CorUse::everything;
  return CorUse::na_or_complete;
}

// Debian's x86 R accumulates in long double and never fuses, where these
// routines add in double and fuse as R on 64-bit Arm does, so finite values
// differ from the fixture in their last bits (about 150 of the entries; all
// lie within 1e-15 relative). They are compared within 1e-14 relative, far
// below what an error of order or formula gives in these data (1e-8 or
// worse). NA and NaN must match in kind, infinities exactly.
bool close_r(double got, double want) {
  if (std::isnan(want) || std::isnan(got) || std::isinf(want)) return same_r(got, want);
  return std::fabs(got - want) <= 1e-14 * std::max(1.0, std::fabs(want));
}

TEST(SummaryOracle, AgreesWithR) {
  const auto rows = rcompat_test::read_csv("summary.csv");
  ASSERT_GT(rows.size(), 150u);
  for (const auto& r : rows) {
    const std::string& id = r[0];
    const std::string& op = r[1];
    const bool na_rm = r[3] == "1";
    const auto x = column_list(r[4]);
    const auto y = column_list(r[5]);
    const std::vector<double> want = nums(r[6]);
    const std::vector<double> empty;
    const std::vector<double>& x0 = x.empty() ? empty : x[0];
    std::vector<double> got;
    if (op == "sum") got = {velmor::r::sum(x0, na_rm)};
    else if (op == "mean") got = {velmor::r::mean(x0, na_rm)};
    else if (op == "imean") {
      std::vector<std::int32_t> ints;
      for (double v : x0) ints.push_back(std::isnan(v) ? velmor::na_integer : static_cast<std::int32_t>(v));
      got = {velmor::r::mean(ints, na_rm)};
    } else if (op == "var") got = {velmor::r::var(x0, na_rm)};
    else if (op == "sd") got = {velmor::r::sd(x0, na_rm)};
    else if (op == "cov") got = {velmor::r::cov(x[0], y[0], use_of(r[2]))};
    else if (op == "cor") got = {velmor::r::cor(x[0], y[0], use_of(r[2]))};
    else if (op == "covm") got = velmor::r::cov_matrix(spans(x), use_of(r[2]));
    else if (op == "corm") got = velmor::r::cor_matrix(spans(x), use_of(r[2]));
    else if (op == "covxy") got = velmor::r::cov_matrix(spans(x), spans(y), use_of(r[2]));
    else if (op == "corxy") got = velmor::r::cor_matrix(spans(x), spans(y), use_of(r[2]));
    else FAIL() << "unknown op " << op;
    ASSERT_EQ(got.size(), want.size()) << id;
    // The integer mean is one rounding of an exact quotient: bit for bit.
    const bool exact = op == "imean";
    for (std::size_t k = 0; k < got.size(); ++k)
      EXPECT_TRUE(exact ? same_r(got[k], want[k]) : close_r(got[k], want[k]))
          << id << " entry " << k << ": got " << got[k] << " want " << want[k];
  }
}

TEST(Sum, EdgeCases) {
  EXPECT_EQ(bits(velmor::r::sum(std::vector<double>{}, false)), bits(0.0));
  EXPECT_EQ(bits(velmor::r::sum(std::vector<double>{-0.0}, false)), bits(0.0));  // starts from +0
  EXPECT_EQ(velmor::r::sum(std::vector<double>{1, kNaN, 3}, true), 4.0);
  EXPECT_EQ(R_IsNA(velmor::r::sum(std::vector<double>{1, NA, 3}, false)), 1);
  EXPECT_EQ(velmor::r::sum(std::vector<double>{DBL_MAX, DBL_MAX}, false), R_PosInf);
}

TEST(Mean, EdgeCasesBitForBit) {
  const double m0 = velmor::r::mean(std::vector<double>{}, false);
  EXPECT_TRUE(std::isnan(m0));
  EXPECT_EQ(R_IsNA(m0), 0);  // 0/0, not NA
  EXPECT_EQ(velmor::r::mean(std::vector<double>{DBL_MAX, DBL_MAX}, false), DBL_MAX);
  EXPECT_EQ(R_IsNA(velmor::r::mean(std::vector<double>{1, NA, 3}, false)), 1);
  EXPECT_EQ(velmor::r::mean(std::vector<double>{1, NA, 3}, true), 2.0);
  EXPECT_EQ(velmor::r::mean(std::vector<double>{1, R_PosInf}, false), R_PosInf);
  // The correction pass: mean of {0.1, 0.2, 0.4} is s/n plus the mean residual.
  const double s = (0.1 + 0.2) + 0.4, m = s / 3;
  const double t = ((0.0 + (0.1 - m)) + (0.2 - m)) + (0.4 - m);
  EXPECT_EQ(bits(velmor::r::mean(std::vector<double>{0.1, 0.2, 0.4}, false)), bits(m + t / 3));
}

TEST(Mean, IntegerEdgeCases) {
  using V = std::vector<std::int32_t>;
  const std::int32_t NI = velmor::na_integer;
  EXPECT_TRUE(std::isnan(velmor::r::mean(V{}, false)));
  EXPECT_EQ(R_IsNA(velmor::r::mean(V{}, false)), 0);
  EXPECT_EQ(R_IsNA(velmor::r::mean(V{1, NI}, false)), 1);
  EXPECT_EQ(velmor::r::mean(V{1, NI}, true), 1.0);
  const double all_na = velmor::r::mean(V{NI}, true);
  EXPECT_TRUE(std::isnan(all_na));
  EXPECT_EQ(R_IsNA(all_na), 0);
  EXPECT_EQ(velmor::r::mean(V{2147483647, 2147483647, 7}, false), (2.0 * 2147483647 + 7) / 3);
}

TEST(ColMean, OnePass) {
  auto [m, count] = velmor::r::col_mean(std::vector<double>{1, kNaN, 2, 4}, true);
  EXPECT_EQ(m, 7.0 / 3);
  EXPECT_EQ(count, 3);
  auto [m2, count2] = velmor::r::col_mean(std::vector<double>{1, kNaN}, false);
  EXPECT_TRUE(std::isnan(m2));
  EXPECT_EQ(count2, 2);
  auto [m0, count0] = velmor::r::col_mean(std::vector<double>{}, false);
  EXPECT_TRUE(std::isnan(m0));
  EXPECT_EQ(count0, 0);
}

TEST(Var, EdgeCases) {
  using V = std::vector<double>;
  EXPECT_EQ(R_IsNA(velmor::r::var(V{3}, false)), 1);
  EXPECT_EQ(velmor::r::var(V{1, 2, 3, 4}, false), 5.0 / 3);
  EXPECT_EQ(R_IsNA(velmor::r::var(V{1, kNaN, 3}, false)), 1);
  EXPECT_EQ(velmor::r::var(V{1, kNaN, 3}, true), 2.0);
  EXPECT_EQ(R_IsNA(velmor::r::var(V{kNaN, NA}, true)), 1);
  EXPECT_EQ(velmor::r::sd(V{2.5, 2.5, 2.5}, false), 0.0);
  EXPECT_EQ(R_IsNA(velmor::r::var(V{}, false)), 1);  // everything mode accepts n = 0
}

// The cross-product sum of the "everything" mode: rounded products in blocks
// of eight rows, fused terms after the last full block. The data are chosen so
// that the two ways of adding a term differ.
double fused_var(const std::vector<double>& x, std::size_t rounded_rows) {
  const double n = static_cast<double>(x.size());
  double s = 0;
  for (double v : x) s += v;
  double m = s / n, t = 0;
  for (double v : x) t += v - m;
  m = m + t / n;
  double acc = 0;
  for (std::size_t k = 0; k < x.size(); ++k) {
    const double d = x[k] - m;
    if (k < rounded_rows) {
      const double p = d * d;
      acc += p;
    } else {
      acc = std::fma(d, d, acc);
    }
  }
  return acc / (n - 1);
}

TEST(Var, BlocksOfEightRoundTheirProducts) {
  // Found by search: each prefix gives different bits when rounded and fused.
  const std::vector<double> base = {1.613, 1.808, 6.862, 2.079, 8.722, 2.347, 3.746, 2.134, 8.422};
  struct Case { std::size_t n, rounded; };
  for (const Case c : {Case{7, 0}, Case{8, 8}, Case{9, 8}}) {
    const std::vector<double> x(base.begin(), base.begin() + static_cast<long>(c.n));
    EXPECT_EQ(bits(velmor::r::var(x, false)), bits(fused_var(x, c.rounded))) << "n = " << c.n;
  }
  // With na_rm the complete-cases path fuses every row.
  const std::vector<double> x(base.begin(), base.end());
  EXPECT_EQ(bits(velmor::r::var(x, true)), bits(fused_var(x, 0)));
  // The data tell the ways of adding apart.
  EXPECT_NE(bits(fused_var(x, 8)), bits(fused_var(x, 0)));
  EXPECT_NE(bits(fused_var(x, 8)), bits(fused_var(x, 9)));
  const std::vector<double> x7(base.begin(), base.begin() + 7);
  EXPECT_NE(bits(fused_var(x7, 0)), bits(fused_var(x7, 7)));
}

TEST(Cor, ZeroDeviationFlag) {
  const std::vector<double> constant = {2, 2, 2, 2}, other = {1, 3, 2, 5};
  for (CorUse use : {CorUse::all_obs, CorUse::complete_obs, CorUse::pairwise_complete_obs,
                     CorUse::everything, CorUse::na_or_complete}) {
    bool flag = false;
    EXPECT_EQ(R_IsNA(velmor::r::cor(constant, other, use, &flag)), 1) << static_cast<int>(use);
    EXPECT_TRUE(flag) << static_cast<int>(use);
  }
  // A single complete row: NA without the flag.
  bool flag = true;
  EXPECT_EQ(R_IsNA(velmor::r::cor(std::vector<double>{1, kNaN, 3}, std::vector<double>{NA, 2, 5},
                                  CorUse::complete_obs, &flag)),
            1);
  EXPECT_FALSE(flag);
  // cor(x, x) for x = {0, 2, 1, 7}: the covariance 9.5833... over the square
  // of its own square root is 1 + 2^-52 (found by search); it is clamped to 1.
  const std::vector<double> a = {0, 2, 1, 7};
  const double c = velmor::r::cov(a, a, CorUse::everything);
  ASSERT_GT(c / (std::sqrt(c) * std::sqrt(c)), 1.0);
  EXPECT_EQ(velmor::r::cor(a, a, CorUse::everything), 1.0);
  EXPECT_EQ(velmor::r::cor(a, a, CorUse::complete_obs), 1.0);
}

TEST(CorMatrix, EverythingModeMarksColumnsWithNaN) {
  const std::vector<double> c0 = {1, 2, 3, 4}, c1 = {2, kNaN, 1, 0}, c2 = {4, 1, 3, 3};
  const ColumnList x = {c0, c1, c2};
  const auto r = velmor::r::cor_matrix(x, CorUse::everything);
  ASSERT_EQ(r.size(), 9u);
  for (int k = 0; k < 3; ++k) {
    if (k != 1) {
      EXPECT_EQ(R_IsNA(r[1 + 3 * k]), 1);
      EXPECT_EQ(R_IsNA(r[k + 3 * 1]), 1);
    }
    EXPECT_EQ(r[k + 3 * k], 1.0);
  }
  // n = 1: every entry NA, the diagonal too.
  const std::vector<double> one_a = {1}, one_b = {2};
  for (double v : velmor::r::cor_matrix({one_a, one_b}, CorUse::everything)) EXPECT_EQ(R_IsNA(v), 1);
}

TEST(CorMatrix, CompleteAndPairwiseModes) {
  const std::vector<double> a = {1, kNaN, 3, 4}, b = {kNaN, 2, 5, 1}, c = {2, 3, kNaN, kNaN};
  // Every row holds a NaN: complete.obs fails, na.or.complete gives NA.
  const std::vector<double> d = {kNaN, 1, 2, 3}, e = {1, kNaN, kNaN, kNaN};
  EXPECT_THROW(velmor::r::cov_matrix({d, e}, CorUse::complete_obs), velmor::Error);
  for (double v : velmor::r::cov_matrix({d, e}, CorUse::na_or_complete)) EXPECT_EQ(R_IsNA(v), 1);
  // Pairwise: a pair with fewer than two common rows is NA, the others are computed.
  const auto r = velmor::r::cov_matrix({a, b, c}, CorUse::pairwise_complete_obs);
  EXPECT_EQ(R_IsNA(r[0 + 3 * 2]), 1);  // a and c share one row
  EXPECT_EQ(R_IsNA(r[1 + 3 * 2]), 1);  // b and c share one row
  // a and b share rows 3 and 4, (3, 5) and (4, 1): deviations (-0.5, 2) and
  // (0.5, -2), so the covariance is (-1 - 1) / (2 - 1) = -2.
  EXPECT_EQ(r[0 + 3 * 1], -2.0);
}

TEST(CovCor, ErrorsTable) {
  const std::vector<double> a = {1, 2, 3}, b = {1, 2}, nan3 = {1, kNaN, 3};
  const std::vector<double> none, holes = {kNaN, 1, kNaN};
  struct Case {
    ColumnList x;
    ColumnList y;
    bool has_y;
    CorUse use;
    const char* en;
    const char* zh;
  };
  const Case cases[] = {
      {{}, {}, false, CorUse::everything, "cov/cor: 'x' has no columns.", "cov/cor：x 没有列。"},
      {{a, b}, {}, false, CorUse::everything, "cov/cor: incompatible dimensions.", "cov/cor：维数不匹配。"},
      {{a}, {b}, true, CorUse::everything, "cov/cor: incompatible dimensions.", "cov/cor：维数不匹配。"},
      {{a}, {}, true, CorUse::everything, "cov/cor: 'y' has no columns.", "cov/cor：y 没有列。"},
      {{none}, {}, false, CorUse::complete_obs, "cov/cor: no complete element pairs.", "cov/cor：没有完整的观测对。"},
      {{none}, {}, false, CorUse::all_obs, "cov/cor: 'x' is empty.", "cov/cor：x 为空。"},
      {{none}, {}, false, CorUse::pairwise_complete_obs, "cov/cor: 'x' is empty.", "cov/cor：x 为空。"},
      {{none}, {}, false, static_cast<CorUse>(9), "cov/cor: 'x' is empty.", "cov/cor：x 为空。"},
      {{a}, {nan3}, true, CorUse::all_obs, "Missing observations in cov/cor.", "cov/cor 中有缺失值。"},
      {{nan3, a}, {}, false, CorUse::all_obs, "Missing observations in cov/cor.", "cov/cor 中有缺失值。"},
      {{nan3, holes}, {}, false, static_cast<CorUse>(-1),
       "cov/cor: no complete element pairs.", "cov/cor：没有完整的观测对。"},
  };
  for (const auto& c : cases) {
    bool flag = true;
    EXPECT_VELMOR_ERROR(velmor::r::cov_cor(c.x, c.has_y ? &c.y : nullptr, c.use, true, &flag),
                        velmor::VELMOR_E_INVALID_INPUT, c.en, c.zh);
    EXPECT_TRUE(flag) << "the flag is left alone on failure: " << c.en;
  }
  // Modes 3 and 4 accept no observations.
  for (CorUse use : {CorUse::everything, CorUse::na_or_complete}) {
    const auto r = velmor::r::cov_matrix({none}, use);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(R_IsNA(r[0]), 1);
  }
}

}  // namespace
