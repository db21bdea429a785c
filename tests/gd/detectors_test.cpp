#include "gd/detectors.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "rcompat/rinterface.hpp"
#include "rcompat/rmath.hpp"
#include "support/errors.hpp"
#include "support/oracle_csv.hpp"
#include "support/numbers.hpp"

namespace velmor::gd {
namespace {

using velmor::testing::kInf;

std::map<std::string, std::vector<double>> load_detectors_r() {
  return velmor::testing::values_by_key("gd/detectors_r.csv", 0, 2);
}

std::vector<std::int32_t> as_codes(const std::vector<double>& v) {
  std::vector<std::int32_t> c;
  for (double a : v) c.push_back(static_cast<std::int32_t>(a));
  return c;
}

bool is_plain_nan(double v) { return std::isnan(v) && !R_IsNA(v); }

TEST(FactorQ, MatchesRTranscriptionOfTheFormula) {
  const auto m = load_detectors_r();
  for (const std::string c : {"weak", "strong", "onerow", "twogroups"}) {
    const auto& y = m.at("y_" + c);
    const auto codes = as_codes(m.at("codes_" + c));
    const auto K = static_cast<std::int32_t>(m.at("K_" + c)[0]);
    const FactorQ f = factor_q(y, codes, K);
    const auto& want = m.at("fq_" + c);
    // R's var and sum run in long double on x86: q agrees to 1e-12
    // relative. p = 1 - pnf(...) inherits pnf's absolute error near 1, so
    // it is compared absolutely.
    EXPECT_NEAR(f.q, want[0], 1e-12 * std::fabs(want[0])) << c;
    EXPECT_NEAR(f.p, want[1], 1e-12) << c;
  }
}

TEST(FactorQ, NaAndNanRules) {
  // An empty group (code 3 unused) and no one-row group: q and p are R's NA.
  const std::vector<double> y{1, 2, 3, 4, 5, 6};
  const std::vector<std::int32_t> two_of_three{1, 1, 1, 2, 2, 2};
  FactorQ f = factor_q(y, two_of_three, 3);
  EXPECT_TRUE(R_IsNA(f.q));
  EXPECT_TRUE(R_IsNA(f.p));
  // A missing y: NA.
  const std::vector<double> y_na{1, 2, R_NaReal, 4, 5, 6};
  f = factor_q(y_na, two_of_three, 2);
  EXPECT_TRUE(R_IsNA(f.q));
  EXPECT_TRUE(R_IsNA(f.p));
  // A constant response: NaN, not NA.
  const std::vector<double> flat(6, 3.0);
  f = factor_q(flat, two_of_three, 2);
  EXPECT_TRUE(is_plain_nan(f.q));
  EXPECT_TRUE(is_plain_nan(f.p));
  // A one-row group leaves the data and the total, while F keeps N = 7 and L = 3:
  // the same q as without that row, a different p.
  const std::vector<double> y7{1, 2, 3, 4, 5, 6, 100};
  const std::vector<std::int32_t> c7{1, 1, 1, 2, 2, 2, 3};
  const FactorQ with = factor_q(y7, c7, 3);
  const FactorQ without = factor_q(y, two_of_three, 2);
  EXPECT_EQ(with.q, without.q);
  EXPECT_NE(with.p, without.p);
  // Hand-derived q: groups {1,2,3} and {4,5,6} have SSW 2 + 2; SST = 17.5.
  EXPECT_DOUBLE_EQ(without.q, 1.0 - 4.0 / 17.5);
  // NA codes count in the variance of y but in no group.
  const std::vector<std::int32_t> with_na{1, 1, 1, 2, 2, na_integer};
  const FactorQ g = factor_q(y, with_na, 2);
  EXPECT_DOUBLE_EQ(g.q, 1.0 - (2.0 + 0.5) / 17.5);
}

TEST(FactorQ, Variants) {
  const auto m = load_detectors_r();
  const auto& y = m.at("y_weak");
  const auto codes = as_codes(m.at("codes_weak"));
  const FactorQ f = factor_q(y, codes, 4);
  const FactorQ l = gd_q_lisp(y, codes, 4);
  EXPECT_EQ(l.q, f.q);
  EXPECT_EQ(l.p, f.p);
  EXPECT_NEAR(q_statistic_dsi(y, codes, 4), f.q, 1e-12);
  EXPECT_NEAR(factor_q_gdverse(y, codes, 4), f.q, 1e-12);

  // gd_q_lisp: one group, or every group a single row: NA.
  const std::vector<double> y3{1, 2, 3};
  EXPECT_TRUE(R_IsNA(gd_q_lisp(y3, std::vector<std::int32_t>{1, 1, 1}, 1).q));
  const FactorQ single = gd_q_lisp(y3, std::vector<std::int32_t>{1, 2, 3}, 3);
  EXPECT_TRUE(R_IsNA(single.q));
  EXPECT_TRUE(R_IsNA(single.p));
  // gd_q_lisp skips the empty code (renumbering), unlike factor_q.
  const std::vector<double> y6{1, 2, 3, 4, 5, 6};
  const std::vector<std::int32_t> gap{1, 1, 1, 3, 3, 3};
  EXPECT_DOUBLE_EQ(gd_q_lisp(y6, gap, 3).q, 1.0 - 4.0 / 17.5);
  EXPECT_TRUE(R_IsNA(factor_q(y6, gap, 3).q));

  // q_statistic_dsi drops an infinite y; all equal: NA.
  const std::vector<double> yi{1, 2, 3, 4, 5, 6, kInf};
  const std::vector<std::int32_t> ci{1, 1, 1, 2, 2, 2, 2};
  EXPECT_DOUBLE_EQ(q_statistic_dsi(yi, ci, 2), 1.0 - 4.0 / 17.5);
  EXPECT_TRUE(R_IsNA(q_statistic_dsi(std::vector<double>(4, 2.0), std::vector<std::int32_t>{1, 1, 2, 2}, 2)));

  // factor_q_gdverse: a single NA-coded row is dropped; two stay in the total.
  const std::vector<double> ya{1, 2, 3, 4, 10};
  EXPECT_DOUBLE_EQ(factor_q_gdverse(ya, std::vector<std::int32_t>{1, 1, 2, 2, na_integer}, 2), 1.0 - 1.0 / 5.0);
  const std::vector<double> yb{1, 2, 3, 4, 10, 20};
  // Total SS of {1,2,3,4,10,20}: mean 40/6, sum of squares 530 - 1600/6.
  EXPECT_DOUBLE_EQ(factor_q_gdverse(yb, std::vector<std::int32_t>{1, 1, 2, 2, na_integer, na_integer}, 2),
                   1.0 - 1.0 / (530.0 - 1600.0 / 6.0));
  EXPECT_TRUE(is_plain_nan(factor_q_gdverse(std::vector<double>(4, 1.0), std::vector<std::int32_t>{1, 1, 2, 2}, 2)));

  // Length mismatch in every variant.
  for (auto fn : {+[] { factor_q(std::vector<double>{1}, std::vector<std::int32_t>{}, 1); },
                  +[] { gd_q_lisp(std::vector<double>{1}, std::vector<std::int32_t>{}, 1); },
                  +[] { q_statistic_dsi(std::vector<double>{1}, std::vector<std::int32_t>{}, 1); },
                  +[] { risk_mean(std::vector<double>{1}, std::vector<std::int32_t>{}, 1); }}) {
    velmor::testing::expect_error(fn, 2, "The response and the stratification differ in length.",
                                  "响应变量与分层变量的长度不同。");
  }
}

Velmor strat(std::vector<std::int32_t> codes, std::vector<std::string> labels) {
  Velmor v;
  v.codes = std::move(codes);
  v.K = static_cast<std::int32_t>(labels.size());
  v.labels = std::move(labels);
  return v;
}

TEST(PasteVelmor, JointLabelsSortedAndMerged) {
  // Codes (1, NA) and (2, 2) labelled a and b: joint labels a_b and NA_b.
  const Velmor s = paste_velmor(strat({1, na_integer}, {"a"}), strat({2, 2}, {"x", "b"}));
  EXPECT_EQ(s.labels, (std::vector<std::string>{"NA_b", "a_b"}));
  EXPECT_EQ(s.codes, (std::vector<std::int32_t>{2, 1}));
  EXPECT_EQ(s.K, 2);
  // 1_2 + 3 and 1 + 2_3 read the same: one joint group.
  const Velmor m = paste_velmor(strat({1, 2}, {"1_2", "1"}), strat({1, 2}, {"3", "2_3"}));
  EXPECT_EQ(m.K, 1);
  EXPECT_EQ(m.codes, (std::vector<std::int32_t>{1, 1}));
  // Byte order: upper case before lower case before UTF-8 multibyte.
  const Velmor b = paste_velmor(strat({1, 2, 3}, {"é", "a", "B"}), strat({1, 1, 1}, {"z"}));
  EXPECT_EQ(b.labels, (std::vector<std::string>{"B_z", "a_z", "é_z"}));
  EXPECT_EQ(b.codes, (std::vector<std::int32_t>{3, 2, 1}));
  // A caller's order.
  const Velmor r = paste_velmor(strat({1, 2}, {"p", "q"}), strat({1, 1}, {"z"}),
                                [](const std::string& x, const std::string& y) { return x > y; });
  EXPECT_EQ(r.labels, (std::vector<std::string>{"q_z", "p_z"}));
  EXPECT_EQ(r.codes, (std::vector<std::int32_t>{2, 1}));
  EXPECT_VELMOR_ERROR(paste_velmor(strat({1, 2}, {"a", "b"}), strat({1}, {"a"})), 2,
                      "The two stratifications differ in length.", "两个分层变量的长度不同。");
  EXPECT_VELMOR_ERROR(paste_velmor(strat({1, 3}, {"a", "b"}), strat({1, 1}, {"a"})), 2, "Stratum code without a label.",
                      "层编码没有对应的标签。");
}

TEST(Interaction, ClassificationTable) {
  struct Case {
    double q1, q2, q12;
    Interaction want;
    const char* name;
  };
  const Case cases[] = {
      {0.2, 0.3, 0.5, Interaction::kIndependent, "Independent"},
      {0.2, 0.3, 0.25, Interaction::kWeakenUni, "Weaken, uni-"},
      {0.2, 0.3, 0.2, Interaction::kWeakenUni, "Weaken, uni-"},
      {0.2, 0.3, 0.1, Interaction::kWeakenNonlinear, "Weaken, nonlinear"},
      {0.2, 0.3, 0.4, Interaction::kEnhanceBi, "Enhance, bi-"},
      {0.2, 0.3, 0.6, Interaction::kEnhanceNonlinear, "Enhance, nonlinear"},
      {R_NaReal, 0.3, 0.6, Interaction::kUndefined, ""},
      {0.2, 0.3, R_NaN, Interaction::kUndefined, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(classify_interaction(c.q1, c.q2, c.q12), c.want) << c.q12;
    EXPECT_STREQ(interaction_name(classify_interaction(c.q1, c.q2, c.q12)), c.name);
  }
  // The detector: q of each factor and of the joint stratification.
  const auto m = load_detectors_r();
  const auto& y = m.at("y_strong");
  const Velmor s1 = strat(as_codes(m.at("codes_weak")), {"1", "2", "3", "4"});
  std::vector<std::int32_t> half;
  for (double v : y) half.push_back(v > 22 ? 2 : 1);
  const Velmor s2 = strat(half, {"lo", "hi"});
  const Velmor s12 = paste_velmor(s1, s2);
  const InteractionResult ir = interaction_detector(y, s1, s2, s12);
  EXPECT_EQ(ir.q1, factor_q(y, s1.codes, s1.K).q);
  EXPECT_EQ(ir.q12, factor_q(y, s12.codes, s12.K).q);
  EXPECT_EQ(ir.type, classify_interaction(ir.q1, ir.q2, ir.q12));
}

TEST(Ecological, ThresholdsEqualR) {
  const auto m = load_detectors_r();
  for (int n : {2, 5, 30, 1000}) {
    const double crit = m.at("qf09_" + std::to_string(n))[0];
    EXPECT_EQ(rmath::qf(0.9, n - 1, n - 1, true, false), crit);
    // Just above and below the threshold.
    EXPECT_EQ(ecological_detector(1.0, crit * 1.0000001, n), 1);
    EXPECT_EQ(ecological_detector(crit * 1.0000001, 1.0, n), 1);
    EXPECT_EQ(ecological_detector(1.0, crit * 0.9999999, n), 0);
    const EcologicalResult e = ecological_detector_gdverse(0.3, 0.45, n, 0.95);
    EXPECT_EQ(e.p, m.at("pfupper_" + std::to_string(n))[0]);
    EXPECT_EQ(e.F, (1 - 0.3) / (1 - 0.45));
    EXPECT_EQ(e.significant, e.p < 1 - 0.95 ? 1 : 0);
  }
  EXPECT_EQ(ecological_detector(0.0, 0.4, 10), 1);  // F = +Inf
  EXPECT_EQ(ecological_detector(R_NaN, 0.4, 10), -1);
  EXPECT_EQ(ecological_detector(0.2, 0.4, 1), -1);  // no degrees of freedom: NaN threshold
  EXPECT_EQ(ecological_detector_gdverse(R_NaReal, 0.4, 10, 0.95).significant, 255);
}

// Default-made records, as the methods store them before a pair or a factor
// is computed: zeros, an undefined interaction and an undefined significance.
TEST(Records, Defaults) {
  const FactorQ f;
  EXPECT_EQ(f.q, 0.0);
  EXPECT_EQ(f.p, 0.0);
  const InteractionResult i;
  EXPECT_EQ(i.q12, 0.0);
  EXPECT_EQ(i.type, Interaction::kUndefined);
  const EcologicalResult e;
  EXPECT_EQ(e.F, 0.0);
  EXPECT_EQ(e.significant, 255);
}

TEST(Welch, EqualsRTTest) {
  const auto m = load_detectors_r();
  for (int j = 1; j <= 3; ++j) {
    const auto& a = m.at("welch_a_" + std::to_string(j));
    const auto& b = m.at("welch_b_" + std::to_string(j));
    const auto& want = m.at("welch_" + std::to_string(j));
    const WelchResult w = welch_t_test(a, b);
    ASSERT_TRUE(w.computed);
    // Means and variances in long double in R: 1e-12 relative.
    EXPECT_NEAR(w.t, want[0], 1e-12 * std::fabs(want[0]));
    EXPECT_NEAR(w.df, want[1], 1e-12 * want[1]);
    EXPECT_NEAR(w.p, want[2], 1e-12 * want[2]);
  }
  const std::vector<double> ones{1, 1, 1}, one{4};
  EXPECT_FALSE(welch_t_test(ones, ones).computed);
  EXPECT_FALSE(welch_t_test(one, std::vector<double>{1, 2, 3}).computed);
  const WelchResult nc = welch_t_test(std::vector<double>{1, R_NaReal}, std::vector<double>{1, 2, 3});
  EXPECT_FALSE(nc.computed);
  EXPECT_EQ(nc.t, 0.0);
  EXPECT_EQ(nc.p, 0.0);
  // A NaN mean (Inf - Inf) never stops the test; its p is NaN, not NA.
  const WelchResult nanw = welch_t_test(std::vector<double>{-kInf, kInf, 1}, std::vector<double>{1, 2, 3});
  EXPECT_TRUE(nanw.computed);
  EXPECT_TRUE(is_plain_nan(nanw.p));
}

TEST(Risk, PairsOrderAndNotComputable) {
  // Groups 1, 3 and 4 (2 empty); group 4 is constant like group 3 is not.
  const std::vector<double> y{1, 2, 3, 10, 11, 13, 5, 5, 5, R_NaReal};
  const std::vector<std::int32_t> c{1, 1, 1, 3, 3, 3, 4, 4, 4, 4};
  const auto pairs = risk_detector(y, c, 4);
  ASSERT_EQ(pairs.size(), 3u);
  EXPECT_EQ(pairs[0].a, 1);
  EXPECT_EQ(pairs[0].b, 3);
  EXPECT_EQ(pairs[1].b, 4);
  EXPECT_EQ(pairs[2].a, 3);
  EXPECT_FALSE(pairs[0].not_computable);
  EXPECT_EQ(pairs[0].significant, pairs[0].p < 0.05 ? 1 : 0);
  // Group 4 is constant (its NA dropped) but group 1 varies: computed.
  EXPECT_FALSE(pairs[1].not_computable);
  // A pair of constant groups cannot be tested: t 0, p 1, df = largest size - 1.
  const std::vector<double> yc{5, 5, 5, 7, 7};
  const auto pc = risk_detector(yc, std::vector<std::int32_t>{1, 1, 1, 2, 2}, 2);
  ASSERT_EQ(pc.size(), 1u);
  EXPECT_TRUE(pc[0].not_computable);
  EXPECT_EQ(pc[0].t, 0.0);
  EXPECT_EQ(pc[0].p, 1.0);
  EXPECT_EQ(pc[0].df, 2.0);
  EXPECT_EQ(pc[0].significant, 0);
  EXPECT_TRUE(risk_detector(y, c, 0).empty());
  EXPECT_TRUE(risk_detector(yc, std::vector<std::int32_t>(5, 1), 1).empty());

  const auto means = risk_mean(y, c, 4);
  ASSERT_EQ(means.size(), 4u);
  EXPECT_EQ(means[0], 2.0);
  EXPECT_TRUE(R_IsNA(means[1]));
  EXPECT_TRUE(R_IsNA(means[3]));  // its missing y is not removed
}

}  // namespace
}  // namespace velmor::gd
