// The forest set-up and the regression forest front end: argument checks,
// thread independence, cancellation, defaults, and agreement with R's ranger.
#include <atomic>
#include <cmath>
#include <cstring>
#include <new>
#include <numeric>
#include <tuple>

#include "core/error.hpp"
#include "learners/forest.hpp"
#include "tests/ranger/support.hpp"

#include "support/errors.hpp"

namespace {

using velmor::forest::compute_ranger_importance;
using velmor::forest::StopPredicate;

// A fixed data set: y depends on the first two of p columns.
struct FixedSample {
  std::vector<double> x, y;
  std::int64_t n, p;
  FixedSample(std::int64_t rows, std::int64_t cols) : n(rows), p(cols) {
    ranger::Generator g(2024);
    x.resize(static_cast<std::size_t>(n * p));
    for (double& v : x) v = std::floor(ranger::uniform_unit(g) * 1000) / 100;
    y.resize(static_cast<std::size_t>(n));
    for (std::int64_t i = 0; i < n; ++i) {
      y[i] = 2 * x[i] - (p > 1 ? x[n + i] : 0.0) + ranger::uniform_unit(g);
    }
  }
  std::vector<double> importance(std::int32_t trees, std::int32_t mtry, std::uint32_t seed,
                                 std::int32_t threads, const StopPredicate* stop = nullptr) const {
    return compute_ranger_importance(x.data(), x.size(), y.data(), y.size(), n, p, trees, mtry,
                                     seed, threads, stop);
  }
};

TEST(RangerImportance, SameBitsForEveryThreadCount) {
  FixedSample s(200, 6);
  std::vector<double> one = s.importance(40, 0, 17, 1);
  for (std::int32_t threads : {2, 16}) {
    std::vector<double> many = s.importance(40, 0, 17, threads);
    ASSERT_EQ(many.size(), one.size());
    for (std::size_t j = 0; j < one.size(); ++j) {
      EXPECT_EQ(std::memcmp(&many[j], &one[j], sizeof(double)), 0) << threads << " threads, x" << j + 1;
    }
  }
  // More threads than trees: still the same.
  EXPECT_EQ(s.importance(3, 2, 5, 8), s.importance(3, 2, 5, 1));
}

TEST(RangerImportance, EqualsTheForestGrownTreeByTree) {
  // Without record lists each tree adds straight into one importance vector,
  // in tree order: the forest's own growing on one thread.
  FixedSample s(120, 4);
  std::vector<double> front = s.importance(12, 3, 99, 4);

  ranger::ForestRegression forest;
  ranger::ForestSettings settings;
  settings.mtry = 3;
  settings.num_trees = 12;
  settings.seed = 99;
  settings.num_threads = 1;
  settings.importance_mode = 1;
  forest.init_with_data(nullptr,
                        std::make_unique<velmor::forest::DataVelmor>(s.x.data(), s.y.data(), 120, 4),
                        settings);
  forest.create_trees();
  forest.init_trees();
  std::vector<double> importance(4, 0.0);
  for (auto& tree : forest.trees()) tree->grow(&importance);
  for (double& v : importance) v /= 12.0;
  EXPECT_EQ(front, importance);
}

TEST(RangerImportance, ArgumentErrors) {
  FixedSample s(10, 2);
  struct Case {
    const char* what;
    std::uint64_t x_length, y_length;
    std::int64_t n, p;
    std::int32_t trees, mtry;
    std::uint32_t seed;
    std::int32_t threads;
    std::int32_t status;
  };
  const std::vector<Case> cases = {
      {"x length", 19, 10, 10, 2, 5, 0, 1, 1, 2},
      {"y length", 20, 9, 10, 2, 5, 0, 1, 1, 2},
      {"no rows", 0, 0, 0, 2, 5, 0, 1, 1, 2},
      {"no columns", 0, 10, 10, 0, 5, 0, 1, 1, 2},
      {"length and counts wrong: dimensions first", 19, 10, 10, 2, 0, -1, 0, 0, 2},
      {"no trees", 20, 10, 10, 2, 0, 0, 1, 1, 1},
      {"negative mtry", 20, 10, 10, 2, 5, -1, 1, 1, 1},
      {"seed 0", 20, 10, 10, 2, 5, 0, 0, 1, 1},
      {"no threads", 20, 10, 10, 2, 5, 0, 1, 0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const bool dimensions = c.status == 2;
    EXPECT_VELMOR_ERROR(compute_ranger_importance(s.x.data(), c.x_length, s.y.data(), c.y_length, c.n, c.p, c.trees,
                                                  c.mtry, c.seed, c.threads, nullptr),
                        c.status,
                        dimensions ? "ranger: the data matrix does not match its dimensions."
                                   : "ranger: invalid number of trees, mtry, seed or threads.",
                        dimensions ? "ranger:数据矩阵与其维数不符。" : "ranger:树数、mtry、种子或线程数无效。");
  }
}

TEST(RangerImportance, ForestMessagesBecomeStatus7) {
  FixedSample s(10, 2);
  EXPECT_VELMOR_ERROR(s.importance(5, 3, 1, 1), 7, "ranger: mtry can not be larger than number of variables in data.",
                      "ranger:mtry can not be larger than number of variables in data.");
}

// Running out of memory on a growing thread is no message of the forest's:
// it leaves as the standard failure, which the run reports as status 7 with
// "Out of memory." and "内存不足。" (not "ranger: std::bad_alloc" in one
// language). Injected after a few trees, on one thread and on several.
TEST(RangerImportance, AllocationFailureLeavesAsOutOfMemory) {
  FixedSample s(60, 3);
  for (std::int32_t threads : {1, 4}) {
    std::atomic<int> calls{0};
    StopPredicate refuse = [&]() -> bool {
      if (++calls > 3) throw std::bad_alloc();
      return false;
    };
    EXPECT_THROW(s.importance(50, 0, 3, threads, &refuse), std::bad_alloc) << threads;
  }
}

TEST(RangerImportance, StopPredicate) {
  FixedSample s(60, 3);
  StopPredicate at_once = [] { return true; };
  EXPECT_THROW(s.importance(10, 0, 3, 4, &at_once), velmor::Cancelled);
  EXPECT_VELMOR_ERROR(s.importance(10, 0, 3, 1, &at_once), 5, "Cancelled by the user.", "已被用户取消。");

  // Asked before each tree: stopping after three trees on one thread.
  std::atomic<int> calls{0};
  StopPredicate after_three = [&] { return ++calls > 3; };
  EXPECT_THROW(s.importance(10, 0, 3, 1, &after_three), velmor::Cancelled);
  EXPECT_EQ(calls.load(), 4);

  // Never true: asked once per tree plus once when no tree is left.
  calls = 0;
  StopPredicate never = [&] {
    ++calls;
    return false;
  };
  std::vector<double> with = s.importance(10, 0, 3, 1, &never);
  EXPECT_EQ(calls.load(), 11);
  StopPredicate empty;
  EXPECT_EQ(s.importance(10, 0, 3, 1, &empty), with);
  EXPECT_EQ(s.importance(10, 0, 3, 1, nullptr), with);
}

TEST(RangerImportance, DefaultMtryIsTheRootOfP) {
  for (std::int64_t p = 1; p <= 9; ++p) {
    FixedSample s(40, p);
    auto expected = static_cast<std::int32_t>(std::max(1.0, std::floor(std::sqrt(double(p)))));
    EXPECT_EQ(s.importance(4, 0, 8, 1), s.importance(4, expected, 8, 1)) << "p = " << p;
  }
}

TEST(RangerImportance, EdgeCases) {
  // n = 1: one row drawn per tree, the root is terminal.
  std::vector<double> x = {1, 2}, y = {3};
  EXPECT_EQ(compute_ranger_importance(x.data(), 2, y.data(), 1, 1, 2, 5, 0, 1, 2, nullptr),
            (std::vector<double>{0, 0}));
  // A constant column is never split on.
  FixedSample s(50, 3);
  std::fill(s.x.begin() + 100, s.x.end(), 4.0);
  std::vector<double> importance = s.importance(20, 3, 2, 2);
  EXPECT_EQ(importance[2], 0.0);
  EXPECT_GT(importance[0], 0.0);
}

TEST(RangerForest, TreeSeedsWrapAround) {
  // Seed 2^31: trees 1, 3, ... (i + 1 odd) get 2^31, the others 0 (mod 2^32).
  FixedSample s(30, 2);
  ranger::ForestRegression forest;
  ranger::ForestSettings settings;
  settings.num_trees = 4;
  settings.seed = 0x80000000u;
  settings.importance_mode = 1;
  forest.init_with_data(nullptr,
                        std::make_unique<velmor::forest::DataVelmor>(s.x.data(), s.y.data(), 30, 2),
                        settings);
  forest.create_trees();
  forest.init_trees();
  std::vector<double> importance(2, 0.0);
  for (auto& tree : forest.trees()) tree->grow(&importance);
  auto& t = forest.trees();
  EXPECT_EQ(t[0]->split_values, t[2]->split_values);
  EXPECT_EQ(t[1]->split_values, t[3]->split_values);
  EXPECT_NE(t[0]->split_values, t[1]->split_values);
}

TEST(RangerForest, RegressionDefaultsAndChecks) {
  FixedSample s(10, 3);
  auto make = [&](ranger::ForestSettings settings, std::vector<double> y) {
    ranger::ForestRegression forest;
    forest.init_with_data(nullptr,
                          std::make_unique<velmor::forest::DataVelmor>(s.x.data(), y.data(), 10, 3),
                          settings);
    return std::make_tuple(forest.mtry(), forest.min_node_size(), forest.min_bucket());
  };
  ranger::ForestSettings settings;
  settings.seed = 1;
  auto [mtry, node_size, bucket] = make(settings, s.y);
  EXPECT_EQ(mtry, 1u);
  EXPECT_EQ(node_size, std::vector<std::uint32_t>{5});
  EXPECT_EQ(bucket, std::vector<std::uint32_t>{1});
  settings.min_node_size = {0, 0};
  EXPECT_EQ(std::get<1>(make(settings, s.y)), (std::vector<std::uint32_t>{0, 0}));

  struct Case {
    const char* what;
    std::uint32_t split_rule;
    double sample_fraction;
    std::vector<double> y;
    std::vector<double> regularization;
    const char* message;
  };
  std::vector<double> negative(10, 1.0);
  negative[4] = -1;
  const std::vector<Case> cases = {
      {"beta outcome", 6, 1.0, s.y,  {},
       "Beta splitrule applicable to regression data with outcome between 0 and 1 only."},
      {"poisson negative", 8, 1.0, negative, {},
       "Poisson splitrule applicable to regression data with non-positive outcome (y>=0 and "
       "sum(y)>0) only."},
      {"poisson all zero", 8, 1.0, std::vector<double>(10, 0.0), {},
       "Poisson splitrule applicable to regression data with non-positive outcome (y>=0 and "
       "sum(y)>0) only."},
      {"fraction", 1, 0.09, s.y, {}, "sample_fraction too small, no observations sampled."},
      {"regularization", 1, 1.0, s.y, {1, 1},
       "Use 1 or p (the number of predictor variables) regularization factors."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ranger::ForestSettings bad;
    bad.seed = 1;
    bad.split_rule = c.split_rule;
    bad.sample_fraction = {c.sample_fraction};
    bad.regularization_factor = c.regularization;
    try {
      make(bad, c.y);
      FAIL() << "no error";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

// Impurity importance of 500 trees against R's ranger (different random
// streams, so a statistical check): the three informative predictors rank
// first in the same order, the noise columns follow, and each informative
// importance is within 10% of R's (their tree-to-tree spread averages out
// over 500 trees to about 2%).
TEST(RangerImportance, RanksAgreeWithR) {
  auto columns = ranger_test::read_csv("signal_data.csv");
  std::vector<double> x;
  for (int j = 1; j <= 6; ++j) {
    const auto& col = columns["x" + std::to_string(j)];
    x.insert(x.end(), col.begin(), col.end());
  }
  const auto& y = columns["y"];
  std::vector<double> ours =
      compute_ranger_importance(x.data(), x.size(), y.data(), y.size(), 300, 6, 500, 0, 11, 4,
                                nullptr);
  std::vector<double> r = ranger_test::read_numbers("signal_importance.txt");
  auto ranks = [](const std::vector<double>& v) { return ranger::order(v, true); };
  auto ours_order = ranks(ours);
  auto r_order = ranks(r);
  EXPECT_EQ(std::vector<std::size_t>(ours_order.begin(), ours_order.begin() + 3),
            std::vector<std::size_t>(r_order.begin(), r_order.begin() + 3));
  for (std::size_t j = 0; j < 3; ++j) EXPECT_NEAR(ours[j], r[j], 0.1 * r[j]) << "x" << j + 1;
  for (std::size_t j = 3; j < 6; ++j) EXPECT_LT(ours[j], ours[2]);
}

}  // namespace
