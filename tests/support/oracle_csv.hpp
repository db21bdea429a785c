// Reads the small CSV fixtures written by the R scripts under tests/oracle/.
#pragma once

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/error.hpp"

namespace velmor::testing {

inline std::string oracle_path(const std::string& rel) { return std::string(VELMOR_ORACLE_DIR) + "/" + rel; }

// How a fixture's lines are split.
struct CsvShape {
  char separator = ',';
  bool has_header = true;      // the first line names the columns and is skipped
  bool trailing_empty = false;  // a line that ends in the separator ends in an empty field
  bool must_exist = false;      // a missing file throws instead of giving no rows
};

// Rows of fields of the file at path; empty lines are skipped.
inline std::vector<std::vector<std::string>> read_csv_file(const std::string& path, const CsvShape& shape = {}) {
  std::ifstream in(path);
  std::vector<std::vector<std::string>> rows;
  std::string line;
  if (!in) {
    if (shape.must_exist) throw std::runtime_error("cannot open fixture " + path);
    return rows;
  }
  if (shape.has_header) std::getline(in, line);
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    std::vector<std::string> fields;
    std::stringstream ss(line);
    std::string f;
    while (std::getline(ss, f, shape.separator)) fields.push_back(f);
    if (shape.trailing_empty && line.back() == shape.separator) fields.emplace_back();
    rows.push_back(fields);
  }
  return rows;
}

// Rows of fields of a fixture under tests/oracle/.
inline std::vector<std::vector<std::string>> read_csv(const std::string& rel, bool has_header = true) {
  CsvShape shape;
  shape.has_header = has_header;
  return read_csv_file(oracle_path(rel), shape);
}

// R's NA is written as "NA" and read back as R's NA.
inline double to_double(const std::string& s) {
  if (s == "NA") return velmor_na_real();
  return std::strtod(s.c_str(), nullptr);
}

// The values of column `value` grouped by the text in column `key`, in file
// order (fixtures in long form: case, index, value).
inline std::map<std::string, std::vector<double>> values_by_key(const std::string& rel, std::size_t key,
                                                                std::size_t value) {
  std::map<std::string, std::vector<double>> m;
  for (const auto& r : read_csv(rel)) m[r.at(key)].push_back(to_double(r.at(value)));
  return m;
}

inline std::vector<double> column(const std::vector<std::vector<std::string>>& rows, std::size_t c) {
  std::vector<double> v;
  v.reserve(rows.size());
  for (const auto& r : rows) v.push_back(to_double(r.at(c)));
  return v;
}

}  // namespace velmor::testing
