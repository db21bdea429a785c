// Comparing fitted forests with R's (tests/oracle/randomforest/).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "fixture.hpp"
#include "learners/randomforest/random_forest.hpp"
#include "rcompat/rinterface.hpp"

namespace rf_test {

using velmor::forest::RandomForestModel;

// Each fixture row holds this many predictor columns, and the next column (index 6) holds the
// response.
constexpr std::size_t kP = 6;
// Each fixture forest has this many trees; mse.csv must give this many values per seed, and
// trees.csv must name this many distinct trees.
constexpr std::int32_t kTrees = 50;

// The x matrix is n × kP in column-major order, so case i of variable j sits at i + j * n; y holds
// the n responses in row order.
struct Data {
  std::size_t n = 0;
  std::vector<double> x;
  std::vector<double> y;
};

// Every row of data.csv needs at least kP + 1 fields, or at() throws.
inline Data training_data() {
  const auto rows = read_rows("data.csv");
  Data d;
  d.n = rows.size();
  d.x = column_major(rows, kP);
  for (const auto& r : rows) d.y.push_back(r.at(kP));
  return d;
}

// Reads only the first whitespace-separated token, so "NA" gives R's NA, and an empty or missing
// file reaches num with an empty string and throws.
inline double r_centre() {
  std::ifstream in(oracle_path("centre.txt"));
  std::string text;
  in >> text;
  return num(text);
}

// Numbers of one seed from a fixture with columns (seed, index, value).
inline std::vector<double> per_seed(const std::string& name, int seed) {
  // Values come out in file order, and the index column is never read, so the file's row order
  // must be the index order.
  std::vector<double> out;
  for (const auto& r : read_rows(name)) {
    if (r[0] == seed) out.push_back(r[2]);
  }
  return out;
}

// An NA expectation is met only by R's NA itself, not by any other NaN; every other value gets an
// absolute tolerance check.
inline void expect_near_or_na(double got, double want, double tol, const std::string& what) {
  if (R_IsNA(want)) {
    EXPECT_TRUE(R_IsNA(got)) << what;
  } else {
    EXPECT_NEAR(got, want, tol) << what;
  }
}

using FitFn = RandomForestModel (*)(const double*, std::size_t, const double*, std::size_t, std::size_t,
                                    std::size_t, std::int32_t, std::int32_t, std::int32_t, std::int32_t,
                                    std::optional<double>);
using PredictFn = std::vector<double> (*)(const RandomForestModel&, const double*, std::size_t, std::size_t);

// Fits the fixture's forests (ntree 50, nodesize 5, R's mean as the centre)
// for the seeds `only` names (all when empty) and compares them with R's:
// every tree's size, node status, daughters, split variables and split points
// bit for bit; node values, out-of-bag predictions and errors and predictions
// of new rows within `tol`.
inline void expect_forests_equal_r(FitFn fit, PredictFn predict, const std::vector<int>& only, double tol) {
  const Data d = training_data();
  const double centre = r_centre();
  const auto newdata = read_rows("newdata.csv");
  const std::vector<double> xnew = column_major(newdata, kP);
  const auto trees = read_rows("trees.csv");

  // Counts the seeds actually fitted, so a seed named in `only` but missing from seeds.csv fails
  // the count check at the end.
  int compared = 0;
  for (const auto& seed_row : read_rows("seeds.csv")) {
    const int seed = static_cast<int>(seed_row[0]);
    if (!only.empty() && std::find(only.begin(), only.end(), seed) == only.end()) continue;
    ++compared;
    // Each row of seeds.csv is (seed, mtry).
    const auto mtry = static_cast<std::int32_t>(seed_row[1]);
    SCOPED_TRACE("seed " + std::to_string(seed));
    const RandomForestModel m = fit(d.x.data(), d.x.size(), d.y.data(), d.y.size(), d.n, kP, kTrees, mtry, 5, seed,
                                    centre);
    // Each tree owns 2n + 1 slots, so node k of tree t is slot t * max_nodes + k; with n = 100
    // that makes 201 slots and puts tree 2, node 0 at slot 402.
    ASSERT_EQ(m.max_nodes, static_cast<std::int32_t>(2 * d.n + 1));

    std::map<int, int> r_size;
    for (const auto& t : trees) {
      if (t[0] != seed) continue;
      const int tree = static_cast<int>(t[1]) - 1;
      const int node = static_cast<int>(t[2]) - 1;
      // The last row seen for a tree sets its size, so rows for nodes 1 to 7 give 7.
      r_size[tree] = node + 1;
      const std::size_t slot = static_cast<std::size_t>(tree) * m.max_nodes + node;
      const std::string where = "tree " + std::to_string(tree + 1) + " node " + std::to_string(node + 1);
      // Daughters, split variables, split points and status must match exactly; only node values
      // get `tol`.
      ASSERT_EQ(m.left_child[slot], t[3]) << where;
      ASSERT_EQ(m.right_child[slot], t[4]) << where;
      ASSERT_EQ(m.split_var[slot], t[5]) << where;
      ASSERT_EQ(m.split_value[slot], t[6]) << where;
      ASSERT_EQ(m.node_status[slot], t[7]) << where;
      EXPECT_NEAR(m.node_value[slot], t[8], tol) << where;
    }
    // Every one of the 50 trees must appear in trees.csv for this seed.
    ASSERT_EQ(r_size.size(), static_cast<std::size_t>(kTrees));
    for (const auto& [tree, size] : r_size) {
      EXPECT_EQ(m.tree_size[tree], size) << "tree " << tree + 1;
      // The slot after the tree is empty and holds the centre.
      const std::size_t next = static_cast<std::size_t>(tree) * m.max_nodes + size;
      EXPECT_EQ(m.node_status[next], 0);
      EXPECT_EQ(m.node_value[next], centre);
    }

    const auto oob = per_seed("oob.csv", seed);
    ASSERT_EQ(oob.size(), d.n);
    for (std::size_t i = 0; i < d.n; ++i) expect_near_or_na(m.oob_prediction[i], oob[i], tol, "oob " + std::to_string(i));
    const auto mse = per_seed("mse.csv", seed);
    ASSERT_EQ(mse.size(), static_cast<std::size_t>(kTrees));
    for (int t = 0; t < kTrees; ++t) EXPECT_NEAR(m.oob_mse[t], mse[t], tol) << "mse " << t;

    // pred.csv rows for this seed follow the order of the rows in newdata.csv.
    const auto want = per_seed("pred.csv", seed);
    const auto got = predict(m, xnew.data(), xnew.size(), newdata.size());
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], want[i], tol) << "row " << i;
  }
  // With `only` empty, the fixture must hold exactly 5 seeds.
  EXPECT_EQ(compared, only.empty() ? 5 : static_cast<int>(only.size()));
}

}  // namespace rf_test
