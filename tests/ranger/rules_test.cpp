// The split rules besides the variance rule, and the statistics they use.
#include <cmath>
#include <fstream>
#include <map>
#include <numeric>
#include <sstream>

#include "tests/ranger/support.hpp"

namespace {

using ranger_test::TreeCase;

std::map<std::string, std::vector<double>> r_statistics() {
  std::ifstream in(ranger_test::oracle_path("stats.txt"));
  EXPECT_TRUE(in.good());
  std::map<std::string, std::vector<double>> lines;
  std::string line;
  while (std::getline(in, line)) {
    std::stringstream words(line);
    std::string name;
    words >> name;
    for (double v; words >> v;) lines[name].push_back(v);
  }
  return lines;
}

// R computes these in double precision too; erf and exp may differ from R's
// pnorm and dnorm in the last bits, hence 4 ulp-scale tolerance there.
TEST(MaxstatStatistics, AgreeWithR) {
  auto r = r_statistics();
  std::vector<double> p = {0.01, 0.04, 0.03, 0.2, 0.04, 0.5};
  std::vector<double> adjusted = ranger::adjust_p_values(p);
  for (std::size_t i = 0; i < p.size(); ++i) EXPECT_DOUBLE_EQ(adjusted[i], r["bh"][i]);
  EXPECT_EQ(ranger::average_ranks({3, 1, 3, 2, 7, 3}), r["ranks"]);
  std::vector<double> at = {-1.5, 0, 0.3, 2};
  for (std::size_t i = 0; i < at.size(); ++i) {
    EXPECT_NEAR(ranger::std_normal_density(at[i]), r["dnorm"][i], 1e-15);
    EXPECT_NEAR(ranger::std_normal_cdf(at[i]), r["pnorm"][i], 1e-15);
  }
  EXPECT_NEAR(ranger::p_value_unadjusted(2), 2 * (1 - r["pnorm"][3]), 1e-15);
}

TEST(MaxstatStatistics, StandardizedStatisticAndCounts) {
  // Scores 1..6 against x = 1..6: the statistic is largest at the middle cut.
  // Hand-derived: total 21, mean 3.5, Q = 17.5; at i = 2 (left 1+2+3 = 6):
  // E = 21 * 3/6 = 10.5, V = 17.5 * (3 * 3) / 30 = 5.25, T = 4.5 / sqrt(5.25).
  std::vector<double> x = {1, 2, 3, 4, 5, 6};
  std::vector<double> scores = {1, 2, 3, 4, 5, 6};
  auto o = ranger::order(x, false);
  double stat, cut;
  ranger::max_standardized_statistic(scores, x, o, stat, cut, 0.1, 0.9);
  EXPECT_DOUBLE_EQ(stat, 4.5 / std::sqrt(5.25));
  EXPECT_EQ(cut, 3.5);
  // minprop 0.4 keeps cuts i = 1 .. 2 (minsplit 1, maxsplit 2).
  ranger::max_standardized_statistic(scores, x, o, stat, cut, 0.4, 0.6);
  EXPECT_EQ(cut, 3.5);
  std::vector<double> ties = {2, 1, 2, 3, 1};
  EXPECT_EQ(ranger::cumulative_left_counts(ties, ranger::order(ties, false)),
            (std::vector<std::size_t>{2, 4, 5}));
  EXPECT_EQ(ranger::p_value_lausen92(0.5, 0.1, 0.9), 1.0);
}

// Trees of one variable x = 0 .. n-1, every row in the bag once.
std::unique_ptr<ranger_test::OpenTree> grow_rule(std::uint32_t rule, const std::vector<double>& y,
                                                 std::uint32_t node_size = 1) {
  std::vector<double> x(y.size());
  std::iota(x.begin(), x.end(), 0.0);
  TreeCase tc(x, y, 1);
  tc.settings.split_rule = rule;
  tc.min_node_size = {node_size};
  tc.manual_inbag.assign(y.size(), 1);
  return tc.grow();
}

TEST(PoissonRule, AllZeroNodePredictsTheShrunkParentMean) {
  std::vector<double> y = {0, 0, 0, 0, 0, 0, 5, 6, 7, 8, 9, 10};
  auto tree = grow_rule(8, y);
  ASSERT_GE(tree->num_nodes(), 3u);
  EXPECT_EQ(tree->split_values[0], 5.5);
  // Node 1 holds the six zeros. Parent mean 45 / 12 = 3.75; with n = 6 and
  // tau = 1: w = 22.5 / (6 * 3.75 + 1), value = 3.75 * (1 - w).
  double lambda = 45.0 / 12.0;
  double w = (lambda * 6) / std::fma(6.0, lambda, 1.0);
  EXPECT_EQ(tree->split_values[1], std::fma(w, 0.0, lambda * (1 - w)));
  EXPECT_TRUE(tree->is_terminal(1));
}

TEST(ExtratreesRule, DrawsOneUniformPerCandidateAsSplitPoint) {
  std::vector<double> y = {1, 3, 2, 5, 4, 8, 7, 9};
  auto tree = grow_rule(5, y);
  // Replay the root: shuffle of the 8 in-bag rows, the candidate draw (one
  // uniform), then one uniform for the split point over [0, 7].
  ranger::Generator g(1);
  std::vector<std::size_t> rows(8);
  ranger::shuffle(rows, g);
  std::vector<std::size_t> candidates;
  ranger::draw_distinct(candidates, 1, 1, g);
  double point = std::fma(7.0, ranger::uniform_unit(g), 0.0);
  EXPECT_EQ(tree->split_values[0], point);
  EXPECT_EQ(tree->split_var_ids[0], 0u);
}

TEST(BetaRule, SplitsClearGroupsAndNeedsTwoRowsPerSide) {
  std::vector<double> y = {0.1, 0.12, 0.15, 0.11, 0.8, 0.85, 0.82, 0.9};
  auto tree = grow_rule(6, y);
  ASSERT_GE(tree->num_nodes(), 3u);
  EXPECT_EQ(tree->split_values[0], 3.5);
  // Three rows: every split leaves a side with fewer than two rows.
  auto small = grow_rule(6, {0.2, 0.5, 0.9});
  EXPECT_EQ(small->num_nodes(), 1u);
  EXPECT_DOUBLE_EQ(small->split_values[0], 1.6 / 3);
}

TEST(BetaRule, LogLikelihoodClampsItsArguments) {
  // y = 0 is read as machine epsilon, y = 1 as the largest double below 1.
  EXPECT_EQ(ranger::beta_log_likelihood(0, 0.5, 2), ranger::beta_log_likelihood(2.220446049250313e-16, 0.5, 2));
  EXPECT_EQ(ranger::beta_log_likelihood(1, 0.5, 2), ranger::beta_log_likelihood(0.9999999999999998, 0.5, 2));
  // Beta(1, 1) is uniform: log density 0.
  EXPECT_NEAR(ranger::beta_log_likelihood(0.3, 0.5, 2), 0.0, 1e-15);
}

TEST(MaxstatRule, SplitsASignalAndLeavesNoiseTerminal) {
  std::vector<double> step(40);
  for (std::size_t i = 0; i < 40; ++i) step[i] = i < 20 ? 1.0 + 0.01 * double(i % 3) : 5.0;
  auto tree = grow_rule(4, step, 5);
  ASSERT_GE(tree->num_nodes(), 3u);
  EXPECT_EQ(tree->split_values[0], 19.5);
  // A response unrelated to x (alternating): the adjusted p exceeds alpha 0.5.
  std::vector<double> noise(40);
  for (std::size_t i = 0; i < 40; ++i) noise[i] = double(i % 2);
  EXPECT_EQ(grow_rule(4, noise, 5)->num_nodes(), 1u);
}

}  // namespace
