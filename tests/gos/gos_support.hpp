// Fixtures and helpers of the gos tests: matrices from the oracle CSV files,
// contexts that cancel, and bitwise comparison of double vectors.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "core/context.hpp"
#include "methods/gos/records.hpp"
#include "support/clocks.hpp"
#include "support/method_run.hpp"
#include "support/oracle_csv.hpp"
#include "support/result_bits.hpp"

namespace velmor::testing {

// Columns [first, first + count) of an oracle CSV as a covariate matrix.
inline methods::gos::Matrix oracle_matrix(const std::string& rel, std::size_t first, std::int32_t count,
                                          std::size_t max_rows = SIZE_MAX) {
  auto rows = read_csv(rel);
  if (rows.size() > max_rows) rows.resize(max_rows);
  methods::gos::Matrix m;
  m.rows = rows.size();
  m.cols = count;
  for (std::int32_t c = 0; c < count; ++c) {
    const std::vector<double> v = column(rows, first + static_cast<std::size_t>(c));
    m.values.insert(m.values.end(), v.begin(), v.end());
  }
  return m;
}

// A matrix from its columns.
inline methods::gos::Matrix matrix_of(const std::vector<std::vector<double>>& columns) {
  methods::gos::Matrix m;
  m.rows = columns.empty() ? 0 : columns[0].size();
  m.cols = static_cast<std::int32_t>(columns.size());
  for (const auto& c : columns) m.values.insert(m.values.end(), c.begin(), c.end());
  return m;
}

// Records each progress report as "<fraction %.10g> <text>". The heartbeat
// re-sends the last record on a slow machine: a repeat is kept once.
inline ProgressFn progress_recorder(std::vector<std::string>& out) {
  return [&out](double f, const char* t) {
    add_record(out, f, t ? t : "", ProgressFormat::g10_once);
    return false;
  };
}

// The first record of each stage (a change of text) from records made by
// progress_recorder. The records within a stage depend on which points a
// thread finished first; the stages and their first fractions do not.
inline std::vector<std::string> stage_starts(const std::vector<std::string>& records) {
  std::vector<std::string> out;
  std::string text;
  for (const std::string& r : records) {
    const std::string t = r.substr(r.find(' ') + 1);
    if (out.empty() || t != text) out.push_back(r);
    text = t;
  }
  return out;
}

// A context whose every cancellation check asks the host, which cancels.
inline Context cancelling_context(Mode mode = Mode::normal) {
  return Context(2, mode, [](double, const char*) { return true; }, racing_clock);
}

}  // namespace velmor::testing
