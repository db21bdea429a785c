// The core's sort, sampler, refused options and failure path, called as the
// front end calls them: under the guard, with a draw source installed.
#include "learners/randomforest/core.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "learners/randomforest/shim.hpp"
#include "rcompat/random.hpp"

namespace {

using std::int32_t;

TEST(RandomForestCore, SortIndexSortsTheRangeAndMovesIndicesAlong) {
  velmor::r::RRandom stream(5);
  struct Case {
    int32_t n, first, last;  // 1-based inclusive range inside n values
    int32_t distinct;         // values drawn from this many levels (ties)
  };
  const Case cases[] = {{1, 1, 1, 5}, {2, 1, 2, 5},    {11, 1, 11, 3},   {12, 1, 12, 100},
                        {40, 5, 30, 4}, {1000, 1, 1000, 7}, {1000, 3, 998, 100000}, {300, 1, 300, 1}};
  for (const Case& c : cases) {
    std::vector<double> v(static_cast<std::size_t>(c.n));
    for (double& x : v) x = std::floor(stream.unif_rand() * c.distinct);
    std::vector<int32_t> idx(v.size());
    for (std::size_t i = 0; i < idx.size(); ++i) idx[i] = static_cast<int32_t>(i) + 1;
    const std::vector<double> original = v;
    velmor_rf_sort_index(v.data(), idx.data(), c.first, c.last);
    const std::string what = "n " + std::to_string(c.n);
    EXPECT_TRUE(std::is_sorted(v.begin() + (c.first - 1), v.begin() + c.last)) << what;
    for (std::size_t i = 0; i < v.size(); ++i) {
      const auto k = static_cast<int32_t>(i) + 1;
      if (k < c.first || k > c.last) {
        EXPECT_EQ(idx[i], k) << what;  // outside the range nothing moves
      }
      EXPECT_EQ(v[i], original[static_cast<std::size_t>(idx[i]) - 1]) << what;
    }
    std::vector<int32_t> sorted_idx = idx;
    std::sort(sorted_idx.begin(), sorted_idx.end());
    for (std::size_t i = 0; i < idx.size(); ++i) EXPECT_EQ(sorted_idx[i], static_cast<int32_t>(i) + 1) << what;
  }
}

TEST(RandomForestCore, SortIndexStaysInsideItsRangeWithNaN) {
  // NaN breaks the order the sort relies on, and the result is unspecified;
  // but the sort must neither read nor write outside values[first..last].
  // In this array (found by a random search) the straight insertion would
  // run past `first`: the cell before the range is large, so a loop without
  // a bound would shift it in.
  const double nan = std::nan("");
  const std::vector<double> data = {1, 0, 0, 3, 1, 3, 6, 6, nan, 0, 6, 6, 1, 4, 4, 5, 2, 2, 1, 6, 2, 1};
  std::vector<double> v = {-1e300, 1e300};
  v.insert(v.end(), data.begin(), data.end());
  std::vector<int32_t> idx(v.size(), 0);
  for (std::size_t i = 2; i < idx.size(); ++i) idx[i] = static_cast<int32_t>(i) - 1;
  velmor_rf_sort_index(v.data() + 2, idx.data() + 2, 1, static_cast<int32_t>(data.size()));
  EXPECT_EQ(v[0], -1e300);
  EXPECT_EQ(v[1], 1e300);
  EXPECT_EQ(idx[1], 0);
  std::vector<int32_t> moved(idx.begin() + 2, idx.end());
  std::sort(moved.begin(), moved.end());
  for (std::size_t i = 0; i < moved.size(); ++i) EXPECT_EQ(moved[i], static_cast<int32_t>(i) + 1);
}

// A draw source that counts its draws and returns these numbers in turn.
struct Counter {
  int draws = 0;
};
constexpr double kDraws[] = {0.35, 0.55, 0.95, 0.15, 0.45, 0.85, 0.05};
double counted_draw(void* context) {
  auto& c = *static_cast<Counter*>(context);
  return kDraws[c.draws++ % 7];
}

struct SampleArgs {
  int32_t n, size, use_weights, replace;
  int32_t* out;
};

TEST(RandomForestCore, SamplerWithoutReplacementDrawsDistinctCases) {
  Counter counter;
  velmor_rf_set_rng(counted_draw, &counter);
  std::vector<int32_t> out(7, -1);
  SampleArgs a{10, 7, 0, 0, out.data()};
  const auto sample = [](void* p) {
    auto& s = *static_cast<SampleArgs*>(p);
    velmor_rf_draw_sample(s.n, s.size, s.use_weights, s.replace, nullptr, s.out);
  };
  ASSERT_EQ(velmor_rf_guard(sample, &a, nullptr, 0), 0);
  // Draw m picks floor(u * (10 - m)) from a list whose pick is swapped with
  // its last live entry: 3, 4 (list 0 1 2 9 4 5 6 7 8), 7, 1, 2, 8, 0.
  EXPECT_EQ(out, (std::vector<int32_t>{3, 4, 7, 1, 2, 8, 0}));
  EXPECT_EQ(counter.draws, 7);

  // With weights: one draw, then the refusal.
  counter.draws = 0;
  a.use_weights = 1;
  char message[256];
  ASSERT_EQ(velmor_rf_guard(sample, &a, message, sizeof message), 1);
  EXPECT_STREQ(message, "findInterval (weighted sampling) is not supported");
  EXPECT_EQ(counter.draws, 1);
  velmor_rf_set_rng(nullptr, nullptr);
}

// All arguments of the grower for a small problem, as the fit sets them.
struct Grower {
  int32_t n = 20, p = 3;
  std::vector<double> x, y, weights;
  int32_t use_weights = 0, dims[2] = {20, 3}, sample_size = 20, node_size = 5, slots = 41, ntree = 3, mtry = 2;
  int32_t importance_switches[3] = {0, 0, 1};
  std::vector<int32_t> n_categories = std::vector<int32_t>(3, 1);
  int32_t max_categories = 1, report = 0, proximity = 0, oob_proximity = 0, bias = 0;
  std::vector<double> oob = std::vector<double>(20), importance = std::vector<double>(3);
  std::vector<int32_t> tree_size = std::vector<int32_t>(3), status = std::vector<int32_t>(123),
                       left = std::vector<int32_t>(123), right = std::vector<int32_t>(123),
                       split_var = std::vector<int32_t>(123), oob_count = std::vector<int32_t>(20);
  std::vector<double> node_value = std::vector<double>(123), split_point = std::vector<double>(123),
                      error = std::vector<double>(3);
  int32_t keep[2] = {1, 0}, replace = 1, test_given = 0, n_test = 1, y_test_given = 0, inbag = 0;
  double unused[2] = {0, 0};

  explicit Grower(bool constant) {
    for (int32_t i = 0; i < n * p; ++i) x.push_back(constant ? 1.0 : (i * 7) % 11);
    for (int32_t i = 0; i < n; ++i) y.push_back(i % 4 - 1.5);
    weights.assign(static_cast<std::size_t>(n), 1.0);
  }
  static void run(void* g) {
    auto& a = *static_cast<Grower*>(g);
    velmor_rf_grow_forest(a.x.data(), a.y.data(), &a.use_weights, a.weights.data(), a.dims, &a.sample_size,
                          &a.node_size, &a.slots, &a.ntree, &a.mtry, a.importance_switches, a.n_categories.data(),
                          &a.max_categories, &a.report, &a.proximity, &a.oob_proximity, &a.bias, a.oob.data(),
                          a.importance.data(), a.unused, a.unused, a.unused, a.tree_size.data(), a.status.data(),
                          a.left.data(), a.right.data(), a.node_value.data(), a.split_var.data(),
                          a.split_point.data(), a.error.data(), a.keep, &a.replace, &a.test_given, a.unused,
                          &a.n_test, a.unused, &a.y_test_given, a.unused, a.unused, a.unused, a.unused,
                          a.oob_count.data(), &a.inbag);
  }
};

TEST(RandomForestCore, NodeOfConstantVariablesEndsAfterMtryDraws) {
  Counter counter;
  velmor_rf_set_rng(counted_draw, &counter);
  Grower g(true);
  ASSERT_EQ(velmor_rf_guard(Grower::run, &g, nullptr, 0), 0);
  velmor_rf_set_rng(nullptr, nullptr);
  // Per tree: 20 bootstrap draws, then one variable draw per try at the root.
  EXPECT_EQ(counter.draws, 3 * (20 + 2));
  for (int t = 0; t < 3; ++t) EXPECT_EQ(g.tree_size[t], 1);
}

TEST(RandomForestCore, FailurePartwayFreesEverythingAndReportsIt) {
  struct Case {
    void (*set)(Grower&);
    const char* message;
  };
  const Case cases[] = {
      {[](Grower& g) { g.use_weights = 1; }, "findInterval (weighted sampling) is not supported"},
      {[](Grower& g) { g.importance_switches[0] = 1; }, "permutation importance is not supported"},
      {[](Grower& g) { g.proximity = 1; }, "proximity is not supported"},
      {[](Grower& g) { g.test_given = 1; }, "a test set is not supported"},
      {[](Grower& g) { g.n_categories[1] = 3; }, "categorical predictors are not supported"},
  };
  for (const Case& c : cases) {
    velmor::r::RRandom stream(3);
    velmor_rf_set_rng([](void* s) { return static_cast<velmor::r::RRandom*>(s)->unif_rand(); }, &stream);
    Grower g(false);
    c.set(g);
    char message[256] = "";
    EXPECT_EQ(velmor_rf_guard(Grower::run, &g, message, sizeof message), 1);
    EXPECT_STREQ(message, c.message);
    // The same thread then grows a forest cleanly.
    Grower ok(false);
    EXPECT_EQ(velmor_rf_guard(Grower::run, &ok, nullptr, 0), 0);
    EXPECT_GT(ok.tree_size[0], 1);
    velmor_rf_set_rng(nullptr, nullptr);
  }
}

}  // namespace
