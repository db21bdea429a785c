// A shipped example layer grown to more rows for the benchmarks: copy c of
// example row r moves the named coordinate columns by up to `half_spacing`,
// so the points fill the same area more densely; other columns are copied.
#pragma once

#include <cmath>
#include <cstddef>
#include <random>
#include <string>
#include <vector>

#include "core/table_file.hpp"

namespace velmor::bench {

inline velmor::TableBuffer grown_example(const std::string& csv, std::size_t rows,
                                         const std::vector<std::string>& jittered, double half_spacing) {
  const velmor::TableBuffer example = velmor::read_csv_table(csv, "data", {});
  const std::size_t m = static_cast<std::size_t>(example.table().n_rows);
  std::mt19937_64 rng(20261214);
  std::uniform_real_distribution<double> u(-1, 1);
  std::vector<velmor::Column> columns;
  for (const velmor::Column& in : example.columns()) {
    velmor::Column out = in;
    out.double_values.clear();
    bool jitter = false;
    for (const std::string& name : jittered) jitter = jitter || in.name == name;
    for (std::size_t i = 0; i < rows; ++i) {
      double v = in.double_values[i % m];
      if (jitter && i >= m && !std::isnan(v)) v += half_spacing * u(rng);
      out.double_values.push_back(v);
    }
    columns.push_back(std::move(out));
  }
  return velmor::TableBuffer("data", columns);
}

}  // namespace velmor::bench
