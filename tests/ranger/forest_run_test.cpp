// The forest's own threaded phases: growing, out-of-bag error, permutation
// importance and their independence of the thread count.
#include <cmath>
#include <cstring>
#include <sstream>

#include "learners/forest.hpp"
#include "tests/ranger/support.hpp"

namespace {

// y depends on the first two of p columns, plus noise.
struct SignalSample : ranger_test::SignalData {
  SignalSample(std::size_t rows, std::size_t cols) : SignalData(rows, cols, 77, 2, -1) {}
};

ranger::ForestSettings settings_for(std::uint32_t importance_mode, std::uint32_t threads) {
  ranger::ForestSettings s;
  s.mtry = 2;
  s.num_trees = 24;
  s.seed = 31;
  s.num_threads = threads;
  s.importance_mode = importance_mode;
  return s;
}

// A forest that lets the test grow its trees one by one, as a single
// thread in tree order would.
class OpenForest : public ranger::ForestRegression {
 public:
  using ranger::Forest::data_;
};

TEST(RangerForestRun, SameBitsForOneAndEightThreads) {
  SignalSample s(150, 5);
  for (std::uint32_t mode : {0u, 1u, 2u, 3u, 4u, 5u, 6u}) {
    SCOPED_TRACE(mode);
    ranger::ForestRegression one;
    one.init_with_data(nullptr, s.data(), settings_for(mode, 1));
    one.run(false, true);
    ranger::ForestRegression eight;
    eight.init_with_data(nullptr, s.data(), settings_for(mode, 8));
    eight.run(false, true);

    EXPECT_EQ(eight.thread_ranges().size(), 9u);
    EXPECT_EQ(one.variable_importance(), eight.variable_importance());
    EXPECT_EQ(one.variable_importance_casewise(), eight.variable_importance_casewise());
    double error_one = one.overall_prediction_error();
    double error_eight = eight.overall_prediction_error();
    EXPECT_EQ(std::memcmp(&error_one, &error_eight, sizeof(double)), 0);
    EXPECT_FALSE(std::isnan(error_one));
    const auto& a = one.predictions().at(0).at(0);
    const auto& b = eight.predictions().at(0).at(0);
    ASSERT_EQ(a.size(), b.size());
    EXPECT_EQ(std::memcmp(a.data(), b.data(), a.size() * sizeof(double)), 0);
    if (mode == 6) {
      EXPECT_EQ(eight.variable_importance_casewise().size(), s.n * s.p);
    }
  }
}

// Regularization lets trees see each other's split variables; the trees
// then grow in tree order whatever the thread count.
TEST(RangerForestRun, RegularizedGrowingIsSerial) {
  SignalSample s(150, 5);
  std::vector<double> importance[2];
  for (std::uint32_t k = 0; k < 2; ++k) {
    auto settings = settings_for(1, k == 0 ? 1 : 8);
    settings.regularization_factor = {0.3};
    ranger::ForestRegression forest;
    forest.init_with_data(nullptr, s.data(), settings);
    forest.run(false, true);
    importance[k] = forest.variable_importance();
  }
  EXPECT_EQ(importance[0], importance[1]);
}

// Each sample's out-of-bag prediction is the mean over the trees that left
// it out; the error is the mean squared difference over samples that have
// one, accumulated by fused multiply-adds in sample order.
TEST(RangerForestRun, OutOfBagErrorEqualsDirectComputation) {
  SignalSample s(100, 4);
  auto settings = settings_for(0, 4);
  settings.num_trees = 3;  // few trees: some samples are never out of bag
  OpenForest forest;
  forest.init_with_data(nullptr, s.data(), settings);
  forest.run(false, true);

  std::vector<double> sums(s.n, 0.0);
  std::vector<int> counts(s.n, 0);
  for (auto& tree : forest.trees()) {
    tree->predict(forest.data_.get(), false);  // every row
    for (std::size_t row : tree->oob_sample_ids) {
      sums[row] += tree->split_values[tree->prediction_terminal_node_ids[row]];
      ++counts[row];
    }
  }
  double total = 0;
  int used = 0, never = 0;
  const auto& predicted = forest.predictions().at(0).at(0);
  for (std::size_t i = 0; i < s.n; ++i) {
    if (counts[i] == 0) {
      EXPECT_TRUE(std::isnan(predicted[i])) << i;
      ++never;
      continue;
    }
    double mean = sums[i] / counts[i];
    EXPECT_EQ(predicted[i], mean) << i;
    total = std::fma(mean - s.y[i], mean - s.y[i], total);
    ++used;
  }
  ASSERT_GT(never, 0);
  EXPECT_EQ(forest.overall_prediction_error(), total / used);

  // No out-of-bag samples at all: NaN.
  std::vector<std::vector<std::size_t>> all_in(1, std::vector<std::size_t>(s.n, 1));
  settings.manual_inbag = all_in;
  ranger::ForestRegression full;
  full.init_with_data(nullptr, s.data(), settings);
  full.run(false, true);
  EXPECT_TRUE(std::isnan(full.overall_prediction_error()));
}

// The growing's impurity importance is the front end's for the same data,
// trees, mtry and seed: both sum the trees' decreases in tree order.
TEST(RangerForestRun, ImpurityImportanceEqualsFrontEnd) {
  SignalSample s(120, 6);
  ranger::ForestSettings settings = settings_for(1, 8);
  settings.mtry = 3;
  settings.num_trees = 30;
  ranger::ForestRegression forest;
  forest.init_with_data(nullptr, s.data(), settings);
  forest.run(false, false);
  std::vector<double> front = velmor::forest::compute_ranger_importance(
      s.x.data(), s.x.size(), s.y.data(), s.y.size(), 120, 6, 30, 3, 31, 3, nullptr);
  EXPECT_EQ(forest.variable_importance(), front);
  EXPECT_TRUE(std::isnan(forest.overall_prediction_error()));  // not asked for
}

// Permutation importance on eight threads equals the trees' contributions
// added one tree after the other, then scaled as each mode says.
TEST(RangerForestRun, PermutationImportanceAsOneThreadInTreeOrder) {
  SignalSample s(120, 4);
  for (std::uint32_t mode : {2u, 3u, 4u, 6u}) {
    SCOPED_TRACE(mode);
    ranger::ForestRegression forest;
    forest.init_with_data(nullptr, s.data(), settings_for(mode, 8));
    forest.run(false, false);  // no error pass: the importance predicts itself

    OpenForest serial;
    serial.init_with_data(nullptr, s.data(), settings_for(mode, 1));
    serial.create_trees();
    serial.init_trees();
    std::vector<double> importance(s.p, 0.0), variance(s.p, 0.0), unused;
    std::vector<double> casewise(mode == 6 ? s.p * s.n : 0, 0.0);
    for (auto& tree : serial.trees()) {
      tree->grow(&unused);
      tree->predict(serial.data_.get(), true);
      tree->compute_permutation_importance(importance, variance, casewise);
    }
    for (std::size_t j = 0; j < s.p; ++j) {
      importance[j] /= 24.0;
      if ((mode == 2 || mode == 4) && variance[j] != 0) {
        double v = std::fma(-importance[j], importance[j], variance[j] / 24.0);
        importance[j] /= std::sqrt(v / 24.0);
      }
    }
    for (double& c : casewise) c /= 24.0;
    EXPECT_EQ(forest.variable_importance(), importance);
    EXPECT_EQ(forest.variable_importance_casewise(), casewise);
    // The informative first column matters more than the noise columns.
    EXPECT_GT(importance[0], importance[2]);
    EXPECT_GT(importance[0], importance[3]);
  }
}

TEST(RangerForestRun, VerbosePhaseTexts) {
  SignalSample s(60, 3);
  struct Case {
    std::uint32_t mode;
    bool verbose;
    bool error;
    const char* text;
  };
  const Case cases[] = {
      {1, true, true, "Growing trees ..\nComputing prediction error ..\n"},
      {3, true, false,
       "Growing trees ..\nComputing prediction error ..\n"
       "Computing permutation variable importance ..\n"},
      {3, false, true, ""},
  };
  for (const auto& c : cases) {
    std::ostringstream out;
    ranger::ForestRegression forest;
    forest.init_with_data(&out, s.data(), settings_for(c.mode, 2));
    forest.run(c.verbose, c.error);
    EXPECT_EQ(out.str(), c.text);
  }
}

}  // namespace
