// The poisson, classification and user rows of the split-method table on
// hand-made rows, and the refusals of each row through the core.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "learners/rpart/rpart_internal.hpp"
#include "support/numbers.hpp"

namespace {

using namespace velmor::rstats;

// Frees the tracked lists and clears the core state when a test is done.
struct MethodScope {
  ~MethodScope() {
    rpart_free_all();
    rp = RpartState{};
  }
};

// Row pointers into a flat array of rows of `width` values.
std::vector<double*> row_pointers(std::vector<double>& flat, int width) {
  std::vector<double*> rows;
  for (std::size_t i = 0; i < flat.size(); i += static_cast<std::size_t>(width))
    rows.push_back(&flat[i]);
  return rows;
}

// ---- poisson ---------------------------------------------------------------

struct PoissonRun {
  double improvement = 0;
  double point = -99;
  std::vector<int> table;
};

// Rows (time, events); no prior unless cv > 0.
PoissonRun poisson_split_of(std::vector<double> rows, const std::vector<double>& x, int c,
                            int b) {
  MethodScope scope;
  std::vector<double*> y = row_pointers(rows, 2);
  std::vector<double> w(y.size(), 1.0);
  double parameters[2] = {0, 1};
  int num_resp = 0;
  char message[256] = {};
  const int n = static_cast<int>(y.size());
  EXPECT_EQ(poisson_init(n, y.data(), c, message, parameters, &num_resp, 1, w.data()), 0);
  EXPECT_EQ(num_resp, 2);
  PoissonRun r;
  r.table.assign(static_cast<std::size_t>(c > 0 ? c : 1), 99);
  poisson_split(n, y.data(), x.data(), c, b, &r.improvement, &r.point, r.table.data(), 1.0,
                w.data());
  return r;
}

TEST(PoissonRow, RateDevianceAndThePriorOfTheRowsGiven) {
  MethodScope scope;
  // (time, events): (1, 2), (2, 0), (1, 4); rate 6 / 4 = 1.5.
  std::vector<double> flat = {1, 2, 2, 0, 1, 4};
  std::vector<double*> y = row_pointers(flat, 2);
  std::vector<double> w = {1, 1, 1};
  double parameters[2] = {0, 1};
  int num_resp = 0;
  char message[256] = {};
  ASSERT_EQ(poisson_init(3, y.data(), 0, message, parameters, &num_resp, 1, w.data()), 0);
  double estimates[2] = {};
  double risk = 0;
  poisson_eval(3, y.data(), estimates, &risk, w.data());
  EXPECT_EQ(estimates[0], 1.5);
  EXPECT_EQ(estimates[1], 6);
  // 2 [2 log(2 / 1.5) - 0.5 + 3 + 4 log(4 / 1.5) - 2.5]
  EXPECT_NEAR(risk, 2 * (2 * std::log(4.0 / 3) + 4 * std::log(8.0 / 3)), 1e-14);

  // Error rules on the row (2, 0) at rate 1.5: deviance 2 * 3, and
  // (sqrt(0) - sqrt(3))^2.
  EXPECT_EQ(poisson_pred(y[1], estimates), 6);
  parameters[1] = 2;
  ASSERT_EQ(poisson_init(3, y.data(), 0, message, parameters, &num_resp, 2, w.data()), 0);
  EXPECT_NEAR(poisson_pred(y[1], estimates), 3, 1e-15);

  // cv 0.5: a = 4, b = 4 / 1.5; the first row alone has rate
  // (2 + 4) / (1 + 8 / 3) = 18 / 11.
  parameters[0] = 0.5;
  ASSERT_EQ(poisson_init(3, y.data(), 0, message, parameters, &num_resp, 1, w.data()), 0);
  poisson_eval(1, y.data(), estimates, &risk, w.data());
  EXPECT_NEAR(estimates[0], 18.0 / 11, 1e-15);
  EXPECT_EQ(estimates[1], 2);
}

TEST(PoissonRow, NumericSplitSendsTheLowerRateLeft) {
  // Events 1, 1, 5, 5 over a time of 1: the split at 2.5 gains
  // 2 (2 log 1 + 10 log 5 - 12 log 3).
  PoissonRun r = poisson_split_of({1, 1, 1, 1, 1, 5, 1, 5}, {1, 2, 3, 4}, 0, 1);
  EXPECT_EQ(r.point, 2.5);
  EXPECT_EQ(r.table[0], -1);
  EXPECT_NEAR(r.improvement, 2 * (10 * std::log(5.0) - 12 * std::log(3.0)), 1e-13);
  r = poisson_split_of({1, 5, 1, 5, 1, 1, 1, 1}, {1, 2, 3, 4}, 0, 1);
  EXPECT_EQ(r.point, 2.5);
  EXPECT_EQ(r.table[0], 1);
  // Ties: x = 1, 1, 2, 2 splits only between 1 and 2.
  r = poisson_split_of({1, 0, 1, 9, 1, 9, 1, 9}, {1, 1, 2, 2}, 0, 1);
  EXPECT_EQ(r.point, 1.5);
  // A bucket of 2 with 3 rows leaves no position.
  r = poisson_split_of({1, 0, 1, 9, 1, 9}, {1, 2, 3}, 0, 2);
  EXPECT_EQ(r.improvement, 0);
  EXPECT_EQ(r.point, -99);
}

TEST(PoissonRow, CategoricalSplitOrdersByRateAndLeavesEmptyCategoriesOut) {
  // Codes 1, 1, 2, 2, 4, 4 (3 empty), events 4, 4, 0, 0, 5, 5: rates 4, 0, -, 5.
  // The best split {2} | {1, 4} gains 2 (18 log 4.5 - 18 log 3) = 36 log 1.5.
  PoissonRun r = poisson_split_of({1, 4, 1, 4, 1, 0, 1, 0, 1, 5, 1, 5}, {1, 1, 2, 2, 4, 4}, 4, 1);
  EXPECT_EQ(r.table, (std::vector<int>{1, -1, 0, 1}));
  EXPECT_NEAR(r.improvement, 36 * std::log(1.5), 1e-13);
}

// ---- classification --------------------------------------------------------

struct GiniSetup {
  std::vector<double> codes;
  std::vector<double*> y;
  std::vector<double> w;
  std::vector<double> parameters;
  int num_resp = 0;
  char message[256] = {};

  // k classes: priors, loss by column, impurity (2 information).
  GiniSetup(std::vector<double> classes, std::vector<double> priors, std::vector<double> loss,
            double impurity, int max_categories)
      : codes(std::move(classes)) {
    y = row_pointers(codes, 1);
    w.assign(codes.size(), 1.0);
    parameters = priors;
    parameters.insert(parameters.end(), loss.begin(), loss.end());
    parameters.push_back(impurity);
    EXPECT_EQ(gini_init(static_cast<int>(y.size()), y.data(), max_categories, message,
                        parameters.data(), &num_resp, 1, w.data()),
              0);
  }
};

TEST(GiniRow, PredictsTheClassOfSmallestExpectedLoss) {
  MethodScope scope;
  {
    // Classes 1, 1, 1, 2 with priors 0.5, 0.5: factors 0.5 * 4 / 3 and
    // 0.5 * 4 / 1. Predicting either class costs 2; the first wins.
    GiniSetup g({1, 1, 1, 2}, {0.5, 0.5}, {0, 1, 1, 0}, 1, 0);
    EXPECT_EQ(g.num_resp, 4);
    std::vector<double> est(4);
    double risk = 0;
    gini_eval(4, g.y.data(), est.data(), &risk, g.w.data());
    EXPECT_EQ(est[0], 1);
    EXPECT_EQ(est[1], 3);
    EXPECT_EQ(est[2], 1);
    EXPECT_DOUBLE_EQ(est[3], 1);  // node probability 3 * 0.5 / 3 + 0.5 / 1
    EXPECT_DOUBLE_EQ(risk, 2);
    // A class-2 row in a class-1 node: loss 1 times its factor 2.
    EXPECT_DOUBLE_EQ(gini_pred(g.y[3], est.data()), 2);
    EXPECT_EQ(gini_pred(g.y[0], est.data()), 0);
  }
  rpart_free_all();
  {
    // Classes 1, 1, 1, 1, 2 with their own proportions as priors (factors 1)
    // and a loss of 3 for calling a class-2 row class 1 (by column: 0, 3, 1, 0):
    // class 1 costs 3, class 2 costs 4.
    GiniSetup g({1, 1, 1, 1, 2}, {0.8, 0.2}, {0, 3, 1, 0}, 1, 0);
    std::vector<double> est(4);
    double risk = 0;
    gini_eval(5, g.y.data(), est.data(), &risk, g.w.data());
    EXPECT_EQ(est[0], 1);
    EXPECT_DOUBLE_EQ(risk, 3);
    // The held-out error reads the matrix as R's cross-validation does:
    // row = the node's class, column = the row's class.
    EXPECT_DOUBLE_EQ(gini_pred(g.y[4], est.data()), 1);
  }
}

struct GiniRun {
  double improvement = 0;
  double point = -99;
  std::vector<int> table;
};

GiniRun gini_split_of(const std::vector<double>& classes, const std::vector<double>& x, int c,
                      int k, double impurity) {
  MethodScope scope;
  std::vector<double> priors(static_cast<std::size_t>(k), 0.0);
  for (double v : classes) priors[static_cast<std::size_t>(v) - 1] += 1.0 / classes.size();
  std::vector<double> loss(static_cast<std::size_t>(k * k), 1.0);
  for (int j = 0; j < k; ++j) loss[static_cast<std::size_t>(j * k + j)] = 0;
  GiniSetup g(classes, priors, loss, impurity, c);
  GiniRun r;
  r.table.assign(static_cast<std::size_t>(c > 0 ? c : 1), 99);
  gini_split(static_cast<int>(classes.size()), g.y.data(), x.data(), c, 1, &r.improvement,
             &r.point, r.table.data(), 1.0, g.w.data());
  return r;
}

TEST(GiniRow, NumericSplitByImpurityWithTheSmallerMeanClassLeft) {
  // Classes 1, 1, 2, 2: Gini N I = 4 (1/2)(1/2) 2 = 2 falls to 0.
  GiniRun r = gini_split_of({1, 1, 2, 2}, {1, 2, 3, 4}, 0, 2, 1);
  EXPECT_EQ(r.point, 2.5);
  EXPECT_EQ(r.table[0], -1);
  EXPECT_DOUBLE_EQ(r.improvement, 2);
  r = gini_split_of({2, 2, 1, 1}, {1, 2, 3, 4}, 0, 2, 1);
  EXPECT_EQ(r.table[0], 1);
  // Information: -sum N p log p = 4 log 2.
  r = gini_split_of({1, 1, 2, 2}, {1, 2, 3, 4}, 0, 2, 2);
  EXPECT_DOUBLE_EQ(r.improvement, 4 * std::log(2.0));
}

TEST(GiniRow, ThreeClassesTryEverySubsetOfTheCategories) {
  // Codes 1 (classes 1, 1, 1), 2 (2, 2), 3 (3), 4 empty. Parent
  // sum c (1 - c / 6) = 3/2 + 4/3 + 5/6 = 11/3; {1} | {2, 3} leaves
  // 2 (1/3) + 1 (2/3) = 4/3, the best of the subsets: gain 7/3.
  GiniRun r = gini_split_of({1, 1, 1, 2, 2, 3}, {1, 1, 1, 2, 2, 3}, 4, 3, 1);
  EXPECT_EQ(r.table, (std::vector<int>{-1, 1, 1, 0}));
  EXPECT_NEAR(r.improvement, 7.0 / 3, 1e-14);
}

TEST(GiniRow, TwoClassesWalkTheCategoriesByTheirShareOfTheFirstClass) {
  // Codes 1 (classes 2, 2), 2 (1, 1), 3 (1, 2): shares 0, 1, 1/2, walked
  // in that order: {1} and then {1, 3}, both gaining 3 - 1.5 exactly. The
  // first is kept; code 1, of the larger mean class, goes right.
  GiniRun r = gini_split_of({2, 2, 1, 1, 1, 2}, {1, 1, 2, 2, 3, 3}, 3, 2, 1);
  EXPECT_EQ(r.table, (std::vector<int>{1, -1, -1}));
  EXPECT_EQ(r.improvement, 1.5);
}

// ---- refusals through the core ---------------------------------------------

struct MethodRefusal {
  const char* label;
  int method;
  int ny;
  std::vector<double> y;  // rows of ny
  std::vector<double> parameters;
  const char* message;
};

class MethodRefusals : public ::testing::TestWithParam<MethodRefusal> {};

TEST_P(MethodRefusals, LeaveTheCallWithTheirText) {
  const MethodRefusal& c = GetParam();
  const int n = static_cast<int>(c.y.size()) / c.ny;
  std::vector<double> x(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) x[static_cast<std::size_t>(i)] = i;
  std::vector<double> w(static_cast<std::size_t>(n), 1.0);
  std::vector<std::int32_t> groups(static_cast<std::size_t>(n), 1);
  std::int32_t categories = 0;
  double cost = 1;
  RpartCoreInput in;
  in.n = n;
  in.nvar = 1;
  in.categories = &categories;
  in.method = c.method;
  in.parameters = c.parameters.data();
  in.groups = groups.data();
  in.y = c.y.data();
  in.x = x.data();
  in.weights = w.data();
  in.ny = c.ny;
  in.costs = &cost;
  RpartCoreOutput out;
  EXPECT_EQ(rpart_core(in, out), 1);
  EXPECT_STREQ(out.message, c.message);
  EXPECT_EQ(out.where, nullptr);
  EXPECT_EQ(out.node_doubles, nullptr);
}

const std::vector<double> kTimes = {1, 2, 1, 0, 1, 3, 2, 1};  // four (time, events) rows
using velmor::testing::kNaN;

INSTANTIATE_TEST_SUITE_P(
    Rows, MethodRefusals,
    ::testing::Values(
        MethodRefusal{"method0", 0, 1, {1, 2, 3}, {0}, "Invalid value for 'method'"},
        MethodRefusal{"method5", 5, 1, {1, 2, 3}, {0}, "Invalid value for 'method'"},
        MethodRefusal{"poisson_one_column", 2, 1, {1, 2, 3}, {1, 1}, "Invalid dimensions"},
        MethodRefusal{"poisson_zero_time", 2, 2, {1, 2, 0, 1, 1, 3}, {1, 1}, "Invalid time point"},
        MethodRefusal{"poisson_negative_time", 2, 2, {1, 2, -1, 1}, {1, 1}, "Invalid time point"},
        MethodRefusal{"poisson_missing_time", 2, 2, {1, 2, kNaN, 1}, {1, 1}, "Invalid time point"},
        MethodRefusal{"poisson_negative_events", 2, 2, {1, 2, 1, -1}, {1, 1}, "Invalid event count"},
        MethodRefusal{"poisson_missing_events", 2, 2, {1, 2, 1, kNaN}, {1, 1},
                      "Invalid event count"},
        MethodRefusal{"poisson_error_rule0", 2, 2, kTimes, {1, 0}, "Invalid error rule"},
        MethodRefusal{"poisson_error_rule3", 2, 2, kTimes, {0, 3}, "Invalid error rule"},
        MethodRefusal{"gini_code0", 3, 1, {1, 0, 2}, {0.5, 0.5, 0, 1, 1, 0, 1}, "Invalid class code"},
        MethodRefusal{"gini_fraction", 3, 1, {1, 1.5, 2}, {0.5, 0.5, 0, 1, 1, 0, 1},
                "Invalid class code"},
        MethodRefusal{"user", 4, 1, {1, 2, 3}, {0}, "user-written split methods are not available"}),
    [](const ::testing::TestParamInfo<MethodRefusal>& info) { return std::string(info.param.label); });

// No rows at all: every row of the table gives a single node of no rows
// whose first estimate is NaN, and the call succeeds (the classification row
// has no class to read the class count from).
struct NoRowsCase {
  const char* label;
  int method;
  int ny;
  std::vector<double> parameters;
};

class NoRows : public ::testing::TestWithParam<NoRowsCase> {};

TEST_P(NoRows, GiveOneNodeWithoutEstimate) {
  const NoRowsCase& c = GetParam();
  double x = 0;
  double y = 0;
  double w = 1;
  std::int32_t group = 1;
  std::int32_t categories = 0;
  double cost = 1;
  RpartCoreInput in;
  in.n = 0;
  in.nvar = 1;
  in.categories = &categories;
  in.method = c.method;
  in.parameters = c.parameters.data();
  in.groups = &group;
  in.y = &y;
  in.x = &x;
  in.weights = &w;
  in.ny = c.ny;
  in.costs = &cost;
  for (int xval : {0, 10}) {
    in.xval = xval;
    RpartCoreOutput out;
    ASSERT_EQ(rpart_core(in, out), 0) << c.label << ": " << out.message;
    ASSERT_EQ(out.node_count, 1) << c.label;
    EXPECT_EQ(out.node_ints[4], 0) << c.label;  // rows
    EXPECT_EQ(out.node_ints[1], 0) << c.label;  // no split
    EXPECT_TRUE(std::isnan(out.node_doubles[3])) << c.label;
    EXPECT_EQ(out.node_doubles[0], 0) << c.label;  // risk
    EXPECT_EQ(out.cp_rows, 1) << c.label;
    EXPECT_EQ(out.split_count, 0) << c.label;
    out.release();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, NoRows,
    ::testing::Values(NoRowsCase{"anova", 1, 1, {0}}, NoRowsCase{"poisson", 2, 2, {1, 1}},
                      NoRowsCase{"gini", 3, 1, {1}}, NoRowsCase{"information", 3, 1, {2}}),
    [](const ::testing::TestParamInfo<NoRowsCase>& info) { return std::string(info.param.label); });

// The user row's operations cannot run either: each leaves the call with the
// core error and the same text.
TEST(UserRow, EveryOperationRaisesTheCoreError) {
  const char* text = "user-written split methods are not available";
  char buffer[256];
  double y = 1;
  double* rows[1] = {&y};
  double w = 1;
  double estimates[1] = {0};
  double risk = 0;
  double improvement = 0;
  double point = 0;
  int table[1] = {0};
  const auto expect_error = [&](const auto& call) {
    std::memset(buffer, 0, sizeof buffer);
    rp.message = buffer;
    rp.message_size = sizeof buffer;
    try {
      call();
      ADD_FAILURE() << "no error";
    } catch (const RpartJump& jump) {
      EXPECT_EQ(jump.code, 1);
    }
    EXPECT_STREQ(buffer, text);
    rp = RpartState{};
  };
  expect_error([&] { user_split_eval(1, rows, estimates, &risk, &w); });
  expect_error([&] {
    user_split(1, rows, &y, 0, 1, &improvement, &point, table, 1.0, &w);
  });
  expect_error([&] { (void)user_split_pred(&y, estimates); });
  int num_resp = 0;
  EXPECT_EQ(user_split_init(1, rows, 0, buffer, nullptr, &num_resp, 1, &w), 1);
  EXPECT_STREQ(buffer, text);
}

// The front end still fits anova: the table's first row is unchanged.
TEST(MethodTable, RowsInOrder) {
  ASSERT_EQ(kRpartSplitMethodCount, 4);
  EXPECT_STREQ(kRpartSplitMethods[0].name, "anova");
  EXPECT_STREQ(kRpartSplitMethods[1].name, "poisson");
  EXPECT_STREQ(kRpartSplitMethods[2].name, "gini");
  EXPECT_STREQ(kRpartSplitMethods[3].name, "user");
  EXPECT_EQ(kRpartSplitMethods[0].split, &anova_split);
  EXPECT_EQ(kRpartSplitMethods[1].eval, &poisson_eval);
  EXPECT_EQ(kRpartSplitMethods[2].pred, &gini_pred);
  EXPECT_EQ(kRpartSplitMethods[3].init, &user_split_init);
}

}  // namespace
