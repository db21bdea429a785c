// Single regression trees: structure and impurity importance against R's
// ranger, terminal rules, bootstrap and prediction.
#include <algorithm>
#include <cmath>
#include <numeric>

#include "tests/ranger/support.hpp"

namespace {

using ranger_test::OpenTree;
using ranger_test::TreeCase;

struct OracleCase {
  const char* name;
  std::uint32_t min_node_size;
  std::uint32_t split_rule = 1;
};

class TreeVersusR : public ::testing::TestWithParam<OracleCase> {};

// Split values are midpoints of data values and must match exactly. Terminal
// means and importances are sums of the same responses added in another
// order (R shuffles the in-bag rows with its own integer draws), so they agree
// to rounding: relative 1e-12 for means, and 1e-9 of the largest importance
// for the importances, which are differences of sums of squares (or, for the
// beta rule, of sums of log-likelihoods; maxstat adds its statistics).
TEST_P(TreeVersusR, StructureAndImportanceMatch) {
  const OracleCase& c = GetParam();
  std::string name = c.name;
  auto columns = ranger_test::read_csv(name + "_data.csv");
  std::size_t p = 0;
  std::vector<double> x;
  while (columns.count("x" + std::to_string(p + 1)) != 0) {
    const auto& col = columns["x" + std::to_string(p + 1)];
    x.insert(x.end(), col.begin(), col.end());
    ++p;
  }
  TreeCase tc(x, columns["y"], p);
  tc.min_node_size = {c.min_node_size};
  tc.settings.split_rule = c.split_rule;
  for (double count : columns["inbag"]) tc.manual_inbag.push_back(static_cast<std::size_t>(count));
  auto tree = tc.grow();

  auto expected = ranger_test::read_csv(name + "_tree.csv");
  ASSERT_EQ(tree->num_nodes(), expected["node"].size());
  for (std::size_t k = 0; k < tree->num_nodes(); ++k) {
    SCOPED_TRACE("node " + std::to_string(k));
    EXPECT_EQ(tree->child_node_ids[0][k], expected["left"][k]);
    EXPECT_EQ(tree->child_node_ids[1][k], expected["right"][k]);
    double want = expected["value"][k];
    if (expected["terminal"][k] == 0) {
      EXPECT_EQ(tree->split_var_ids[k], expected["var"][k]);
      EXPECT_EQ(tree->split_values[k], want);
    } else {
      EXPECT_NEAR(tree->split_values[k], want, 1e-12 * std::max(1.0, std::fabs(want)));
    }
  }
  auto importance = ranger_test::read_numbers(name + "_importance.txt");
  ASSERT_EQ(importance.size(), p);
  double scale = std::max(1.0, *std::max_element(importance.begin(), importance.end()));
  for (std::size_t j = 0; j < p; ++j) EXPECT_NEAR(tc.importance[j], importance[j], 1e-9 * scale);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, TreeVersusR,
                         ::testing::Values(OracleCase{"smooth", 5}, OracleCase{"wide", 12},
                                           OracleCase{"ties", 5},
                                           OracleCase{"constant", 5},
                                           OracleCase{"big_nodesize", 60},
                                           OracleCase{"nodesize1", 1},
                                           OracleCase{"maxstat", 5, 4},
                                           OracleCase{"beta", 10, 6}),
                         [](const auto& info) { return std::string(info.param.name); });

// Rows 0..n-1 with x = row and y given; one variable.
std::unique_ptr<OpenTree> grow_on_line(const std::vector<double>& y, std::uint32_t node_size,
                                       std::vector<double>* importance = nullptr) {
  std::vector<double> x(y.size());
  std::iota(x.begin(), x.end(), 0.0);
  TreeCase tc(x, y, 1);
  tc.min_node_size = {node_size};
  tc.manual_inbag.assign(y.size(), 1);
  auto tree = tc.grow();
  if (importance != nullptr) *importance = tc.importance;
  return tree;
}

// The root's candidate list of a tree grown with a manual in-bag sample of
// `rows` rows: the in-bag rows are shuffled first, then the candidates drawn.
std::vector<std::size_t> root_candidates(std::uint32_t seed, std::size_t rows, std::size_t p,
                                         std::size_t mtry) {
  ranger::Generator g(seed);
  std::vector<std::size_t> sample(rows);
  ranger::shuffle(sample, g);
  std::vector<std::size_t> candidates;
  ranger::draw_distinct(candidates, p, mtry, g);
  return candidates;
}

struct TerminalCase {
  const char* what;
  std::vector<double> y;
  std::uint32_t node_size;
  std::size_t nodes;    // nodes of the grown tree
  double root_value;    // split value of the root, or its terminal value
};

TEST(TreeRegressionTerminal, Table) {
  const std::vector<TerminalCase> cases = {
      // At most min_node_size rows: terminal with the mean.
      {"five rows, size 5", {1, 2, 3, 4, 10}, 5, 1, 4.0},
      // Six rows split; the best cut separates the outlier: between x=4 and x=5.
      {"six rows, size 5", {1, 1, 1, 1, 1, 9}, 5, 3, 4.5},
      // Equal responses: terminal with that response, whatever the size.
      {"pure", {2, 2, 2, 2, 2, 2, 2, 2}, 1, 1, 2.0},
      // A missing response never makes a node pure; the variance search then
      // finds no decrease that is a number, so the root is terminal with NaN.
      {"missing response", {2, 2, std::nan(""), 2, 2, 2}, 1, 1, std::nan("")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto tree = grow_on_line(c.y, c.node_size);
    EXPECT_EQ(tree->num_nodes(), c.nodes);
    if (std::isnan(c.root_value)) {
      EXPECT_TRUE(std::isnan(tree->split_values[0]));
    } else {
      EXPECT_EQ(tree->split_values[0], c.root_value);
    }
  }
}

TEST(TreeRegressionSplit, EqualDecreasesKeepTheFirstCandidateAndSmallerValue) {
  // Two identical columns: the tie goes to the first in the candidate list.
  // mtry = p = 2 draws both by Fisher-Yates, so the list order comes from the
  // tree's stream; the split variable must be the candidate drawn first.
  std::vector<double> col = {0, 1, 2, 3, 4, 5, 6, 7};
  std::vector<double> x = col;
  x.insert(x.end(), col.begin(), col.end());
  std::vector<double> y = {0, 0, 0, 0, 5, 5, 5, 5};
  for (std::uint32_t seed : {1u, 2u, 3u, 4u, 5u, 6u}) {
    TreeCase tc(x, y, 2);
    tc.settings.seed = seed;
    tc.min_node_size = {1};
    tc.manual_inbag.assign(8, 1);
    auto tree = tc.grow();
    EXPECT_EQ(tree->split_var_ids[0], root_candidates(seed, 8, 2, 2)[0]) << "seed " << seed;
    EXPECT_EQ(tree->split_values[0], 3.5);
  }
}

TEST(TreeRegressionSplit, MidpointOfAdjacentDoublesFallsToTheLowerValue) {
  double a = 1.0;
  double b = std::nextafter(1.0, 2.0);  // (a + b) / 2 rounds to b
  std::vector<double> x = {a, a, a, b, b, b};
  TreeCase tc(x, {0, 0, 0, 1, 1, 1}, 1);
  tc.min_node_size = {1};
  tc.manual_inbag.assign(6, 1);
  auto tree = tc.grow();
  ASSERT_EQ(tree->num_nodes(), 3u);
  EXPECT_EQ(tree->split_values[0], a);
  // Rows equal to the split value go left.
  tree->predict(tc.data.get(), false);
  for (std::size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(tree->prediction_terminal_node_ids[i], i < 3 ? 1u : 2u);
  }
}

TEST(TreeRegressionSplit, ConstantCandidatesLeaveTheNodeTerminal) {
  // Column 0 is constant, column 1 would split; with mtry 1 the root's single
  // candidate decides. Replay the draw to know which one it is.
  std::vector<double> x = {3, 3, 3, 3, 3, 3, 0, 1, 2, 3, 4, 5};
  std::vector<double> y = {0, 0, 0, 9, 9, 9};
  for (std::uint32_t seed = 1; seed <= 8; ++seed) {
    TreeCase tc(x, y, 2);
    tc.settings.mtry = 1;
    tc.settings.seed = seed;
    tc.min_node_size = {1};
    tc.manual_inbag.assign(6, 1);
    auto tree = tc.grow();
    if (root_candidates(seed, 6, 2, 1)[0] == 0) {
      EXPECT_EQ(tree->num_nodes(), 1u);
      EXPECT_EQ(tree->split_values[0], 4.5);
    } else {
      EXPECT_EQ(tree->num_nodes(), 3u);
      EXPECT_EQ(tree->split_values[0], 2.5);
    }
  }
}

TEST(TreeRegressionImportance, EqualsReductionOfSumOfSquares) {
  // One split of {1,1,1,5,5,5}: node SS = 24, children SS = 0.
  std::vector<double> importance;
  auto tree = grow_on_line({1, 1, 1, 5, 5, 5}, 1, &importance);
  ASSERT_EQ(tree->num_nodes(), 3u);
  EXPECT_DOUBLE_EQ(importance[0], 24.0);
}

TEST(TreeBootstrap, WithReplacementDrawsEveryRowCountAndSortedOob) {
  std::vector<double> x(40), y(40);
  for (int i = 0; i < 40; ++i) {
    x[i] = i % 7;
    y[i] = i * 0.5;
  }
  TreeCase tc(x, y, 1);
  tc.settings.keep_inbag = true;
  auto a = tc.grow();
  std::size_t total = std::accumulate(a->inbag_counts.begin(), a->inbag_counts.end(),
                                      std::size_t{0});
  EXPECT_EQ(total, 40u);
  EXPECT_TRUE(std::is_sorted(a->oob_sample_ids.begin(), a->oob_sample_ids.end()));
  EXPECT_EQ(a->num_samples_oob, a->oob_sample_ids.size());
  for (std::size_t row : a->oob_sample_ids) EXPECT_EQ(a->inbag_counts[row], 0u);
  // The bootstrap is the first 40 index draws of the tree's stream.
  ranger::Generator g(1);
  std::vector<std::size_t> counts(40, 0);
  for (int k = 0; k < 40; ++k) ++counts[ranger::uniform_index(g, 0, 39)];
  EXPECT_EQ(a->inbag_counts, counts);
  // Same seed, same data: the same tree.
  auto b = tc.grow();
  EXPECT_EQ(a->split_values, b->split_values);
  EXPECT_EQ(a->split_var_ids, b->split_var_ids);
}

TEST(TreeBootstrap, WithoutReplacementKeepsShuffledOobAndDoesNotAdvanceTheStream) {
  std::vector<double> x(20), y(20);
  for (int i = 0; i < 20; ++i) {
    x[i] = i;
    y[i] = (i * 7) % 5;
  }
  TreeCase tc(x, y, 1);
  tc.settings.sample_with_replacement = false;
  tc.sample_fraction = {0.5};
  tc.min_node_size = {100};  // the root stays terminal: one candidate draw
  auto tree = tc.grow();
  ranger::Generator g(1);
  std::vector<std::size_t> in, out;
  ranger::shuffle_and_split(in, out, 20, 10, g);
  EXPECT_EQ(tree->oob_sample_ids, out);
  double sum = 0;
  for (std::size_t row : in) sum += y[row];
  EXPECT_DOUBLE_EQ(tree->split_values[0], sum / 10);
}

TEST(TreePermutationImportance, UnusedVariablesGetNothing) {
  // y depends on column 0 only; column 1 is constant and never split on.
  std::vector<double> x(60), y(30);
  for (int i = 0; i < 30; ++i) {
    x[i] = i;
    x[30 + i] = 1;
    y[i] = i < 15 ? 0 : 10;
  }
  TreeCase tc(x, y, 2);
  tc.settings.importance_mode = 3;
  auto tree = tc.grow();
  tree->predict(tc.data.get(), true);
  std::vector<double> importance(2, 0), variance(2, 0), casewise;
  tree->compute_permutation_importance(importance, variance, casewise);
  EXPECT_GT(importance[0], 0);
  EXPECT_EQ(importance[1], 0);
}


TEST(TreeRegressionSplit, UnorderedCategoriesSplitBySubset) {
  // Codes 1 and 3 have responses near 0, codes 2 and 4 near 10. Each
  // partition is tried once, as the subsets t = 1 .. 7 of the four codes
  // (the highest code never in the subset); t = 5 is {1, 3}, which goes
  // right: split value = bits 0 and 2 = 5.
  std::vector<double> x = {1, 2, 3, 4, 1, 2, 3, 4, 1, 2, 3, 4};
  std::vector<double> y = {0, 10, 0.5, 10.5, 0.2, 9.8, 0.1, 10.1, 0.3, 9.9, 0.4, 10.2};
  TreeCase tc(x, y, 1);
  tc.data->set_ordered({false});
  tc.min_node_size = {1};
  tc.manual_inbag.assign(12, 1);
  auto tree = tc.grow();
  ASSERT_GE(tree->num_nodes(), 3u);
  EXPECT_EQ(tree->split_values[0], 5.0);
  tree->predict(tc.data.get(), false);
  for (std::size_t i = 0; i < 12; ++i) {
    std::size_t child = tree->child_node_ids[(i % 2 == 0) ? 1 : 0][0];
    std::size_t node = tree->prediction_terminal_node_ids[i];
    // Follow parents up: every row ends in the subtree of its side.
    while (node != child && node != 0) {
      std::size_t parent = 0;
      for (std::size_t k = 0; k < tree->num_nodes(); ++k) {
        if (tree->child_node_ids[0][k] == node || tree->child_node_ids[1][k] == node) parent = k;
      }
      node = parent;
    }
    EXPECT_EQ(node, child) << "row " << i;
  }
}


TEST(TreeRegressionSplit, MissingValuesGoToTheBetterSide) {
  // Rows with a missing x have response 10. At the cut 3.5 (left 0 0 0,
  // right 5 5 5) the decrease with the missing rows on the right,
  // 0 + 35^2 / 5 = 245, beats the one with them on the left,
  // 20^2 / 5 + 15^2 / 3 = 155, so they go right.
  double nan = std::nan("");
  std::vector<double> x = {nan, nan, 1, 2, 3, 4, 5, 6};
  std::vector<double> y = {10, 10, 0, 0, 0, 5, 5, 5};
  // Both ordered searches: over the column's index, and (with memory-saving
  // splitting) over the node's own values.
  for (bool memory_saving : {false, true}) {
    SCOPED_TRACE(memory_saving ? "node values" : "global index");
    std::vector<double> y_copy = y;
    auto data = std::make_unique<velmor::forest::DataVelmor>(x.data(), y_copy.data(), 8, 1);
    data->set_missing_values(true);
    data->build_index();
    TreeCase tc({0}, {0}, 1);
    tc.data = std::move(data);
    tc.settings.num_samples = 8;
    tc.min_node_size = {1};
    tc.settings.memory_saving_splitting = memory_saving;
    tc.manual_inbag.assign(8, 1);
    auto tree = tc.grow();
    ASSERT_EQ(tree->child_node_ids.size(), 3u);
    EXPECT_EQ(tree->split_values[0], 3.5);
    std::size_t right = tree->child_node_ids[1][0];
    EXPECT_EQ(tree->child_node_ids[2][0], right);
    // The left child (0 0 0) is pure: terminal, no missing-value child.
    std::size_t left = tree->child_node_ids[0][0];
    EXPECT_TRUE(tree->is_terminal(left));
    EXPECT_EQ(tree->child_node_ids[2][left], 0u);
    // Prediction follows the same way: missing rows end below the right child.
    tree->predict(tc.data.get(), false);
    for (std::size_t i = 0; i < 8; ++i) {
      bool below_left = tree->prediction_terminal_node_ids[i] == left;
      EXPECT_EQ(below_left, i >= 2 && i <= 4) << "row " << i;
    }
  }
}


TEST(TreeRegressionTerminal, MaxDepthLimitsTheLevels) {
  // 32 distinct rows and node size 1 would grow a full tree; depth d keeps
  // 2^(d+1) - 1 nodes, and 0 means no limit.
  std::vector<double> x(32), y(32);
  std::iota(x.begin(), x.end(), 0.0);
  for (std::size_t i = 0; i < 32; ++i) y[i] = double(i * i);
  for (std::uint32_t depth : {0u, 1u, 2u, 3u}) {
    TreeCase tc(x, y, 1);
    tc.min_node_size = {1};
    tc.manual_inbag.assign(32, 1);
    tc.settings.max_depth = depth;
    auto tree = tc.grow();
    std::size_t expected = depth == 0 ? 63u : (std::size_t{2} << depth) - 1;
    EXPECT_EQ(tree->num_nodes(), expected) << "depth " << depth;
  }
}

}  // namespace
