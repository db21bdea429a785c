// Reading the R-produced fixtures under tests/oracle/randomforest/.
#pragma once

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "rcompat/rinterface.hpp"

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
  std::ifstream in(oracle_path(name));
  if (!in) throw std::runtime_error("cannot open fixture " + name);
  std::vector<std::vector<double>> rows;
  std::string line;
  std::getline(in, line);
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    std::vector<double> row;
    std::stringstream ss(line);
    std::string field;
    while (std::getline(ss, field, ',')) row.push_back(num(field));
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
