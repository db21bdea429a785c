// Growing rules of the tree core on small hand-made data.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "tests/rpart/core_support.hpp"
#include "tests/rpart/front_support.hpp"

namespace {

using namespace rpart_test;

// n rows, y a step (0 for the first half, 10 for the rest) plus a small
// wiggle on x so that deeper splits are possible.
DataSet step_data(int n) {
  DataSet d;
  d.names = {"x"};
  d.categories = {0};
  d.x.resize(1);
  for (int i = 0; i < n; ++i) {
    d.x[0].push_back(i + 1);
    d.y.push_back((i < n / 2 ? 0 : 10) + (i % 4) * 0.5);
  }
  return d;
}

using velmor::rstats::RpartControl;

Tree grow(const DataSet& d, RpartControl c = r_control(0), const std::vector<double>& w = {}) {
  return tree_from_result(velmor::rstats::rpart(rpart_data(d, w), c, {}, nullptr));
}

TEST(Grow, MinsplitNineteenRowsStayALeafTwentySplit) {
  // minbucket is 7 either way; only the row count against minsplit 20 differs.
  EXPECT_EQ(grow(step_data(19)).frame.size(), 1u);
  Tree t = grow(step_data(20));
  ASSERT_GE(t.frame.size(), 3u);
  EXPECT_EQ(t.frame[0].var, "x");
  EXPECT_EQ(t.frame[1].node, 2);
}

TEST(Grow, MaxdepthOneSplitsOnlyTheRoot) {
  RpartControl o = r_control(0);
  o.minsplit = 2;
  o.minbucket = 1;
  o.cp = 0;
  o.maxdepth = 1;
  Tree t = grow(step_data(40), o);
  ASSERT_EQ(t.frame.size(), 3u);
  EXPECT_EQ(t.frame[1].node, 2);
  EXPECT_EQ(t.frame[2].node, 3);
  EXPECT_EQ(t.frame[1].var, "<leaf>");
  EXPECT_EQ(t.frame[2].var, "<leaf>");
  o.maxdepth = 2;
  EXPECT_EQ(grow(step_data(40), o).frame.size(), 7u);
}

TEST(Grow, LargeCpLeavesTheRootALeaf) {
  RpartControl o = r_control(0);
  o.cp = 0.99;
  Tree t = grow(step_data(40), o);
  ASSERT_EQ(t.frame.size(), 1u);
  EXPECT_EQ(t.cptable.size(), 1u);
  EXPECT_TRUE(t.splits.empty());
}

TEST(Grow, EqualImprovementsKeepModelOrderAndACopyIsAPerfectSurrogate) {
  DataSet d = step_data(40);
  d.names = {"a", "b"};
  d.categories = {0, 0};
  d.x.push_back(d.x[0]);
  RpartControl o = r_control(0);
  o.maxdepth = 1;
  Tree t = grow(d, o);
  ASSERT_EQ(t.splits.size(), 3u);  // primary a, competitor b, surrogate b
  EXPECT_EQ(t.splits[0].var, "a");
  EXPECT_EQ(t.splits[1].var, "b");
  EXPECT_EQ(t.splits[0].improve, t.splits[1].improve);
  EXPECT_EQ(t.splits[2].var, "b");
  EXPECT_EQ(t.splits[2].improve, 1);  // agreement
  EXPECT_EQ(t.splits[2].adj, 1);
  EXPECT_EQ(t.frame[0].ncompete, 1);
  EXPECT_EQ(t.frame[0].nsurrogate, 1);

  o.maxcompete = 0;  // only the best primary split is kept
  t = grow(d, o);
  EXPECT_EQ(t.frame[0].ncompete, 0);
  EXPECT_EQ(t.splits[0].var, "a");
}

TEST(Grow, ConstantVariableIsNeverTried) {
  DataSet d = step_data(40);
  d.names = {"c", "x"};
  d.categories = {0, 0};
  d.x.insert(d.x.begin(), std::vector<double>(40, 3.0));
  Tree t = grow(d);
  for (const SplitRow& s : t.splits) EXPECT_NE(s.var, "c");
}

TEST(Grow, RowThatNoSurrogateSendsStopsAtTheInternalNode) {
  // With usesurrogate 0 a row missing the split variable stays in the node,
  // even though the surrogate z could send it.
  DataSet d = step_data(40);
  d.names = {"x", "z"};
  d.categories = {0, 0};
  d.x.push_back(d.x[0]);
  d.x[0][5] = NA;
  d.x[1][6] = NA;
  d.x[1][30] = 1;  // z splits a little worse than x
  RpartControl o = r_control(0);
  o.maxdepth = 1;
  o.usesurrogate = 0;
  Tree t = grow(d, o);
  ASSERT_EQ(t.frame.size(), 3u);
  ASSERT_EQ(t.splits[0].var, "x");
  // Row 5 (missing x) stays in the root, frame row 1; row 6 is sent by x.
  EXPECT_EQ(t.where[5], 1);
  EXPECT_EQ(t.where[6], 2);
  EXPECT_EQ(t.frame[0].n - t.frame[1].n - t.frame[2].n, 1);

  o.usesurrogate = 1;  // now z sends it left, with the other low rows
  t = grow(d, o);
  EXPECT_EQ(t.where[5], 2);
  EXPECT_EQ(t.frame[0].n - t.frame[1].n - t.frame[2].n, 0);
  EXPECT_EQ(t.splits.back().count, 1);  // the surrogate directed one row
}

TEST(Grow, ZeroWeightRowsAreCountedButDoNotSearch) {
  DataSet d = step_data(20);
  std::vector<double> w(20, 1.0);
  w[0] = 0;
  Tree t = grow(d, r_control(0), w);
  EXPECT_EQ(t.frame[0].n, 20);
  EXPECT_EQ(t.frame[0].wt, 19);
  EXPECT_EQ(t.splits[0].count, 19);  // rows used in the search
}

TEST(Grow, NoRowsGiveOneNodeWithoutEstimate) {
  DataSet d;
  d.names = {"x"};
  d.categories = {0};
  d.x.resize(1);
  Tree t = grow(d);
  ASSERT_EQ(t.frame.size(), 1u);
  EXPECT_EQ(t.frame[0].n, 0);
  EXPECT_TRUE(std::isnan(t.frame[0].yval));
}

// Refused settings and data: the core reports code 1 and its message instead
// of reading outside its arrays.
struct RefusalCase {
  const char* name;
  double minbucket;
  double category_value;
  const char* message;
};

class CoreRefusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(CoreRefusal, FailsWithAMessage) {
  const RefusalCase& c = GetParam();
  DataSet d = step_data(30);
  d.names.push_back("g");
  d.categories.push_back(3);
  d.x.emplace_back();
  for (int i = 0; i < 30; ++i) d.x[1].push_back(1 + i % 3);
  d.x[1][4] = c.category_value;
  velmor::rstats::RpartCoreOutput out;
  EXPECT_EQ(run_core(d, c.minbucket, out), 1);
  EXPECT_STREQ(out.message, c.message);
  EXPECT_EQ(out.where, nullptr);
  EXPECT_EQ(out.node_ints, nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CoreRefusal,
    ::testing::Values(
        RefusalCase{"bucket0", 0, 1, "minbucket must be at least 1"},
        RefusalCase{"bucket_negative", -3, 1, "minbucket must be at least 1"},
        RefusalCase{"bucket_nan", NA, 1, "Invalid value for 'minbucket'"},
        RefusalCase{"bucket_huge", 1e10, 1, "Invalid value for 'minbucket'"},
        RefusalCase{"code4", 7, 4, "category code outside 1..3 for variable 2"},
        RefusalCase{"code0", 7, 0, "category code outside 1..3 for variable 2"},
        RefusalCase{"code_fraction", 7, 1.5, "category code outside 1..3 for variable 2"}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return info.param.name; });

TEST(CoreRefusal, NonFiniteCategoryIsMissingNotRefused) {
  DataSet d = step_data(30);
  d.names.push_back("g");
  d.categories.push_back(3);
  d.x.emplace_back(30, 2.0);
  d.x[1][4] = INFINITY;
  velmor::rstats::RpartCoreOutput out;
  EXPECT_EQ(run_core(d, 7, out), 0) << out.message;
}

}  // namespace
