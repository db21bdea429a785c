// The rpart front end: repairs and warnings, refusals, used rows, the
// sampler, the lock and cancellation.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "core/context.hpp"
#include "core/error.hpp"
#include "tests/rpart/front_support.hpp"

#include "support/errors.hpp"

namespace {

using namespace rpart_test;
using velmor::rstats::rpart;
using velmor::rstats::RpartControl;
using velmor::rstats::RpartData;
using velmor::rstats::RpartResult;

// ---- repairs and warnings ---------------------------------------------------

struct RepairCase {
  const char* name;
  int maxcompete, xval, usesurrogate, surrogatestyle;
  std::vector<std::string> warnings;  // English texts, in order
  // The xval reported by the result after repair; every case expects 0, since a negative xval is
  // replaced by 0 and the other cases ask for 0.
  int repaired_xval;
};

class Repair : public ::testing::TestWithParam<RepairCase> {};

// Grows a tree with spoiled controls, checks the English warnings in order and that each one also
// has a Chinese text, then checks the tree against one grown with the corrected controls.
TEST_P(Repair, WarnsAndUsesTheRepairedValue) {
  const RepairCase& c = GetParam();
  DataSet d = read_data_set("missing");
  RpartControl ctl = r_control(0);
  ctl.maxcompete = c.maxcompete;
  ctl.xval = c.xval;
  ctl.usesurrogate = c.usesurrogate;
  ctl.surrogatestyle = c.surrogatestyle;
  RpartResult r = rpart(rpart_data(d), ctl, {}, nullptr);
  std::vector<std::string> got;
  for (const auto& w : r.warnings) {
    got.push_back(w.en);
    EXPECT_FALSE(w.zh.empty());
  }
  EXPECT_EQ(got, c.warnings);
  EXPECT_EQ(r.xval, c.repaired_xval);
  // The repaired xval is 0, so no cross-validation runs and the result carries no cross-validated
  // columns.
  EXPECT_FALSE(r.has_xval);

  // The tree equals the one grown with the repaired values given directly.
  RpartControl direct = r_control(0);
  // The repair rules mirrored here: maxcompete below 0 becomes 0, usesurrogate outside 0..2
  // becomes 2, surrogatestyle outside 0..1 becomes 0; for the "all" case (-5, 7, 9) that gives 0,
  // 2, 0. xval needs no repair here since r_control(0) already sets it to 0.
  direct.maxcompete = c.maxcompete < 0 ? 0 : c.maxcompete;
  direct.usesurrogate = c.usesurrogate < 0 || c.usesurrogate > 2 ? 2 : c.usesurrogate;
  direct.surrogatestyle = c.surrogatestyle < 0 || c.surrogatestyle > 1 ? 0 : c.surrogatestyle;
  RpartResult expected = rpart(rpart_data(d), direct, {}, nullptr);
  // Only the row placement and the split count are compared, not the full tree.
  EXPECT_EQ(r.node_of_row, expected.node_of_row);
  EXPECT_EQ(r.splits.size(), expected.splits.size());
}

// The expected texts must match the front end's English warnings word for word.
const std::string kCompete =
    "The value of 'maxcompete' supplied is < 0; the value 0 was used instead";
const std::string kXval = "The value of 'xval' supplied is < 0; the value 0 was used instead";
const std::string kUse =
    "The value of 'usesurrogate' supplied was out of range, the default value of 2 is used "
    "instead.";
const std::string kStyle =
    "The value of 'surrogatestyle' supplied was out of range, the default value of 0 is used "
    "instead.";

// The "all" case fixes the order of the warnings: maxcompete, xval, usesurrogate, then
// surrogatestyle.
INSTANTIATE_TEST_SUITE_P(
    Cases, Repair,
    ::testing::Values(RepairCase{"none", 4, 0, 2, 0, {}, 0},
                      RepairCase{"compete_and_xval", -1, -2, 2, 0, {kCompete, kXval}, 0},
                      RepairCase{"use3", 4, 0, 3, 0, {kUse}, 0},
                      RepairCase{"use_negative", 4, 0, -1, 0, {kUse}, 0},
                      RepairCase{"style2", 4, 0, 2, 2, {kStyle}, 0},
                      RepairCase{"style_negative", 4, 0, 2, -1, {kStyle}, 0},
                      RepairCase{"all", -5, -1, 7, 9, {kCompete, kXval, kUse, kStyle}, 0}),
    [](const ::testing::TestParamInfo<RepairCase>& info) { return info.param.name; });

// Counts as large as int32 allows must still give the same splits as a count of 4, since the data
// has only four predictors to compete or stand in.
TEST(Controls, LargestCountsKeepEverySplit) {
  DataSet d = read_data_set("missing");
  RpartControl huge = r_control(0);
  huge.maxcompete = std::numeric_limits<std::int32_t>::max();
  huge.maxsurrogate = std::numeric_limits<std::int32_t>::max();
  RpartControl enough = r_control(0);
  enough.maxcompete = 4;  // four predictors: three competitors at most
  enough.maxsurrogate = 4;
  Tree a = tree_from_result(rpart(rpart_data(d), huge, {}, nullptr));
  Tree b = tree_from_result(rpart(rpart_data(d), enough, {}, nullptr));
  ASSERT_EQ(a.splits.size(), b.splits.size());
  for (std::size_t i = 0; i < a.splits.size(); ++i) EXPECT_EQ(a.splits[i].var, b.splits[i].var);
  EXPECT_EQ(a.where, b.where);
}

// ---- refusals ---------------------------------------------------------------

// Small data with one refusal applied by `spoil`.
class Refusal : public ::testing::Test {
 protected:
  // Ten rows with a numeric predictor x (category count 0) and a predictor g with 3 categories,
  // coded 1..3; w starts empty and is filled by tests that check the weights.
  std::vector<double> y = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  std::vector<double> x = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  std::vector<double> g = {1, 2, 3, 1, 2, 3, 1, 2, 3, 1};
  std::vector<double> w;
  // Builds a fresh RpartData from the current members, so a test changes a member and calls data()
  // again to spoil one thing at a time.
  RpartData data() const {
    RpartData d;
    d.y = y;
    d.predictors.push_back({"x", x, 0});
    d.predictors.push_back({"g", g, 3});
    d.weights = w;
    return d;
  }
  // Checks that rpart throws with the given status and both texts; SCOPED_TRACE labels any failure
  // with the English text.
  void expect(const RpartData& d, const RpartControl& c, const velmor::r::SampleIntFn& s,
              int status, const std::string& en, const std::string& zh) {
    SCOPED_TRACE(en);
    velmor::testing::expect_error([&] { rpart(d, c, s, nullptr); }, status, en, zh);
  }
};

// Problems with the data itself are refused with status 2.
TEST_F(Refusal, DataProblemsAreStatus2) {
  RpartControl c = r_control(0);
  RpartData none = data();
  none.predictors.clear();
  expect(none, c, {}, 2, "rpart: the model needs at least one predictor.", "rpart：模型至少需要一个解释变量。");

  // Three values against ten responses.
  std::vector<double> short_x = {1, 2, 3};
  RpartData d = data();
  d.predictors[1].values = short_x;
  expect(d, c, {}, 2, "rpart: predictor 'g' has a different length from the response.",
         "rpart：解释变量 'g' 的长度与响应变量不同。");

  w = {1, 1, 1};
  expect(data(), c, {}, 2, "rpart: the weights have a different length from the response.",
         "rpart：权重的长度与响应变量不同。");

  // Ten unit weights, so the only fault left is the single negative weight.
  w.assign(10, 1.0);
  w[2] = -1;
  expect(data(), c, {}, 2, "rpart: negative weights are not allowed.", "rpart：不允许负权重。");

  // A negative weight on a dropped row does not matter.
  y[2] = NA;
  EXPECT_NO_THROW(rpart(data(), c, {}, nullptr));
}

TEST_F(Refusal, CategoryCodesOutsideTheLevelsAreStatus2) {
  RpartControl c = r_control(0);
  // Codes must be whole numbers in 1..3: 0 and 4 lie outside, 2.5 is not whole and -1 is negative,
  // and each gives the same message.
  for (double bad : {0.0, 4.0, 2.5, -1.0}) {
    g[6] = bad;
    expect(data(), c, {}, 2, "rpart: predictor 'g' has a value outside its categories 1..3.",
           "rpart：解释变量 'g' 的取值超出其类别 1..3。");
  }
  g[6] = NA;  // missing is fine
  EXPECT_NO_THROW(rpart(data(), c, {}, nullptr));
  g[6] = 7;
  y[6] = NA;  // a dropped row is not checked
  EXPECT_NO_THROW(rpart(data(), c, {}, nullptr));
}

TEST_F(Refusal, ControlProblemsAreStatus1) {
  RpartControl c = r_control(5);  // the sampler is empty: depth is checked first
  // Depth is accepted only in 1..30: 31 and 0 are both refused.
  c.maxdepth = 31;
  expect(data(), c, {}, 1, "rpart: maximum depth is 30.", "rpart：最大深度为 30。");
  c.maxdepth = 0;
  expect(data(), c, {}, 1, "rpart: maximum depth must be at least 1.", "rpart：最大深度至少为 1。");

  RpartControl b = r_control(0);
  b.minsplit = 1;  // minbucket round(1 / 3) = 0
  expect(data(), b, {}, 1, "rpart: 'minbucket' must be at least 1 (minsplit 1, minbucket 0).",
         "rpart：'minbucket' 至少为 1（minsplit 1，minbucket 0）。");
  // With only minbucket 0 given, the settled minsplit is 0, as the message reports.
  b.minsplit.reset();
  b.minbucket = 0;
  expect(data(), b, {}, 1, "rpart: 'minbucket' must be at least 1 (minsplit 0, minbucket 0).",
         "rpart：'minbucket' 至少为 1（minsplit 0，minbucket 0）。");
  // The pair minsplit 2, minbucket 1 is accepted.
  b.minsplit = 2;
  b.minbucket = 1;
  EXPECT_NO_THROW(rpart(data(), b, {}, nullptr));
}

// minsplit = 3 * minbucket must not wrap for the largest minbucket (a signed
// overflow before): the tree is a single leaf, as no node reaches that size.
TEST_F(Refusal, LargestMinbucketAloneGivesOneLeaf) {
  RpartControl c = r_control(0);
  c.minbucket = std::numeric_limits<std::int32_t>::max();
  RpartResult r = rpart(data(), c, {}, nullptr);
  // Only the root exists, and it is a leaf.
  ASSERT_EQ(r.nodes.size(), 1u);
  EXPECT_EQ(r.nodes[0].variable, "<leaf>");
  EXPECT_TRUE(r.warnings.empty());
}

// Faults of the sampler are refused with status 7.
TEST_F(Refusal, SamplerProblemsAreStatus7) {
  RpartControl c = r_control(10);
  expect(data(), c, {}, 7, "rpart: cross-validation needs the R random stream (sample.int).",
         "rpart：交叉验证需要 R 随机数流（sample.int）。");
  // Returns n - 1 values, 1..n-1, so the count check fires.
  auto short_answer = [](long long n, long long) {
    std::vector<long long> p;
    for (long long i = 1; i < n; ++i) p.push_back(i);
    return p;
  };
  expect(data(), c, short_answer, 7, "rpart: sample.int returned the wrong number of values.",
         "rpart：sample.int 返回的数值个数不对。");
  // An index of 0 lies below the 1-based range.
  auto zero = [](long long n, long long) {
    std::vector<long long> p(static_cast<std::size_t>(n), 1);
    p[3] = 0;
    return p;
  };
  expect(data(), c, zero, 7, "rpart: sample.int returned an index out of range.", "rpart：sample.int 返回的下标越界。");
  // Every index is n + 1, one past the range.
  auto too_big = [](long long n, long long) {
    return std::vector<long long>(static_cast<std::size_t>(n), n + 1);
  };
  expect(data(), c, too_big, 7, "rpart: sample.int returned an index out of range.",
         "rpart：sample.int 返回的下标越界。");
}

// ---- rows, folds, degenerate data ----------------------------------------------

TEST(Rows, DroppedWhenResponseOrEveryPredictorIsMissing) {
  // Row 1 is dropped for its missing response and row 3 because both predictors are missing; row 2
  // stays because b is present, so the kept zero-based rows are 0, 2 and 4.
  std::vector<double> y = {1, NA, 3, 4, 5};
  std::vector<double> a = {1, 2, NA, NA, 5};
  std::vector<double> b = {1, 2, 3, NA, 5};
  RpartData d;
  d.y = y;
  d.predictors.push_back({"a", a, 0});
  d.predictors.push_back({"b", b, 0});
  RpartResult r = rpart(d, r_control(0), {}, nullptr);
  EXPECT_EQ(r.rows, (std::vector<std::int64_t>{0, 2, 4}));
  EXPECT_EQ(r.node_of_row.size(), 3u);
  EXPECT_EQ(r.nodes[0].count, 3);
}

TEST(Rows, EveryRowDroppedGivesOneEmptyNode) {
  // Rows 0 and 2 lose their response and row 1 its only predictor, so no row is kept.
  std::vector<double> y = {NA, 2, NA};
  std::vector<double> a = {1, NA, 3};
  RpartData d;
  d.y = y;
  d.predictors.push_back({"a", a, 0});
  std::vector<std::pair<long long, long long>> calls;
  auto sampler = [&](long long n, long long size) {
    calls.emplace_back(n, size);
    return std::vector<long long>{};
  };
  // Even with nothing to fold, the sampler is still called once, with n 0 and size 0, as the check
  // below shows.
  RpartResult r = rpart(d, r_control(10), sampler, nullptr);
  EXPECT_EQ(calls, (std::vector<std::pair<long long, long long>>{{0, 0}}));
  EXPECT_TRUE(r.rows.empty());
  EXPECT_TRUE(r.node_of_row.empty());
  ASSERT_EQ(r.nodes.size(), 1u);
  EXPECT_EQ(r.nodes[0].count, 0);
  // An empty root has no mean, so its estimate is NaN.
  EXPECT_TRUE(std::isnan(r.nodes[0].estimate));
}

// Thirty equal responses: no split is made, every row sits in node 1, and cp, relative error and
// complexity come out as NaN.
TEST(Rows, ConstantResponseIsOneLeafWithUndefinedComplexity) {
  std::vector<double> y(30, 4.0);
  std::vector<double> a(30);
  for (std::size_t i = 0; i < a.size(); ++i) a[i] = static_cast<double>(i);
  RpartData d;
  d.y = y;
  d.predictors.push_back({"a", a, 0});
  RpartResult r = rpart(d, r_control(0), {}, nullptr);
  ASSERT_EQ(r.nodes.size(), 1u);
  EXPECT_EQ(r.nodes[0].variable, "<leaf>");
  EXPECT_EQ(r.node_of_row, std::vector<std::int32_t>(30, 1));
  ASSERT_EQ(r.cp_table.size(), 1u);
  EXPECT_TRUE(std::isnan(r.cp_table[0].cp));
  EXPECT_TRUE(std::isnan(r.cp_table[0].relative_error));
  EXPECT_TRUE(std::isnan(r.nodes[0].complexity));
}

// With xval 1 the sampler is still drawn from once, but the cross-validated columns stay NaN and
// has_xval is false.
TEST(Folds, OneFoldCallsTheSamplerButDoesNotCrossValidate) {
  DataSet d = read_data_set("numeric");
  SeededSampler sampler(1);
  RpartResult r = rpart(rpart_data(d), r_control(1), sampler.fn(), nullptr);
  EXPECT_EQ(sampler.calls, 1);
  EXPECT_FALSE(r.has_xval);
  EXPECT_EQ(r.xval, 1);
  EXPECT_TRUE(std::isnan(r.cp_table[0].cv_error));
  EXPECT_TRUE(std::isnan(r.cp_table[0].cv_std));
}

// Callers that hold the sampler by pointer get the same tree; a null pointer
// is the empty sampler. where() is node_of_row under R's name.
TEST(Folds, SamplerByPointerIsTheSamplerByReference) {
  DataSet d = read_data_set("numeric");
  SeededSampler by_reference(3), by_pointer(3);
  RpartResult a = rpart(rpart_data(d), r_control(10), by_reference.fn(), nullptr);
  const velmor::r::SampleIntFn fn = by_pointer.fn();
  RpartResult b = rpart(rpart_data(d), r_control(10), &fn, nullptr);
  EXPECT_EQ(by_pointer.calls, 1);
  EXPECT_EQ(a.node_of_row, b.node_of_row);
  // where() returns a reference to node_of_row itself, so the addresses are equal.
  EXPECT_EQ(&b.where(), &b.node_of_row);
  ASSERT_EQ(a.cp_table.size(), b.cp_table.size());
  for (std::size_t i = 0; i < a.cp_table.size(); ++i) EXPECT_EQ(a.cp_table[i].cv_error, b.cp_table[i].cv_error);

  // A typed null pointer selects the by-pointer overload.
  const velmor::r::SampleIntFn* none = nullptr;
  EXPECT_VELMOR_ERROR(rpart(rpart_data(d), r_control(10), none, nullptr), 7,
                      "rpart: cross-validation needs the R random stream (sample.int).",
                      "rpart：交叉验证需要 R 随机数流（sample.int）。");
  // Without cross-validation the null sampler is never needed, and the tree is the same as the one
  // grown with a sampler.
  EXPECT_EQ(rpart(rpart_data(d), r_control(0), none, nullptr).node_of_row, a.node_of_row);
}

// With at least as many folds as rows every row is its own fold, so the
// largest fold count gives the table of n folds; the empty folds after the
// last row's are not grown (2^31 - 1 of them would never end).
TEST(Folds, FoldCountAboveTheRowsEqualsOneFoldPerRow) {
  DataSet d = read_data_set("numeric");
  // Both samplers use seed 5, so they draw the same permutation.
  SeededSampler per_row(5), largest(5);
  RpartControl c = r_control(static_cast<int>(d.y.size()));
  RpartResult a = rpart(rpart_data(d), c, per_row.fn(), nullptr);
  c.xval = std::numeric_limits<std::int32_t>::max();
  RpartResult b = rpart(rpart_data(d), c, largest.fn(), nullptr);
  // Every row is kept, so xval equal to the row count puts one row in each fold.
  ASSERT_EQ(a.rows.size(), d.y.size());
  EXPECT_TRUE(b.has_xval);
  EXPECT_EQ(b.xval, std::numeric_limits<std::int32_t>::max());
  ASSERT_EQ(a.cp_table.size(), b.cp_table.size());
  for (std::size_t i = 0; i < a.cp_table.size(); ++i) {
    EXPECT_EQ(a.cp_table[i].cv_error, b.cp_table[i].cv_error) << i;
    EXPECT_EQ(a.cp_table[i].cv_std, b.cp_table[i].cv_std) << i;
  }
}

// cp 0.99 keeps only the root; the cross-validated columns are still present, and both are 0.
TEST(Folds, RootWithoutSplitKeepsFiveColumnsOfZeros) {
  DataSet d = read_data_set("numeric");
  RpartControl c = r_control(10);
  c.cp = 0.99;
  SeededSampler sampler(1);
  RpartResult r = rpart(rpart_data(d), c, sampler.fn(), nullptr);
  EXPECT_TRUE(r.has_xval);
  ASSERT_EQ(r.cp_table.size(), 1u);
  EXPECT_EQ(r.cp_table[0].cv_error, 0);
  EXPECT_EQ(r.cp_table[0].cv_std, 0);
}

// ---- concurrency and cancellation ----------------------------------------------

TEST(Concurrency, CallsFromTwoThreadsEqualSerialCalls) {
  // Two data sets are grown on two threads at once; each result must equal its serial run, so
  // calls must share no state that changes their results.
  DataSet a = read_data_set("missing");
  DataSet b = read_data_set("categorical");
  auto run = [](const DataSet& d, int seed) {
    SeededSampler sampler(seed);
    return tree_from_result(rpart(rpart_data(d), r_control(10), sampler.fn(), nullptr));
  };
  Tree serial_a = run(a, 22);
  Tree serial_b = run(b, 44);
  // Three rounds of five runs per thread give the calls room to overlap.
  for (int round = 0; round < 3; ++round) {
    Tree ta, tb;
    std::thread t1([&] {
      for (int i = 0; i < 5; ++i) ta = run(a, 22);
    });
    std::thread t2([&] {
      for (int i = 0; i < 5; ++i) tb = run(b, 44);
    });
    t1.join();
    t2.join();
    EXPECT_EQ(ta.where, serial_a.where);
    EXPECT_EQ(tb.where, serial_b.where);
    ASSERT_EQ(ta.cptable.size(), serial_a.cptable.size());
    for (std::size_t i = 0; i < ta.cptable.size(); ++i) EXPECT_EQ(ta.cptable[i], serial_a.cptable[i]);
    ASSERT_EQ(tb.cptable.size(), serial_b.cptable.size());
    for (std::size_t i = 0; i < tb.cptable.size(); ++i) EXPECT_EQ(tb.cptable[i], serial_b.cptable[i]);
  }
}

// The context's callback counts its polls and returns true, which cancels the run; the
// cancellation carries status 5.
TEST(Cancellation, AfterTheFirstFoldGivesStatus5AndALaterCallRuns) {
  DataSet d = read_data_set("numeric");
  int asked = 0;
  // The first poll of a run re-sends the (empty) progress record at once; the
  // host answers by cancelling.
  velmor::Context ctx(1, velmor::Mode::normal, [&](double, const char*) {
    ++asked;
    return true;
  });
  SeededSampler sampler(11);
  try {
    rpart(rpart_data(d), r_control(10), sampler.fn(), &ctx);
    FAIL() << "not cancelled";
  } catch (const velmor::Cancelled& e) {
    EXPECT_EQ(e.status(), 5);
  }
  EXPECT_EQ(asked, 1);  // polled once, after the first fold

  // After the cancelled call, a fresh call with the same seed still equals R's ten-fold tree.
  SeededSampler again(11);
  RpartResult r = rpart(rpart_data(d), r_control(10), again.fn(), nullptr);
  expect_tree_equals_r(tree_from_result(r), "numeric_xval10", 1e-12);

  // Without cross-validation the tree is never polled.
  velmor::Context quiet(1, velmor::Mode::normal, [&](double, const char*) {
    ++asked;
    return true;
  });
  // With xval 0 the callback is never called, so the count stays at 1.
  EXPECT_NO_THROW(rpart(rpart_data(d), r_control(0), {}, &quiet));
  EXPECT_EQ(asked, 1);
}

}  // namespace
