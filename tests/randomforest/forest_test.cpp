// Fit and prediction against R's randomForest, argument checks, size limits,
// edge cases and concurrent fits.
#include "learners/randomforest/random_forest.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "oracle_check.hpp"
#include "rcompat/rinterface.hpp"
#include "rcompat/summary.hpp"
#include "support/errors.hpp"

namespace {

using velmor::forest::fit_random_forest;
using velmor::forest::predict_random_forest;
using velmor::forest::RandomForestModel;

using rf_test::Data;
using rf_test::kP;
using rf_test::training_data;

// The fixture's forests come from Debian's x86 R, which forms a * b + c in two
// roundings where this forest fuses them as R on 64-bit Arm does. The node
// sums then differ in the last bits, and where two splits tie exactly in one
// arithmetic and not in the other the trees part (x86_arithmetic_test.cpp
// shows that with x86 R's arithmetic every fixture forest is R's). Seed 1 has
// mtry 1, so no two variables compete at a node, and its forest is R's in
// either arithmetic. Node values, out-of-bag values and predictions are sums
// and means of a few hundred values of order 1: 1e-12 bounds the difference
// the two arithmetics make.
TEST(RandomForestFit, TreesAndPredictionsEqualR) {
  rf_test::expect_forests_equal_r(fit_random_forest, predict_random_forest, {1}, 1e-12);
}

bool same_model(const RandomForestModel& a, const RandomForestModel& b) {
  const auto same_doubles = [](const std::vector<double>& u, const std::vector<double>& v) {
    if (u.size() != v.size()) return false;
    for (std::size_t i = 0; i < u.size(); ++i) {
      if (std::memcmp(&u[i], &v[i], sizeof(double)) != 0) return false;
    }
    return true;
  };
  return a.p == b.p && a.ntree == b.ntree && a.max_nodes == b.max_nodes && a.tree_size == b.tree_size &&
         a.node_status == b.node_status && a.left_child == b.left_child && a.right_child == b.right_child &&
         a.split_var == b.split_var && a.n_categories == b.n_categories && same_doubles(a.node_value, b.node_value) &&
         same_doubles(a.split_value, b.split_value) && same_doubles(a.oob_prediction, b.oob_prediction) &&
         same_doubles(a.oob_mse, b.oob_mse);
}

TEST(RandomForestFit, ConcurrentFitsEqualSerialFits) {
  const Data d = training_data();
  const int seeds[] = {1, 2, 3, 4, 5, 6, 7, 8};
  std::vector<RandomForestModel> serial;
  for (int s : seeds) {
    serial.push_back(fit_random_forest(d.x.data(), d.x.size(), d.y.data(), d.y.size(), d.n, kP, 20, 2, 5, s,
                                       std::nullopt));
  }
  std::vector<RandomForestModel> parallel(std::size(seeds));
  std::vector<std::thread> threads;
  for (std::size_t k = 0; k < std::size(seeds); ++k) {
    threads.emplace_back([&, k] {
      parallel[k] = fit_random_forest(d.x.data(), d.x.size(), d.y.data(), d.y.size(), d.n, kP, 20, 2, 5,
                                      seeds[k], std::nullopt);
    });
  }
  for (auto& t : threads) t.join();
  for (std::size_t k = 0; k < std::size(seeds); ++k) EXPECT_TRUE(same_model(serial[k], parallel[k])) << k;
  EXPECT_FALSE(same_model(serial[0], serial[1]));
}

TEST(RandomForestFit, CentreGivenAsRsMeanEqualsNoCentre) {
  const Data d = training_data();
  const double mean = velmor::r::mean(d.y, false);
  const auto a = fit_random_forest(d.x.data(), d.x.size(), d.y.data(), d.y.size(), d.n, kP, 5, 3, 5, 9, mean);
  const auto b = fit_random_forest(d.x.data(), d.x.size(), d.y.data(), d.y.size(), d.n, kP, 5, 3, 5, 9,
                                   std::nullopt);
  EXPECT_TRUE(same_model(a, b));
}

// The value-and-flag form is the same fit: the flag decides whether the value
// is read at all.
TEST(RandomForestFit, CentreAsValueAndFlagIsTheSameFit) {
  const Data d = training_data();
  const auto given = fit_random_forest(d.x.data(), d.x.size(), d.y.data(), d.y.size(), d.n, kP, 5, 3, 5, 9, 1.25);
  const auto flagged =
      fit_random_forest(d.x.data(), d.x.size(), d.y.data(), d.y.size(), d.n, kP, 5, 3, 5, 9, 1.25, true);
  EXPECT_TRUE(same_model(given, flagged));
  const auto mean = fit_random_forest(d.x.data(), d.x.size(), d.y.data(), d.y.size(), d.n, kP, 5, 3, 5, 9,
                                      std::nullopt);
  const auto unread = fit_random_forest(d.x.data(), d.x.size(), d.y.data(), d.y.size(), d.n, kP, 5, 3, 5, 9,
                                        std::numeric_limits<double>::quiet_NaN(), false);
  EXPECT_TRUE(same_model(mean, unread));
  EXPECT_FALSE(same_model(given, mean));
}

TEST(RandomForestFit, SingleCaseGivesOneNodeTreesAndNoOutOfBag) {
  const double x[] = {1.0, 2.0};
  const double y[] = {4.5};
  const auto m = fit_random_forest(x, 2, y, 1, 1, 2, 3, 2, 5, 1, 0.5);
  for (int t = 0; t < 3; ++t) {
    EXPECT_EQ(m.tree_size[t], 1);
    EXPECT_EQ(m.node_status[static_cast<std::size_t>(t) * 3], -1);
    EXPECT_EQ(m.node_value[static_cast<std::size_t>(t) * 3], 4.5);  // (4.5 - 0.5) + 0.5
    EXPECT_TRUE(std::isnan(m.oob_mse[t]));
    EXPECT_FALSE(R_IsNA(m.oob_mse[t]));
  }
  EXPECT_TRUE(R_IsNA(m.oob_prediction[0]));
}

TEST(RandomForestFit, ConstantVariablesGiveSingleNodeTreesOfTheBootstrapMean) {
  const std::size_t n = 30;
  std::vector<double> x(n * 2);
  std::vector<double> y(n);
  for (std::size_t i = 0; i < n; ++i) {
    x[i] = 1.0;
    x[i + n] = -3.0;
    y[i] = static_cast<double>(i % 7);
  }
  const auto m = fit_random_forest(x.data(), x.size(), y.data(), n, n, 2, 10, 2, 5, 42, 3.0);
  for (int t = 0; t < 10; ++t) {
    EXPECT_EQ(m.tree_size[t], 1);
    const double v = m.node_value[static_cast<std::size_t>(t) * m.max_nodes];
    EXPECT_GE(v, 0.0);
    EXPECT_LE(v, 6.0);
  }
  // Every prediction is the mean of the trees' single values.
  const auto pred = predict_random_forest(m, x.data(), x.size(), n);
  double sum = 0.0;
  for (int t = 0; t < 10; ++t) sum += m.node_value[static_cast<std::size_t>(t) * m.max_nodes];
  for (double p : pred) EXPECT_EQ(p, sum / 10);
}

TEST(RandomForestFit, RootSplitsEvenWhenNodeSizeCoversAllCases) {
  const Data d = training_data();
  const auto m = fit_random_forest(d.x.data(), d.x.size(), d.y.data(), d.y.size(), d.n, kP, 5, kP, 1000, 3, 0.0);
  for (int t = 0; t < 5; ++t) {
    const std::size_t root = static_cast<std::size_t>(t) * m.max_nodes;
    EXPECT_EQ(m.tree_size[t], 3);
    EXPECT_EQ(m.node_status[root], -3);
    EXPECT_EQ(m.node_status[root + 1], -1);
    EXPECT_EQ(m.node_status[root + 2], -1);
  }
}

using velmor::testing::expect_error;

TEST(RandomForestFit, RefusesBadArgumentsAndOversizedRequests) {
  const std::string dim_en = "randomForest: the data matrix does not match its dimensions.";
  const std::string dim_zh = "randomForest:数据矩阵与其维数不符。";
  const std::string arg_en = "randomForest: invalid number of trees, mtry or node size.";
  const std::string arg_zh = "randomForest:树数、mtry 或节点大小无效。";
  const std::string np_en = "randomForest: the data matrix is too large: n × p must not exceed 2147483647.";
  const std::string np_zh = "randomForest:数据矩阵过大：n × p 不得超过 2147483647。";
  const std::string slot_en = "randomForest: too many node slots: ntree × (2n + 1) must not exceed 2147483647.";
  const std::string slot_zh = "randomForest:节点槽过多：ntree × (2n + 1) 不得超过 2147483647。";
  const std::vector<double> x(40, 1.0), y(20, 1.0);
  struct Case {
    std::size_t x_len, y_len, n, p;
    std::int32_t ntree, mtry, nodesize;
    std::int32_t status;
    bool dims;  // the dimension message, else the argument message
  };
  const Case cases[] = {
      {0, 0, 0, 2, 1, 1, 5, 2, true},                 // no cases
      {0, 20, 20, 0, 1, 1, 5, 2, true},               // no variables
      {40, 20, std::size_t(-1), 2, 1, 1, 5, 2, true}, // n negative as a signed count
      {39, 20, 20, 2, 1, 1, 5, 2, true},
      {40, 19, 20, 2, 1, 1, 5, 2, true},
      {40, 20, 20, 2, 0, 1, 5, 1, false},
      {40, 20, 20, 2, 1, 0, 5, 1, false},
      {40, 20, 20, 2, 1, 3, 5, 1, false},              // mtry = p + 1
      {40, 20, 20, 2, 1, 1, 0, 1, false},
      {0, 20, 20, 2, 1, 1, 5, 2, true},                // dimensions come first
  };
  for (const Case& c : cases) {
    expect_error([&] { (void)fit_random_forest(x.data(), c.x_len, y.data(), c.y_len, c.n, c.p, c.ntree, c.mtry,
                                               c.nodesize, 1, std::nullopt); },
                 c.status, c.dims ? dim_en : arg_en, c.dims ? dim_zh : arg_zh);
  }
  expect_error([&] { (void)fit_random_forest(nullptr, 40, y.data(), 20, 20, 2, 1, 1, 5, 1, std::nullopt); }, 2,
               dim_en, dim_zh);
  // n of 2^30 and more is refused before anything is read.
  const std::size_t big = std::size_t{1} << 30;
  expect_error([&] { (void)fit_random_forest(x.data(), big, y.data(), big, big, 1, 1, 1, 5, 1, 0.0); }, 1, arg_en,
               arg_zh);

  // The checks before the core narrows to 32 bits; nothing is read or
  // allocated before them, so the arrays may be short here.
  expect_error([&] { (void)fit_random_forest(x.data(), 50000ull * 50000ull, y.data(), 50000, 50000, 50000, 1, 1, 5,
                                             1, 0.0); },
               1, np_en, np_zh);
  // p = 2^62 and n = 4 wrap the product to 0 = x_len: still too large.
  expect_error([&] { (void)fit_random_forest(x.data(), 0, y.data(), 4, 4, std::size_t{1} << 62, 1, 1, 5, 1, 0.0); },
               1, np_en, np_zh);
  // 2001 slots a tree: 1073206 trees fit in 2^31 - 1 slots, one more does not.
  expect_error([&] { (void)fit_random_forest(x.data(), 1000, y.data(), 1000, 1000, 1, 1073207, 1, 5, 1, 0.0); }, 1,
               slot_en, slot_zh);
}

TEST(RandomForestPredict, ChecksItsMatrixAndTheModel) {
  const Data d = training_data();
  const auto m = fit_random_forest(d.x.data(), d.x.size(), d.y.data(), d.y.size(), d.n, kP, 3, 2, 5, 7, 0.0);
  const std::string en = "randomForest: the prediction matrix does not match its dimensions.";
  const std::string zh = "randomForest:预测矩阵与其维数不符。";
  EXPECT_TRUE(predict_random_forest(m, nullptr, 0, 0).empty());
  expect_error([&] { (void)predict_random_forest(m, d.x.data(), 6, 0); }, 2, en, zh);
  expect_error([&] { (void)predict_random_forest(m, d.x.data(), 11, 2); }, 2, en, zh);
  expect_error([&] { (void)predict_random_forest(m, d.x.data(), 0, std::size_t(-1)); }, 2, en, zh);
  expect_error([&] { (void)predict_random_forest(m, nullptr, kP, 1); }, 2, en, zh);

  RandomForestModel broken = m;
  broken.node_status.pop_back();
  expect_error([&] { (void)predict_random_forest(broken, d.x.data(), kP, 1); }, 2,
               "randomForest: the model is incomplete.", "randomForest:模型不完整。");

  // Trees whose walk would leave the arrays or never end are refused, not
  // walked. Slot 0 of tree 1 is a split node in this fit.
  const std::size_t root = static_cast<std::size_t>(m.max_nodes);
  ASSERT_EQ(m.node_status[root], -3);
  const std::vector<std::pair<const char*, std::function<void(RandomForestModel&)>>> spoilers = {
      {"root empty", [&](RandomForestModel& b) { b.node_status[root] = 0; }},
      {"split variable 0", [&](RandomForestModel& b) { b.split_var[root] = 0; }},
      {"split variable past p", [&](RandomForestModel& b) { b.split_var[root] = kP + 1; }},
      {"daughter 0", [&](RandomForestModel& b) { b.left_child[root] = 0; }},
      {"daughter is the node itself", [&](RandomForestModel& b) { b.right_child[root] = 1; }},
      {"daughter past the slots", [&](RandomForestModel& b) { b.left_child[root] = b.max_nodes + 1; }},
      {"daughter an empty slot", [&](RandomForestModel& b) { b.right_child[root] = b.max_nodes; }},
  };
  for (const auto& [what, spoil] : spoilers) {
    RandomForestModel b = m;
    spoil(b);
    SCOPED_TRACE(what);
    expect_error([&] { (void)predict_random_forest(b, d.x.data(), kP, 1); }, 2,
                 "randomForest: the model is incomplete.", "randomForest:模型不完整。");
  }
}

TEST(RandomForestPredict, SplitPointGoesLeftNaNGoesRightRowsIndependent) {
  const Data d = training_data();
  const auto m = fit_random_forest(d.x.data(), d.x.size(), d.y.data(), d.y.size(), d.n, kP, 1, kP, 5, 11, 0.0);
  ASSERT_EQ(m.node_status[0], -3);
  const std::size_t var = static_cast<std::size_t>(m.split_var[0]) - 1;
  // Three rows that differ only in the root's variable: at the split point, a
  // NaN, and the first row repeated after them.
  std::vector<double> x(3 * kP, 0.0);
  for (std::size_t j = 0; j < kP; ++j) {
    for (std::size_t i = 0; i < 3; ++i) x[i + j * 3] = d.x[j * d.n];
  }
  x[0 + var * 3] = m.split_value[0];
  x[1 + var * 3] = std::nan("");
  x[2 + var * 3] = m.split_value[0];
  const auto pred = predict_random_forest(m, x.data(), x.size(), 3);
  const auto leaf_under = [&](int slot, const double* row) {
    while (m.node_status[slot] != -1) {
      const double v = row[m.split_var[slot] - 1];
      slot = v <= m.split_value[slot] ? m.left_child[slot] - 1 : m.right_child[slot] - 1;
    }
    return m.node_value[slot];
  };
  double row0[kP], row1[kP];
  for (std::size_t j = 0; j < kP; ++j) {
    row0[j] = x[0 + j * 3];
    row1[j] = x[1 + j * 3];
  }
  EXPECT_EQ(pred[0], leaf_under(m.left_child[0] - 1, row0));
  EXPECT_EQ(pred[1], leaf_under(m.right_child[0] - 1, row1));
  EXPECT_EQ(pred[2], pred[0]);
}

}  // namespace
