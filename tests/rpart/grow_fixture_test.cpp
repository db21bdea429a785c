// Trees grown without cross-validation equal R's rpart(..., xval = 0).
#include <gtest/gtest.h>

#include <string>

#include "tests/rpart/core_support.hpp"

namespace {

using namespace rpart_test;

class GrowFixture : public ::testing::TestWithParam<std::string> {};

// Runs the core with default options and no cross-validation; a nonzero code fails the test and
// prints the core's message.
TEST_P(GrowFixture, EqualsRpartWithoutCrossValidation) {
  DataSet d = read_data_set(GetParam());
  ASSERT_FALSE(d.y.empty());
  CoreRun run;
  run_core(d, CoreOptions{}, run);
  ASSERT_EQ(run.code, 0) << run.out.message;
  // Without folds the cp table has three columns: cp, splits and relative error.
  EXPECT_EQ(run.out.cp_columns, 3);
  expect_tree_equals_r(tree_from_core(run, d.names), GetParam() + "_xval0", kTol);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, GrowFixture,
                         ::testing::Values("numeric", "missing", "ties", "categorical"));

}  // namespace

namespace {

using namespace rpart_test;

// The folds R drew: row k's group is ((p_k - 1) mod 10) + 1 for R's
// sample.int(n) after set.seed.
std::vector<std::int32_t> r_groups(const std::string& stem, int xval) {
  Csv perm = read_csv(stem + "_perm.csv");
  std::vector<std::int32_t> groups;
  // For example p = 13 with 10 folds gives ((13 - 1) mod 10) + 1 = 3.
  for (double p : perm.numbers("p")) groups.push_back(((static_cast<int>(p) - 1) % xval) + 1);
  return groups;
}

class CoreCrossValidation : public ::testing::TestWithParam<std::string> {};

TEST_P(CoreCrossValidation, EqualsRpartWithTenFolds) {
  DataSet d = read_data_set(GetParam());
  CoreOptions o;
  o.xval = 10;
  // Feeds the core R's own fold assignment, so no sampler is involved.
  o.groups = r_groups(GetParam() + "_xval10", 10);
  CoreRun run;
  run_core(d, o, run);
  ASSERT_EQ(run.code, 0) << run.out.message;
  // With folds the table gains the two cross-validated columns, and the tree must match R's
  // exactly (tolerance 0).
  EXPECT_EQ(run.out.cp_columns, 5);
  expect_tree_equals_r(tree_from_core(run, d.names), GetParam() + "_xval10", 0);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, CoreCrossValidation,
                         ::testing::Values("numeric", "missing", "ties", "categorical"));

}  // namespace
