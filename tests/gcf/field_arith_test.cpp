// Arithmetic policies of the GCF engine and the helpers they share.
#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <cmath>
#include <map>

#include "gcf/model/arith.hpp"
#include "support/oracle_csv.hpp"

namespace {

using velmor::gcf::RArm64Arith;
using velmor::gcf::RLinuxArith;
using velmor::gcf::SwiftArith;

// Checks three arithmetic policies and the numeric helpers they share. Expectations are either
// fixed numbers or values read from recorded R oracle CSV files. PolicyCase holds one rule label
// and the expected double for each policy, in the order Swift, RLinux, RArm64. apply turns the
// label into a call on one policy's static methods, so a single table drives all three policies.
// Most comparisons are exact or bitwise, so any change in how a policy rounds shows up as a
// failure.
struct PolicyCase {
  const char* rule;
  double swift, rld, rarm;
};

// An unknown label returns NaN. NaN never equals a listed expected bit pattern, so a mistyped rule
// fails instead of passing.
template <class P>
double apply(const std::string& rule) {
  // RArm64Arith is expected to land just below the other two policies here. This is the case that
  // tells the fused and unfused R policies apart.
  if (rule == "add_square") return P::add_square(0.091, -2.72);
  // Swift's expected value is written in decimal and lies just below 2^-52, while both R policies
  // must return exactly 0x1p-52.
  if (rule == "log1p 2^-52") return P::log1p(0x1p-52);
  if (rule == "log1p 1e-17") return P::log1p(1e-17);
  if (rule == "log1p 0") return P::log1p(0.0);
  if (rule == "pair_mean 1 3") return P::pair_mean(1.0, 3.0);
  // Both orders of signed zeros must give +0, and the bitwise comparison below rejects -0.
  if (rule == "pair_mean -0 +0") return P::pair_mean(-0.0, 0.0);
  if (rule == "pair_mean +0 -0") return P::pair_mean(0.0, -0.0);
  // The sum of the two maxima overflows, and every policy is expected to keep infinity rather than
  // rescale.
  if (rule == "pair_mean max max") return P::pair_mean(DBL_MAX, DBL_MAX);
  return NAN;
}

TEST(GcfArith, DiscriminatingCasesPerPolicy) {
  const double inf = INFINITY;
  const PolicyCase cases[] = {
      {"add_square", 7.489400000000002, 7.489400000000002, 7.489400000000001},
      {"log1p 2^-52", 2.2204460492503128e-16, 0x1p-52, 0x1p-52},
      {"log1p 1e-17", 1e-17, 1e-17, 1e-17},
      {"log1p 0", 0.0, 0.0, 0.0},
      {"pair_mean 1 3", 2.0, 2.0, 2.0},
      {"pair_mean -0 +0", 0.0, 0.0, 0.0},
      {"pair_mean +0 -0", 0.0, 0.0, 0.0},
      {"pair_mean max max", inf, inf, inf},
  };
  for (const PolicyCase& c : cases) {
    const double got[3] = {apply<SwiftArith>(c.rule), apply<RLinuxArith>(c.rule), apply<RArm64Arith>(c.rule)};
    const double want[3] = {c.swift, c.rld, c.rarm};
    for (int k = 0; k < 3; ++k) {
      // Bit patterns: the zeros must be +0.
      EXPECT_EQ(std::bit_cast<std::uint64_t>(got[k]), std::bit_cast<std::uint64_t>(want[k]))
          << c.rule << " policy " << k << " got " << got[k];
    }
  }
  // The two R policies differ only where the fused flag matters.
  EXPECT_NE(RLinuxArith::squared_distance(0.1, 2.1), RArm64Arith::squared_distance(0.1, 2.1));
  EXPECT_EQ(SwiftArith::squared_distance(0.1, 2.1), RArm64Arith::squared_distance(0.1, 2.1));
}

// Unlike operator<, value_less puts -0 before +0. A NaN on either side is never less.
TEST(GcfArith, ValueLess) {
  struct Case {
    double a, b;
    bool less;
  } cases[] = {{-0.0, 0.0, true}, {0.0, -0.0, false}, {1, 1, false}, {NAN, 1, false},
               {1, NAN, false},   {1, 2, true},       {-0.0, -0.0, false}, {-1, -0.0, true}};
  for (const Case& c : cases) EXPECT_EQ(velmor::gcf::value_less(c.a, c.b), c.less) << c.a << " " << c.b;
}

// mad is given a scratch buffer twice the input length, supplied by the caller. Because v is taken
// by value, anything mad does to the data stays inside this copy.
template <class P>
double mad_of(std::vector<double> v) {
  std::vector<double> scratch(2 * v.size());
  return velmor::gcf::mad<P>(v.data(), v.size(), scratch.data());
}

TEST(GcfArith, MadAndRanksAgainstR) {
  // Worked: the median of 1..4 is 2.5 and the absolute deviations are 1.5, 0.5, 0.5 and 1.5. Their
  // median is 1, and scaling by 1.4826 gives 1.4826. Unsorted input gives the same, one value
  // gives 0 and no values give NaN.
  EXPECT_EQ(mad_of<SwiftArith>({1, 2, 3, 4}), 1.4826);
  EXPECT_EQ(mad_of<RArm64Arith>({4, 1, 3, 2}), 1.4826);
  EXPECT_EQ(mad_of<RLinuxArith>({7}), 0.0);
  EXPECT_TRUE(std::isnan(mad_of<SwiftArith>({})));
  // The two 10s share ranks 1 and 2, so each gets 1.5.
  EXPECT_EQ(velmor::gcf::average_ranks(std::vector<double>{10, 20, 10, 30}), (std::vector<double>{1.5, 3, 1.5, 4}));
  EXPECT_TRUE(velmor::gcf::average_ranks(std::vector<double>{}).empty());

  const auto rows = velmor::testing::read_csv("gcf/field/arith.csv");
  const auto mads = velmor::testing::read_csv("gcf/field/arith_mad.csv");
  ASSERT_FALSE(rows.empty());
  ASSERT_FALSE(mads.empty());
  // Rows are grouped by set id, and each set keeps its values in file order.
  std::map<int, std::vector<double>> xs, ranks;
  for (const auto& r : rows) {
    xs[std::stoi(r[0])].push_back(velmor::testing::to_double(r[1]));
    ranks[std::stoi(r[0])].push_back(velmor::testing::to_double(r[2]));
  }
  for (const auto& m : mads) {
    const int set = std::stoi(m[0]);
    const double want = velmor::testing::to_double(m[1]);
    // Ranks are exact halves; R's mad is one pair mean and one product away.
    EXPECT_EQ(velmor::gcf::average_ranks(xs[set]), ranks[set]) << "set " << set;
    for (double got : {mad_of<SwiftArith>(xs[set]), mad_of<RLinuxArith>(xs[set]), mad_of<RArm64Arith>(xs[set])})
      EXPECT_NEAR(got, want, 1e-14 * std::fabs(want)) << "set " << set;
  }
}

TEST(GcfArith, TwoPassMeanAndVarianceRules) {
  const double big[] = {DBL_MAX, DBL_MAX};
  // Overflow stays infinite (R's mean would rescale).
  EXPECT_EQ(velmor::gcf::two_pass_mean(big, 2), INFINITY);
  EXPECT_TRUE(std::isnan(velmor::gcf::two_pass_mean(big, 0)));
  const double v[] = {1, 2, 3, 4};
  // Worked: the mean is 2.5 and the squared deviations sum to 5, divided by n - 1 = 3. A single
  // value gives NaN.
  EXPECT_EQ(velmor::gcf::sample_variance<SwiftArith>(v, 4), 5.0 / 3.0);
  EXPECT_TRUE(std::isnan(velmor::gcf::sample_variance<RArm64Arith>(v, 1)));
}

TEST(GcfArith, SeqLengthOut) {
  const auto s = velmor::gcf::seq_length_out(0, 1, 11);
  ASSERT_EQ(s.size(), 11u);
  // This matches 0 + 3 * 0.1 in double arithmetic, not the literal 0.3.
  EXPECT_EQ(s[3], 0.30000000000000004);
  EXPECT_EQ(s[10], 1.0);
  EXPECT_EQ(s[1], 0.1);
  EXPECT_EQ(velmor::gcf::seq_length_out(2, 2, 4), (std::vector<double>{2, 2, 2, 2}));
  EXPECT_EQ(velmor::gcf::seq_length_out(0, 5, 1), (std::vector<double>{0}));
  EXPECT_TRUE(velmor::gcf::seq_length_out(0, 5, 0).empty());
}

}  // namespace
