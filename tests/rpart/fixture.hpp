// Reading the R-made fixtures of tests/oracle/rpart (plain CSV, "NA" for
// missing values, numbers printed with 17 significant digits).
#pragma once

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/oracle_csv.hpp"

namespace rpart_test {

// A missing value, as rpart reads NaN.
inline constexpr double NA = std::numeric_limits<double>::quiet_NaN();

struct Csv {
  std::vector<std::string> header;
  std::vector<std::vector<std::string>> rows;
  bool found = false;

  int column(const std::string& name) const {
    for (std::size_t i = 0; i < header.size(); ++i)
      if (header[i] == name) return static_cast<int>(i);
    return -1;
  }
  double number(std::size_t row, int col) const {
    const std::string& s = rows[row][static_cast<std::size_t>(col)];
    if (s == "NA") return std::numeric_limits<double>::quiet_NaN();
    return std::strtod(s.c_str(), nullptr);
  }
  double number(std::size_t row, const std::string& name) const { return number(row, column(name)); }
  const std::string& text(std::size_t row, const std::string& name) const {
    return rows[row][static_cast<std::size_t>(column(name))];
  }
  std::vector<double> numbers(const std::string& name) const {
    std::vector<double> v;
    for (std::size_t r = 0; r < rows.size(); ++r) v.push_back(number(r, name));
    return v;
  }
};

inline Csv read_csv(const std::string& file) {
  Csv csv;
  const std::string path = std::string(VELMOR_ORACLE_DIR) + "/rpart/" + file;
  if (!std::ifstream(path)) return csv;
  csv.found = true;
  velmor::testing::CsvShape shape;
  shape.has_header = false;  // kept: the cells are found by column name
  shape.trailing_empty = true;
  csv.rows = velmor::testing::read_csv_file(path, shape);
  if (!csv.rows.empty()) {
    csv.header = std::move(csv.rows.front());
    csv.rows.erase(csv.rows.begin());
  }
  return csv;
}

// One data set: the response, the predictors (column after column), their
// names and category counts.
struct DataSet {
  std::vector<double> y;
  std::vector<std::vector<double>> x;
  std::vector<std::string> names;
  std::vector<int> categories;
};

inline DataSet read_data_set(const std::string& name) {
  DataSet d;
  Csv data = read_csv(name + "_data.csv");
  Csv cats = read_csv(name + "_categories.csv");
  d.y = data.numbers("y");
  for (std::size_t c = 1; c < data.header.size(); ++c) {
    d.names.push_back(data.header[c]);
    d.x.push_back(data.numbers(data.header[c]));
  }
  for (std::size_t r = 0; r < cats.rows.size(); ++r)
    d.categories.push_back(static_cast<int>(cats.number(r, "categories")));
  return d;
}

// Relative difference, 0 for equal values and for two NaNs.
inline double rel_diff(double a, double b) {
  if (std::isnan(a) && std::isnan(b)) return 0;
  if (a == b) return 0;
  double scale = std::fabs(a) > std::fabs(b) ? std::fabs(a) : std::fabs(b);
  return std::fabs(a - b) / scale;
}

}  // namespace rpart_test
