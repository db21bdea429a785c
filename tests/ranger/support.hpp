// Shared helpers of the forest tests: fixture files and single trees.
#pragma once

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "learners/ranger/data_velmor.hpp"
#include "learners/ranger/tree_regression.hpp"
#include "support/oracle_csv.hpp"

namespace ranger_test {

inline std::string oracle_path(const std::string& file) {
  return std::string(VELMOR_ORACLE_DIR) + "/ranger/" + file;
}

// A CSV with a header line, every cell a number (or NA), by column name.
inline std::map<std::string, std::vector<double>> read_csv(const std::string& file) {
  EXPECT_TRUE(std::ifstream(oracle_path(file)).good()) << file;
  velmor::testing::CsvShape shape;
  shape.has_header = false;  // kept: it names the columns
  const auto lines = velmor::testing::read_csv_file(oracle_path(file), shape);
  std::map<std::string, std::vector<double>> columns;
  for (std::size_t r = 1; r < lines.size(); ++r) {
    for (std::size_t k = 0; k < lines[r].size(); ++k) {
      const std::string& cell = lines[r][k];
      columns[lines[0].at(k)].push_back(cell == "NA" ? std::nan("") : std::strtod(cell.c_str(), nullptr));
    }
  }
  return columns;
}

inline std::vector<double> read_numbers(const std::string& file) {
  std::ifstream in(oracle_path(file));
  EXPECT_TRUE(in.good()) << file;
  std::vector<double> out;
  for (std::string word; in >> word;) out.push_back(std::strtod(word.c_str(), nullptr));
  return out;
}

// A tree whose protected parts the tests may read.
class OpenTree : public ranger::TreeRegression {
 public:
  using ranger::TreeRegression::TreeRegression;
  using ranger::Tree::sample_ids;
  std::size_t num_nodes() const { return split_var_ids.size(); }
};

// Data and settings of one tree, owning every list the tree borrows.
struct TreeCase {
  std::unique_ptr<velmor::forest::DataVelmor> data;
  std::vector<std::uint32_t> min_node_size = {5};
  std::vector<std::uint32_t> min_bucket = {1};
  std::vector<double> sample_fraction = {1.0};
  std::vector<std::size_t> manual_inbag;
  std::vector<double> importance;
  ranger::TreeSettings settings;

  TreeCase(const std::vector<double>& x, const std::vector<double>& y, std::size_t p) {
    data = std::make_unique<velmor::forest::DataVelmor>(x.data(), y.data(), y.size(), p);
    data->build_index();
    settings.mtry = static_cast<std::uint32_t>(p);
    settings.num_samples = y.size();
    settings.seed = 1;
    settings.importance_mode = 1;
    importance.assign(p, 0.0);
  }

  std::unique_ptr<OpenTree> grow() {
    settings.min_node_size = &min_node_size;
    settings.min_bucket = &min_bucket;
    settings.sample_fraction = &sample_fraction;
    settings.manual_inbag = &manual_inbag;
    auto tree = std::make_unique<OpenTree>();
    tree->init(data.get(), settings);
    tree->grow(&importance);
    return tree;
  }
};

// A fixed data set: two-decimal predictors in [0, 10) and the response
// a * x1 + b * x2 plus uniform noise.
struct SignalData {
  std::vector<double> x, y;
  std::size_t n, p;
  SignalData(std::size_t rows, std::size_t cols, std::uint64_t seed, double a, double b)
      : n(rows), p(cols) {
    ranger::Generator g(seed);
    x.resize(n * p);
    for (double& v : x) v = std::floor(ranger::uniform_unit(g) * 1000) / 100;
    y.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
      y[i] = a * x[i] + (b != 0 ? b * x[n + i] : 0.0) + ranger::uniform_unit(g);
    }
  }
  std::unique_ptr<velmor::forest::DataVelmor> data() const {
    return std::make_unique<velmor::forest::DataVelmor>(x.data(), y.data(), n, p);
  }
};

}  // namespace ranger_test
