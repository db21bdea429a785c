// Trees equal R's rpart on the fixtures of tests/oracle/rpart (made by
// make_fixtures.R): frame, splits, csplit, cptable and where.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "tests/rpart/front_support.hpp"

#include "support/errors.hpp"

namespace {

using namespace rpart_test;
using velmor::rstats::rpart;
using velmor::rstats::RpartControl;
using velmor::rstats::RpartResult;

struct FixtureCase {
  std::string name;
  int seed;  // R's set.seed before rpart
};

class Fixture : public ::testing::TestWithParam<FixtureCase> {};

TEST_P(Fixture, GrownWithoutCrossValidationEqualsR) {
  DataSet d = read_data_set(GetParam().name);
  ASSERT_FALSE(d.y.empty());
  SeededSampler sampler(GetParam().seed);
  RpartResult r = rpart(rpart_data(d), r_control(0), sampler.fn(), nullptr);
  EXPECT_EQ(sampler.calls, 0);
  EXPECT_FALSE(r.has_xval);
  EXPECT_EQ(r.xval, 0);
  EXPECT_TRUE(r.warnings.empty());
  expect_tree_equals_r(tree_from_result(r), GetParam().name + "_xval0", 0);
}

// The cross-validated columns sum the fold errors in R's order with R's
// operations; they agree to the bit on these fixtures, and are allowed 1e-12
// relative since an x86 R build may contract or reorder their sums.
TEST_P(Fixture, TenFoldCrossValidationEqualsR) {
  DataSet d = read_data_set(GetParam().name);
  SeededSampler sampler(GetParam().seed);
  RpartResult r = rpart(rpart_data(d), r_control(10), sampler.fn(), nullptr);
  EXPECT_EQ(sampler.calls, 1);
  // The folds are R's: the permutation R drew after set.seed.
  std::vector<double> perm = read_csv(GetParam().name + "_xval10_perm.csv").numbers("p");
  EXPECT_EQ(std::vector<double>(sampler.last.begin(), sampler.last.end()), perm);
  EXPECT_TRUE(r.has_xval);
  EXPECT_EQ(r.xval, 10);
  expect_tree_equals_r(tree_from_result(r), GetParam().name + "_xval10", 1e-12);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, Fixture,
                         ::testing::Values(FixtureCase{"numeric", 11}, FixtureCase{"missing", 22},
                                           FixtureCase{"ties", 33},
                                           FixtureCase{"categorical", 44}),
                         [](const ::testing::TestParamInfo<FixtureCase>& info) {
                           return info.param.name;
                         });

// minsplit and minbucket settled from each other as rpart.control does:
// neither given 20 and 7, minbucket 5 gives 15, minsplit 10 gives 3, 11 gives 4.
struct ControlCase {
  const char* label;
  std::optional<int> minsplit, minbucket;
};

class SettledControls : public ::testing::TestWithParam<ControlCase> {};

TEST_P(SettledControls, EqualR) {
  DataSet d = read_data_set("numeric");
  RpartControl c = r_control(0);
  c.cp = 0.001;
  c.minsplit = GetParam().minsplit;
  c.minbucket = GetParam().minbucket;
  RpartResult r = rpart(rpart_data(d), c, {}, nullptr);
  expect_tree_equals_r(tree_from_result(r), std::string("controls_") + GetParam().label, 0);
}

INSTANTIATE_TEST_SUITE_P(Controls, SettledControls,
                         ::testing::Values(ControlCase{"defaults", {}, {}},
                                           ControlCase{"minbucket5", {}, 5},
                                           ControlCase{"minsplit10", 10, {}},
                                           ControlCase{"minsplit11", 11, {}}),
                         [](const ::testing::TestParamInfo<ControlCase>& info) {
                           return std::string(info.param.label);
                         });

TEST(Weights, CaseWeightsEqualR) {
  DataSet d = read_data_set("numeric");
  std::vector<double> w = read_csv("weighted_weights.csv").numbers("w");
  RpartResult r = rpart(rpart_data(d, w), r_control(0), {}, nullptr);
  expect_tree_equals_r(tree_from_result(r), "weighted", 0);
}

// The look-ups of the fitted tree: R's frame node numbers of where, and
// predict() on the training rows (the yval of those nodes).
TEST(Lookups, LeafNodesAndFittedValuesFollowWhere) {
  DataSet d = read_data_set("missing");
  const velmor::models::RpartFit fit = rpart(rpart_data(d), r_control(0), {}, nullptr);
  Csv frame = read_csv("missing_xval0_frame.csv");
  Csv where = read_csv("missing_xval0_where.csv");
  std::vector<std::int32_t> leaves = fit.leaf_nodes();
  std::vector<double> fitted = fit.fitted();
  ASSERT_EQ(leaves.size(), where.rows.size());
  for (std::size_t i = 0; i < leaves.size(); ++i) {
    auto row = static_cast<std::size_t>(where.number(i, "where")) - 1;
    EXPECT_EQ(leaves[i], static_cast<int>(frame.number(row, "node")));
    EXPECT_EQ(fitted[i], frame.number(row, "yval"));
  }
}

TEST(Lookups, NodePositionOutsideTheTreeIsRefused) {
  DataSet d = read_data_set("ties");
  velmor::models::RpartFit fit = rpart(rpart_data(d), r_control(0), {}, nullptr);
  fit.node_of_row[3] = static_cast<std::int32_t>(fit.nodes.size()) + 1;
  EXPECT_VELMOR_ERROR((void)fit.fitted(), 7, "rpart: a row's node lies outside the tree.", "rpart：某行所在的节点不在树中。");
}

}  // namespace

namespace {

using namespace rpart_test;

// The other surrogate settings, cross-validated as R does it (set.seed(22)).
struct VariantCase {
  const char* label;
  int usesurrogate, maxsurrogate, surrogatestyle;
};

class SurrogateSettings : public ::testing::TestWithParam<VariantCase> {};

TEST_P(SurrogateSettings, EqualR) {
  const VariantCase& v = GetParam();
  DataSet d = read_data_set("missing");
  velmor::rstats::RpartControl c = r_control(10);
  c.usesurrogate = v.usesurrogate;
  c.maxsurrogate = v.maxsurrogate;
  c.surrogatestyle = v.surrogatestyle;
  SeededSampler sampler(22);
  velmor::rstats::RpartResult r = velmor::rstats::rpart(rpart_data(d), c, sampler.fn(), nullptr);
  EXPECT_TRUE(r.warnings.empty());
  const std::string stem = std::string("missing_") + v.label;
  Csv sound = read_csv(stem + "_xpred_errors.csv");
  expect_tree_equals_r(tree_from_result(r), stem, sound.found ? -1 : 1e-12);
  if (!sound.found) return;
  // Rows that stop at a node add their own errors; R's table adds the previous
  // held-out row's there. The expected values come from R's cross-validated
  // predictions with the same folds (xpred.rpart); R sums them with colSums in
  // long double, hence 1e-12 relative.
  ASSERT_EQ(r.cp_table.size(), sound.rows.size());
  for (std::size_t i = 0; i < sound.rows.size(); ++i) {
    EXPECT_LE(rel_diff(sound.number(i, "xerror"), r.cp_table[i].cv_error), 1e-12) << i;
    EXPECT_LE(rel_diff(sound.number(i, "xstd"), r.cp_table[i].cv_std), 1e-12) << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Variants, SurrogateSettings,
                         ::testing::Values(VariantCase{"use0", 0, 5, 0},
                                           VariantCase{"use1", 1, 5, 0},
                                           VariantCase{"nosurrogates", 2, 0, 0},
                                           VariantCase{"style1", 2, 5, 1}),
                         [](const ::testing::TestParamInfo<VariantCase>& info) {
                           return std::string(info.param.label);
                         });

}  // namespace
