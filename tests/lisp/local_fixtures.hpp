// The R fixtures of the lisp window measures: the class-code windows with
// their expected codes, and the regression-tree windows with R's leaves.
#pragma once

#include <cstdint>
#include <map>
#include <sstream>
#include <span>
#include <string>
#include <vector>

#include "support/oracle_csv.hpp"

namespace velmor::lisp_test {

// One R result per (window, k): ok says whether R produced codes, K is its class count, and codes
// holds the per-row codes, left empty when the CSV row has no fifth column.
struct ExpectedCodes {
  bool ok = false;
  std::int32_t K = 0;
  std::vector<std::int32_t> codes;
};

// Appends column 2 of each CSV row to the vector named by column 0, so a window's values keep the
// file's row order; column 1 is not read.
inline std::map<std::string, std::vector<double>> class_windows() {
  std::map<std::string, std::vector<double>> w;
  for (const auto& r : velmor::testing::read_csv("lisp/local_class_windows.csv")) {
    w[r.at(0)].push_back(velmor::testing::to_double(r.at(2)));
  }
  return w;
}

// Keyed by (window, k).
inline std::map<std::pair<std::string, int>, ExpectedCodes> class_codes_r() {
  std::map<std::pair<std::string, int>, ExpectedCodes> m;
  for (const auto& r : velmor::testing::read_csv("lisp/local_class_codes.csv")) {
    ExpectedCodes e;
    // Only the literal text "1" reads as true; any other text reads as false.
    e.ok = r.at(2) == "1";
    e.K = std::stoi(r.at(3));
    // The codes column is a whitespace-separated list of integers, and reading stops at the first
    // token that is not one.
    if (r.size() > 4) {
      std::istringstream in(r.at(4));
      std::int32_t c;
      while (in >> c) e.codes.push_back(c);
    }
    // A repeated (window, k) key overwrites the earlier entry, so the last row wins.
    m[{r.at(0), std::stoi(r.at(1))}] = e;
  }
  return m;
}

// y is the response, names and xs are parallel lists of predictor names and values, and where and
// zones hold R's leaf numbers and the expected zones per row.
struct TreeWindow {
  std::vector<double> y;
  std::vector<std::string> names;
  std::vector<std::vector<double>> xs;
  std::map<int, std::vector<std::int32_t>> where;  // by xval
  std::map<int, std::vector<std::int32_t>> zones;  // by xval

  // The spans view xs without copying, so they are valid only while this TreeWindow lives and xs
  // is not resized.
  std::vector<std::span<const double>> spans() const {
    return std::vector<std::span<const double>>(xs.begin(), xs.end());
  }
};

inline std::map<std::string, TreeWindow> tree_windows() {
  std::map<std::string, TreeWindow> t;
  for (const auto& r : velmor::testing::read_csv("lisp/local_tree_data.csv")) {
    TreeWindow& w = t[r.at(0)];
    const double v = velmor::testing::to_double(r.at(3));
    if (r.at(1) == "y") {
      w.y.push_back(v);
      continue;
    }
    // A new predictor starts whenever column 1 differs from the previous name, so each predictor's
    // rows must be contiguous in the file; a name that reappears later becomes a second entry.
    if (w.names.empty() || w.names.back() != r.at(1)) {
      w.names.push_back(r.at(1));
      w.xs.emplace_back();
    }
    w.xs.back().push_back(v);
  }
  // Column 1 is the fold count, column 3 R's leaf, column 4 the expected zone; column 2 is not
  // read.
  for (const auto& r : velmor::testing::read_csv("lisp/local_tree_where.csv")) {
    TreeWindow& w = t[r.at(0)];
    const int xval = std::stoi(r.at(1));
    w.where[xval].push_back(std::stoi(r.at(3)));
    w.zones[xval].push_back(std::stoi(r.at(4)));
  }
  return t;
}

}  // namespace velmor::lisp_test
