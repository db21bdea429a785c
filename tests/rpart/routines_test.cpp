// The shared routines of the tree core: ranked split lists, the index sort,
// the anova split, the category walk and surrogate agreement.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "learners/rpart/rpart_internal.hpp"
#include "support/numbers.hpp"

namespace {

using namespace velmor::rstats;

// Frees the tracked lists when a test is done with them.
struct TrackedScope {
  ~TrackedScope() {
    rpart_free_all();
    rp = RpartState{};
  }
};

// ---- insert_ranked_split --------------------------------------------------

struct InsertCase {
  int capacity;
  int categories;
  std::vector<double> inserts;     // improvements, in order
  std::vector<bool> accepted;      // whether each insert got an element
  std::vector<double> final_list;  // improvements from the head
};

class InsertRankedSplit : public ::testing::TestWithParam<InsertCase> {};

TEST_P(InsertRankedSplit, KeepsTheBestInDecreasingOrder) {
  TrackedScope scope;
  const InsertCase& c = GetParam();
  RpartSplit* list = nullptr;
  for (std::size_t i = 0; i < c.inserts.size(); ++i) {
    RpartSplit* s = insert_ranked_split(&list, c.categories, c.inserts[i], c.capacity);
    EXPECT_EQ(s != nullptr, c.accepted[i]) << "insert " << i;
    if (s != nullptr) {
      s->improvement = c.inserts[i];
      s->variable = static_cast<int>(i);
      // The direction table has room for the categories.
      for (int k = 0; k < std::max(c.categories, 1); ++k) s->directions[k] = 1;
    }
  }
  std::vector<double> got;
  for (RpartSplit* s = list; s != nullptr; s = s->next) got.push_back(s->improvement);
  EXPECT_EQ(got, c.final_list);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, InsertRankedSplit,
    ::testing::Values(
        // Capacity 1: only a strictly better split replaces the single one.
        InsertCase{1, 0, {2, 1, 2, 3}, {true, false, false, true}, {3}},
        InsertCase{1, 4, {2, 1, 3}, {true, false, true}, {3}},
        // Not full: inserted before the first strictly smaller element.
        InsertCase{5, 0, {5, 3, 4, 1}, {true, true, true, true}, {5, 4, 3, 1}},
        // Equal improvements keep the earlier element first.
        InsertCase{5, 0, {3, 3, 3}, {true, true, true}, {3, 3, 3}},
        // Full: the last element leaves; a split no better than all is refused.
        InsertCase{3, 0, {5, 4, 3, 3.5, 2, 6}, {true, true, true, true, false, true}, {6, 5, 4}},
        InsertCase{3, 3, {5, 4, 3, 3, 4.5}, {true, true, true, false, true}, {5, 4.5, 4}},
        // Full, and the new split beats only the last element.
        InsertCase{2, 0, {5, 3, 4}, {true, true, true}, {5, 4}}));

TEST(InsertRankedSplit, ReusesTheSingleElementOfANumericList) {
  TrackedScope scope;
  RpartSplit* list = nullptr;
  RpartSplit* first = insert_ranked_split(&list, 0, 1, 1);
  first->improvement = 1;
  EXPECT_EQ(insert_ranked_split(&list, 0, 2, 1), first);
}

// ---- sort_with_index --------------------------------------------------------

void expect_sorted_permutation(const std::vector<double>& original, const std::vector<double>& x,
                               const std::vector<int>& idx) {
  ASSERT_EQ(x.size(), original.size());
  EXPECT_TRUE(std::is_sorted(x.begin(), x.end()));
  std::vector<int> seen(idx);
  std::sort(seen.begin(), seen.end());
  for (std::size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i], static_cast<int>(i));
  for (std::size_t i = 0; i < x.size(); ++i) EXPECT_EQ(original[idx[i]], x[i]);
}

struct SortCase {
  const char* name;
  std::vector<double> values;
};

class SortWithIndex : public ::testing::TestWithParam<SortCase> {};

TEST_P(SortWithIndex, SortsAndMovesTheIndicesAlong) {
  std::vector<double> x = GetParam().values;
  std::vector<int> idx(x.size());
  for (std::size_t i = 0; i < idx.size(); ++i) idx[i] = static_cast<int>(i);
  const std::vector<double> original = x;
  sort_with_index(0, static_cast<int>(x.size()) - 1, x.data(), idx.data());
  expect_sorted_permutation(original, x, idx);
}

std::vector<double> random_values(int n, int distinct, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_int_distribution<int> pick(0, distinct - 1);
  std::vector<double> v(static_cast<std::size_t>(n));
  for (double& e : v) e = pick(gen) * 0.25;
  return v;
}

std::vector<double> ramp(int n, double step) {
  std::vector<double> v;
  for (int i = 0; i < n; ++i) v.push_back(i * step);
  return v;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SortWithIndex,
    ::testing::Values(SortCase{"empty", {}}, SortCase{"one", {3}},
                      SortCase{"small", {3, 1, 2, 1, 0, -1}},
                      SortCase{"ascending", ramp(200, 1)}, SortCase{"descending", ramp(200, -1)},
                      SortCase{"all_equal", std::vector<double>(100, 2.0)},
                      SortCase{"few_values", random_values(1000, 3, 1)},
                      SortCase{"many_values", random_values(5000, 4000, 2)},
                      SortCase{"twelve", {5, 4, 3, 2, 1, 0, 0, 1, 2, 3, 4, 5}}),
    [](const ::testing::TestParamInfo<SortCase>& info) { return info.param.name; });

TEST(SortWithIndex, ShortRangesKeepEqualValuesInIndexOrder) {
  // Below 11 elements the insertion sort moves an element only past strictly
  // greater ones.
  std::vector<double> x = {2, 1, 2, 1, 2, 1};
  std::vector<int> idx = {0, 1, 2, 3, 4, 5};
  sort_with_index(0, 5, x.data(), idx.data());
  EXPECT_EQ(idx, (std::vector<int>{1, 3, 5, 0, 2, 4}));
}

TEST(SortWithIndex, SortsOnlyTheGivenRange) {
  std::vector<double> x = {9, 3, 2, 1, 0};
  std::vector<int> idx = {0, 1, 2, 3, 4};
  sort_with_index(1, 3, x.data(), idx.data());
  EXPECT_EQ(x, (std::vector<double>{9, 1, 2, 3, 0}));
  EXPECT_EQ(idx, (std::vector<int>{0, 3, 2, 1, 4}));
}

// ---- anova split --------------------------------------------------------------

struct AnovaResult {
  double improvement = -1;
  double point = -99;
  std::vector<int> table;
};

AnovaResult run_anova_split(std::vector<double> y, const std::vector<double>& x, int categories,
                            int min_bucket, std::vector<double> w = {}) {
  TrackedScope scope;
  const int n = static_cast<int>(y.size());
  if (w.empty()) w.assign(y.size(), 1.0);
  std::vector<double*> rows;
  for (double& v : y) rows.push_back(&v);
  int num_resp = 0;
  anova_init(n, rows.data(), categories, nullptr, nullptr, &num_resp, 1, w.data());
  EXPECT_EQ(num_resp, 1);
  double estimate = 0;
  double risk = 0;
  anova_eval(n, rows.data(), &estimate, &risk, w.data());
  AnovaResult r;
  r.table.assign(static_cast<std::size_t>(std::max(categories, 1)), 99);
  anova_split(n, rows.data(), x.data(), categories, min_bucket, &r.improvement, &r.point,
              r.table.data(), risk, w.data());
  return r;
}

TEST(AnovaEval, MeanAndWeightedSumOfSquares) {
  std::vector<double> y = {1, 2, 6};
  std::vector<double*> rows = {&y[0], &y[1], &y[2]};
  std::vector<double> w = {1, 2, 1};
  double estimate = 0;
  double risk = 0;
  anova_eval(3, rows.data(), &estimate, &risk, w.data());
  // mean (1 + 4 + 6) / 4 = 2.75; risk 1.75^2 + 2 * 0.75^2 + 3.25^2 = 14.75
  EXPECT_EQ(estimate, 2.75);
  EXPECT_EQ(risk, 14.75);
  anova_eval(0, rows.data(), &estimate, &risk, w.data());
  EXPECT_TRUE(std::isnan(estimate));
  EXPECT_EQ(risk, 0);
  EXPECT_EQ(anova_pred(&y[2], &y[0]), 25);  // (6 - 1)^2
}

TEST(AnovaSplit, NumericSplitBetweenTheTwoGroups) {
  // R = 16 about the mean 3; the split at 2.5 removes all of it.
  AnovaResult r = run_anova_split({1, 1, 5, 5}, {1, 2, 3, 4}, 0, 1);
  EXPECT_EQ(r.improvement, 1);
  EXPECT_EQ(r.point, 2.5);
  EXPECT_EQ(r.table[0], -1);  // the lower group has the smaller mean: left

  r = run_anova_split({5, 5, 1, 1}, {1, 2, 3, 4}, 0, 1);
  EXPECT_EQ(r.point, 2.5);
  EXPECT_EQ(r.table[0], 1);
}

TEST(AnovaSplit, NumericSplitOnlyBetweenDistinctValues) {
  // x = 1, 1, 2, 2: the only candidate lies between 1 and 2, even though the
  // response would favour a cut between the two 1s.
  AnovaResult r = run_anova_split({0, 10, 10, 10}, {1, 1, 2, 2}, 0, 1);
  EXPECT_EQ(r.point, 1.5);
  // Left {0, 10} mean 5, right {10, 10}: gain 2 * 2.5^2 * 2 = 25 of R = 75.
  EXPECT_DOUBLE_EQ(r.improvement, 25.0 / 75.0);
}

TEST(AnovaSplit, BucketTooLargeForTheNodeGivesNoSplit) {
  AnovaResult r = run_anova_split({1, 2, 9}, {1, 2, 3}, 0, 2);
  EXPECT_EQ(r.improvement, 0);
  EXPECT_EQ(r.point, -99);  // untouched
  r = run_anova_split({1, 9}, {1, 2}, 0, 2);  // n <= bucket
  EXPECT_EQ(r.improvement, 0);
}

TEST(AnovaSplit, CategoricalSmallerMeanGoesLeftAndEmptyCategoryHasNoDirection) {
  // Codes 1..4, category 3 empty; means: 1 -> 4, 2 -> 0, 4 -> 5.
  AnovaResult r = run_anova_split({4, 4, 0, 0, 5, 5}, {1, 1, 2, 2, 4, 4}, 4, 1);
  EXPECT_EQ(r.table, (std::vector<int>{1, -1, 0, 1}));
  // Grand mean 3, R = 1 + 1 + 9 + 9 + 4 + 4 = 28. The best split {2} | {1, 4}
  // leaves 0 + 1 (the right group {4, 4, 5, 5} about 4.5) within groups: gain 27.
  EXPECT_DOUBLE_EQ(r.improvement, 27.0 / 28.0);
}

TEST(CategoryOrder, WalksEmptyCategoriesFirstThenByIncreasingValue) {
  TrackedScope scope;
  std::vector<int> order(6);
  category_order_set_buffer(order.data());
  {
    // Four categories with means 3, 1, 4, 2: left groups {2}, {2,4}, {2,4,1}.
    std::vector<int> counts = {1, 1, 1, 1};
    std::vector<double> means = {3, 1, 4, 2};
    category_order_by_value(4, counts.data(), means.data());
    std::vector<int> walk;
    for (int j = category_order_next(); j < 4; j = category_order_next()) walk.push_back(j + 1);
    EXPECT_EQ(walk, (std::vector<int>{2, 4, 1, 3}));
  }
  {
    // Empty categories (codes 1 and 4) first in code order; ties in code order.
    std::vector<int> counts = {0, 2, 2, 0, 2};
    std::vector<double> means = {0, 5, 1, 0, 1};
    category_order_by_value(5, counts.data(), means.data());
    std::vector<int> walk;
    for (int j = category_order_next(); j < 5; j = category_order_next()) walk.push_back(j + 1);
    EXPECT_EQ(walk, (std::vector<int>{3, 5, 2}));
  }
  {
    // All subsets of three non-empty categories with the last fixed: the
    // reflected Gray code names the category that changes side each time.
    std::vector<int> counts = {1, 1, 1};
    category_order_all(3, counts.data());
    std::vector<int> walk;
    for (int j = category_order_next(); j < 3; j = category_order_next()) walk.push_back(j);
    EXPECT_EQ(walk, (std::vector<int>{0, 1, 0}));
  }
}

// ---- surrogate agreement ----------------------------------------------------

struct AgreementCase {
  const char* name;
  int style;
  int categories;
  std::vector<int> direction;   // per row: primary direction
  std::vector<double> values;   // per row; NaN missing
  double agreement, adjusted;
  int table0;                   // numeric: direction entry; categorical: unused
  double point;                 // numeric split point (NaN: not checked)
  std::vector<int> table;       // categorical table
};

class SurrogateAgreement : public ::testing::TestWithParam<AgreementCase> {};

TEST_P(SurrogateAgreement, ScoresAgainstThePrimarySplit) {
  TrackedScope scope;
  const AgreementCase& c = GetParam();
  const int n = static_cast<int>(c.values.size());
  std::vector<double> w(static_cast<std::size_t>(n), 1.0);
  rp.weights = w.data();
  rp.surrogate_style = c.style;
  std::vector<int> lc(8), rc(8);
  std::vector<double> lw(8), rw(8);
  rp.left_count = lc.data();
  rp.right_count = rc.data();
  rp.left_weight = lw.data();
  rp.right_weight = rw.data();
  std::vector<double> xs(static_cast<std::size_t>(n)), ws(static_cast<std::size_t>(n));
  std::vector<int> ds(static_cast<std::size_t>(n));
  rp.xtemp = xs.data();
  rp.wtemp = ws.data();
  rp.direction_scratch = ds.data();

  // The sort index as the core builds it.
  std::vector<int> index(static_cast<std::size_t>(n));
  std::vector<double> keys(static_cast<std::size_t>(n));
  for (int k = 0; k < n; ++k) {
    bool missing = std::isnan(c.values[k]);
    index[k] = missing ? -(k + 1) : k;
    keys[k] = missing ? 0 : c.values[k];
  }
  if (c.categories == 0) sort_with_index(0, n - 1, keys.data(), index.data());

  double tl = 0, tr = 0;
  for (int k = 0; k < n; ++k) {
    if (c.direction[k] == -1) tl += w[k];
    if (c.direction[k] == 1) tr += w[k];
  }
  double agreement = -1, adjusted = -1, point = -1;
  std::vector<int> table(8, 99);
  surrogate_agreement(0, n, c.direction.data(), c.values.data(), index.data(), c.categories, tl,
                      tr, &agreement, &point, table.data(), &adjusted);
  EXPECT_DOUBLE_EQ(agreement, c.agreement);
  EXPECT_DOUBLE_EQ(adjusted, c.adjusted);
  if (c.categories == 0 && c.agreement > 0) {
    EXPECT_EQ(table[0], c.table0);
    EXPECT_EQ(point, c.point);
  }
  if (c.categories > 0 && c.agreement > 0) {
    table.resize(static_cast<std::size_t>(c.categories));
    EXPECT_EQ(table, c.table);
  }
}

using velmor::testing::kNaN;

INSTANTIATE_TEST_SUITE_P(
    Cases, SurrogateAgreement,
    ::testing::Values(
        // The same split as the primary: agreement 1, adjusted 1.
        AgreementCase{"copy", 0, 0, {-1, -1, 1, 1}, {1, 2, 3, 4}, 1, 1, -1, 2.5, {}},
        // Reversed: values below the point go right.
        AgreementCase{"reversed", 0, 0, {-1, -1, 1, 1}, {4, 3, 2, 1}, 1, 1, 1, 2.5, {}},
        // Cannot beat sending all to the majority (3 of 4 go left): not found.
        AgreementCase{"no_better_than_majority", 0, 0, {-1, 1, -1, -1}, {1, 2, 3, 4}, 0, 0, 0,
                      kNaN, {}},
        // Fewer than two counted rows on a side of any point.
        AgreementCase{"too_few_rows", 0, 0, {-1, 1, 1}, {1, 2, 3}, 0, 0, 0, kNaN, {}},
        // One of six rows missing; 4 of the 5 others agree with a cut at 3.
        // Style 0: D = 6, M = 3: agreement 4/6, adjusted (4/6 - 1/2) / (1/2).
        AgreementCase{"missing_style0", 0, 0, {-1, -1, -1, 1, 1, 1}, {1, 2, 5, 4, 6, kNaN},
                      4.0 / 6, 1.0 / 3, -1, 3, {}},
        // Style 1: D = 5 rows with a value, M = 3: (4/5 - 3/5) / (2/5) = 1/2.
        AgreementCase{"missing_style1", 1, 0, {-1, -1, -1, 1, 1, 1}, {1, 2, 5, 4, 6, kNaN},
                      4.0 / 5, 0.5, -1, 3, {}},
        // A perfect categorical copy has no disagreeing rows: not scored.
        AgreementCase{"categorical_perfect", 0, 2, {-1, -1, 1, 1}, {1, 1, 2, 2}, 0, 0, 0, kNaN, {}},
        // Category 2 is split 2:2 and the sides weigh the same: it goes right.
        // best 3 + 2 + 3 = 8 of 10; adjusted (0.8 - 0.5) / 0.5.
        AgreementCase{"categorical", 0, 3, {-1, -1, -1, -1, -1, 1, 1, 1, 1, 1},
                      {1, 1, 1, 2, 2, 2, 2, 3, 3, 3}, 0.8, 0.6, 0, kNaN, {-1, 1, 1}}),
    [](const ::testing::TestParamInfo<AgreementCase>& info) { return info.param.name; });

}  // namespace

namespace {

using namespace velmor::rstats;

// choose_child on a node split at x < 2 (left) with one surrogate z < 5
// (right), for rows missing x.
TEST(ChooseChild, SurrogatesThenTheDefaultDirection) {
  TrackedScope scope;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  std::vector<double> x = {1, 3, nan, nan};
  std::vector<double> z = {0, 0, 1, nan};
  const double* columns[] = {x.data(), z.data()};
  std::int32_t categories[] = {0, 0};
  rp.xdata = columns;
  rp.categories = categories;

  int primary_dir = -1, surrogate_dir = 1;
  RpartSplit surrogate{0.9, 0.5, 5, nullptr, 1, 0, &surrogate_dir};
  RpartSplit primary{0.5, 0, 2, nullptr, 0, 4, &primary_dir};
  RpartNode left{}, right{};
  RpartNode node{};
  node.left = &left;
  node.right = &right;
  node.primary = &primary;
  node.surrogate = &surrogate;
  node.default_direction = 0;

  rp.use_surrogates = 2;
  EXPECT_EQ(choose_child(&node, 0), &left);
  EXPECT_EQ(choose_child(&node, 1), &right);
  EXPECT_EQ(choose_child(&node, 2), &right);  // by the surrogate: 1 < 5 goes right
  // Nothing sends row 3; a default direction of 0 sends it right.
  EXPECT_EQ(choose_child(&node, 3), &right);
  node.default_direction = -1;
  EXPECT_EQ(choose_child(&node, 3), &left);

  rp.use_surrogates = 1;
  EXPECT_EQ(choose_child(&node, 2), &right);
  EXPECT_EQ(choose_child(&node, 3), nullptr);
  rp.use_surrogates = 0;
  EXPECT_EQ(choose_child(&node, 2), nullptr);
  EXPECT_EQ(choose_child(&left, 0), nullptr);  // a leaf has no child
}

}  // namespace
