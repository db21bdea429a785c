/*
 * Checks the comparison rows that set local values beside global ones. comparison_row summarises
 * one variable's local q and p values. global_benchmark turns a BenchmarkInput into one row per
 * variable, one per pair and a final "omega0" row in group "all". Bench fills that input from the
 * tree5 fixture with constant local values chosen by hand, so the expected row order follows from
 * the chosen means. Its global q and p are checked against gd::gd_q_lisp on R's classes. Further
 * tests cover measures that come out NA, inputs whose sizes disagree, and cancellation through a
 * Context.
 */
#include "methods/lisp/comparison.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "core/context.hpp"
#include "core/error.hpp"
#include "local_fixtures.hpp"
#include "methods/lisp/local_measures.hpp"
#include "rcompat/rinterface.hpp"
#include "support/errors.hpp"
#include "support/result_bits.hpp"

namespace velmor::methods::lisp {
namespace {

using velmor::testing::same_bits;

TEST(ComparisonRow, SummaryOfTheLocalValues) {
  // p equal to alpha is not significant; a NaN p is not significant.
  const std::vector<double> q{0.2, 0.1, 0.6, 0.1, 0.6};
  // Of the five p values only 0.01 and 0.0499 lie below alpha 0.05, giving 2 of 5 = 40 percent.
  // 0.05 itself and NaN do not count.
  const std::vector<double> p{0.01, 0.05, std::nan(""), 0.0499, 0.2};
  const ComparisonRow row = comparison_row("variable", "x1", q, p, {0.3, 0.004}, 0.05);
  EXPECT_EQ(row.group, "variable");
  EXPECT_EQ(row.variable, "x1");
  // The mean is (0.2 + 0.1 + 0.6 + 0.1 + 0.6) / 5 = 0.32. It is compared with EXPECT_DOUBLE_EQ
  // because the summed doubles need not land exactly on 0.32.
  EXPECT_DOUBLE_EQ(row.local_mean, 0.32);
  EXPECT_EQ(row.local_min, 0.1);
  EXPECT_EQ(row.local_max, 0.6);
  EXPECT_EQ(row.sig_percent, 40.0);
  // The global q and p are taken over unchanged from the pair passed in.
  EXPECT_EQ(row.global_q, 0.3);
  EXPECT_EQ(row.global_p, 0.004);
}

TEST(ComparisonRow, ExtremesAreTheFirstOnes) {
  // +0 and -0 are equal: the first one seen stays.
  const std::vector<double> p(4, 1.0);
  // Every p is 1.0, so nothing is significant. Sequence a begins with +0, so both extremes keep
  // +0.
  const ComparisonRow a = comparison_row("pair", "a", std::vector<double>{0.0, -0.0, 0.0, -0.0}, p, {}, 0.05);
  EXPECT_FALSE(std::signbit(a.local_min));
  EXPECT_FALSE(std::signbit(a.local_max));
  const ComparisonRow b = comparison_row("pair", "b", std::vector<double>{-0.0, 0.0, -0.0, 0.0}, p, {}, 0.05);
  EXPECT_TRUE(std::signbit(b.local_min));
  EXPECT_TRUE(std::signbit(b.local_max));
  // All p values of 1.0 exceed alpha, giving 0 percent.
  EXPECT_EQ(b.sig_percent, 0.0);
}

// The benchmark over the five-variable tree fixture, with local values set by hand.
struct Bench {
  lisp_test::TreeWindow w;
  std::vector<std::vector<double>> q, p, pq, pp;
  std::vector<double> om, omp;
  BenchmarkInput in;

  // Each variable gets a constant local q (its mean) with p 0.5, and each pair a constant q with p
  // 0.01. Every variable row is therefore 0 percent significant and every pair row 100 percent. ω0
  // gets q 0.3 and p 0.2.
  Bench(std::vector<double> means, std::vector<std::pair<int, int>> pairs, std::vector<double> pair_means)
      : w(lisp_test::tree_windows().at("tree5")) {
    const std::size_t n = w.y.size();
    for (double m : means) {
      q.emplace_back(n, m);
      p.emplace_back(n, 0.5);
    }
    for (double m : pair_means) {
      pq.emplace_back(n, m);
      pp.emplace_back(n, 0.01);
    }
    om.assign(n, 0.3);
    omp.assign(n, 0.2);
    in.y = w.y;
    in.xs = w.spans();
    in.names = w.names;
    for (const auto& [a, b] : pairs) {
      in.pair_a.push_back(a);
      in.pair_b.push_back(b);
      // Pair labels join the fixture names by index with " ∩ ", the form the rows are later looked
      // up by.
      in.pair_labels.push_back(w.names[static_cast<std::size_t>(a)] + " \u2229 " + w.names[static_cast<std::size_t>(b)]);
    }
    in.q.assign(q.begin(), q.end());
    in.p.assign(p.begin(), p.end());
    in.pair_q.assign(pq.begin(), pq.end());
    in.pair_p.assign(pp.begin(), pp.end());
    in.omega0 = om;
    in.omega0_p = omp;
  }
};

std::vector<std::string> names_of(const std::vector<ComparisonRow>& rows) {
  std::vector<std::string> v;
  for (const auto& r : rows) v.push_back(r.variable);
  return v;
}

// Variable means 0.2, 0.5, 0.2, 0.1, 0.5 sort to x2, x5 (both 0.5, in input order), then x1, x3
// (0.2), then x4. Pair means 0.3, 0.4, 0.3 put x2 ∩ x3 first, then x2 ∩ x1 and x2 ∩ x5 in creation
// order. The ω0 row comes last.
TEST(GlobalBenchmark, RowsByGroupThenDecreasingMeanTiesInCreationOrder) {
  Bench b({0.2, 0.5, 0.2, 0.1, 0.5}, {{1, 0}, {1, 2}, {1, 4}}, {0.3, 0.4, 0.3});
  const auto rows = global_benchmark(b.in, nullptr);
  EXPECT_EQ(names_of(rows), (std::vector<std::string>{"x2", "x5", "x1", "x3", "x4", "x2 \u2229 x3",
                                                      "x2 \u2229 x1", "x2 \u2229 x5", "omega0"}));
  EXPECT_EQ(rows[0].group, "variable");
  EXPECT_EQ(rows[5].group, "pair");
  EXPECT_EQ(rows.back().group, "all");
  // Pair p 0.01 is below 0.05 and variable p 0.5 is not.
  EXPECT_EQ(rows[5].sig_percent, 100.0);
  EXPECT_EQ(rows[0].sig_percent, 0.0);
}

TEST(GlobalBenchmark, WithoutPairsOneRowPerVariableAndTheAllRow) {
  // Five variable rows plus the "all" row.
  Bench b({0.1, 0.2, 0.3, 0.4, 0.5}, {}, {});
  const auto rows = global_benchmark(b.in, nullptr);
  ASSERT_EQ(rows.size(), 6u);
  EXPECT_EQ(rows.back().variable, "omega0");
}

TEST(GlobalBenchmark, GlobalValuesEqualTheDetectorOnRClassesAndLeaves) {
  Bench b({0.1, 0.2, 0.3, 0.4, 0.5}, {{0, 1}, {0, 3}}, {0.1, 0.2});
  const auto windows = lisp_test::class_windows();
  const auto expected = lisp_test::class_codes_r();
  const auto rows = global_benchmark(b.in, nullptr);
  // R's codes for each variable with five classes, keyed by the fixture variable name.
  const auto codes_of = [&](const std::string& v) { return expected.at({"tree5_" + v, 5}); };
  const auto find = [&](const std::string& name) {
    for (const auto& r : rows)
      if (r.variable == name) return r;
    ADD_FAILURE() << name;
    return ComparisonRow{};
  };
  for (const std::string& v : b.w.names) {
    const auto e = codes_of(v);
    ASSERT_TRUE(e.ok);
    const gd::FactorQ want = gd::gd_q_lisp(b.w.y, e.codes, e.K);
    const ComparisonRow r = find(v);
    EXPECT_TRUE(same_bits(r.global_q, want.q)) << v;
    EXPECT_TRUE(same_bits(r.global_p, want.p)) << v;
  }
  for (const auto& [a, c] : {std::pair{"x1", "x2"}, std::pair{"x1", "x4"}}) {
    const auto ea = codes_of(a), ec = codes_of(c);
    std::vector<std::int32_t> crossed;
    // With class codes from 1 and at most nine classes for c, a * 9 + c - 9 maps each class pair
    // to its own code: a = 1, c = 1 gives 1, and a = 2, c = 3 gives 12.
    for (std::size_t i = 0; i < ea.codes.size(); ++i) crossed.push_back(ea.codes[i] * 9 + ec.codes[i] - 9);
    const gd::FactorQ want = gd::gd_q_lisp(b.w.y, crossed, ea.K * 9);
    const ComparisonRow r = find(std::string(a) + " \u2229 " + c);
    EXPECT_TRUE(same_bits(r.global_q, want.q)) << a << c;
    EXPECT_TRUE(same_bits(r.global_p, want.p)) << a << c;
  }
  const auto& zones = b.w.zones.at(0);
  // ω0's global value comes from the first window's zones, with the largest zone code as the class
  // count.
  const gd::FactorQ want = gd::gd_q_lisp(b.w.y, zones, *std::max_element(zones.begin(), zones.end()));
  EXPECT_TRUE(same_bits(rows.back().global_q, want.q));
  EXPECT_TRUE(same_bits(rows.back().global_p, want.p));
  // Ten folds (run mode 1) grow the same global tree.
  b.in.xval = 10;
  const auto rows10 = global_benchmark(b.in, nullptr);
  // Only the ω0 row is checked again, since that is the row that uses the tree.
  EXPECT_TRUE(same_bits(rows10.back().global_q, want.q));
}

TEST(GlobalBenchmark, MeasuresThatCannotBeFormedAreNaAndKeepTheirPlace) {
  Bench b({0.2, 0.5, 0.3, 0.1, 0.4}, {{1, 0}}, {0.3});
  // x2 constant: no classes, so NA globally; its row stays first by its mean.
  std::vector<double> flat(b.w.y.size(), 1.0);
  // With x2 constant, x2 and the pair that holds it cannot be classed, but their rows still
  // appear.
  b.in.xs[1] = flat;
  auto rows = global_benchmark(b.in, nullptr);
  // x2's local mean of 0.5 is the largest, so its row is still first.
  EXPECT_EQ(rows[0].variable, "x2");
  EXPECT_TRUE(R_IsNA(rows[0].global_q));
  EXPECT_TRUE(R_IsNA(rows[0].global_p));
  // Rows 0 to 4 are the variables, so row 5 is the only pair, x2 ∩ x1.
  EXPECT_TRUE(R_IsNA(rows[5].global_q));  // the pair holds x2
  // x5's row still has its global value.
  EXPECT_FALSE(std::isnan(rows[1].global_q));
  // A constant response: every global value is NA (no split, no variance).
  b.w.y.assign(b.w.y.size(), 2.0);
  b.in.y = b.w.y;
  b.in.xs = b.w.spans();
  rows = global_benchmark(b.in, nullptr);
  for (const auto& r : rows) {
    EXPECT_TRUE(R_IsNA(r.global_q)) << r.variable;
    EXPECT_TRUE(R_IsNA(r.global_p)) << r.variable;
  }
}

TEST(GlobalBenchmark, MismatchedInputsAreInternalErrors) {
  // status_of runs the call and returns the status it ended with, so each malformed input must end
  // in VELMOR_E_INTERNAL rather than in a wrong result.
  const auto expect_internal = [](const BenchmarkInput& in) {
    EXPECT_EQ(velmor::testing::status_of([&] { global_benchmark(in, nullptr); }), VELMOR_E_INTERNAL);
  };
  Bench b({0.1, 0.2, 0.3, 0.4, 0.5}, {{0, 1}}, {0.1});
  BenchmarkInput in = b.in;
  // Index 5 points past the five variables.
  in.pair_b[0] = 5;
  expect_internal(in);
  in = b.in;
  // Four names for five variables.
  in.names.pop_back();
  expect_internal(in);
  in = b.in;
  // ω0's p list becomes shorter than its values.
  in.omega0_p = in.omega0_p.first(3);
  expect_internal(in);
}

TEST(GlobalBenchmark, CancellationInsideTheTreePassesThrough) {
  Bench b({0.1, 0.2, 0.3, 0.4, 0.5}, {}, {});
  b.in.xval = 10;
  // The context's callback always returns true. Ten folds make global_benchmark grow the tree, and
  // the Cancelled thrown there must reach the caller with its status; returning normally fails the
  // test.
  Context ctx(1, Mode::serial, [](double, const char*) { return true; });
  try {
    global_benchmark(b.in, &ctx);
    FAIL();
  } catch (const Cancelled& e) {
    EXPECT_EQ(e.status(), VELMOR_E_CANCELLED);
  }
}

}  // namespace
}  // namespace velmor::methods::lisp
