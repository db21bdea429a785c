// Reading the R-produced fixtures under tests/oracle/randomforest/.
#pragma once

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "rcompat/rinterface.hpp"
#include "support/oracle_csv.hpp"

namespace rf_test {

inline std::string oracle_path(const std::string& name) {
  return std::string(VELMOR_ORACLE_DIR) + "/randomforest/" + name;
}

// R's text of a number: "NA" or %.17g.
inline double num(const std::string& text) {
  if (text == "NA") return R_NaReal;
  char* end = nullptr;
  const double x = std::strtod(text.c_str(), &end);
  if (end == text.c_str() || *end != '\0') throw std::runtime_error("bad number " + text);
  return x;
}

// Rows of numbers of a CSV fixture, header dropped.
inline std::vector<std::vector<double>> read_rows(const std::string& name) {
  velmor::testing::CsvShape shape;
  shape.must_exist = true;
  std::vector<std::vector<double>> rows;
  for (const auto& fields : velmor::testing::read_csv_file(oracle_path(name), shape)) {
    std::vector<double> row;
    for (const std::string& field : fields) row.push_back(num(field));
    rows.push_back(std::move(row));
  }
  return rows;
}

// A data fixture as column-major doubles: the first `columns` columns of each row.
inline std::vector<double> column_major(const std::vector<std::vector<double>>& rows, std::size_t columns) {
  std::vector<double> x(rows.size() * columns);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    for (std::size_t j = 0; j < columns; ++j) x[i + j * rows.size()] = rows[i].at(j);
  }
  return x;
}

}  // namespace rf_test
