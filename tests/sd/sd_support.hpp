// Shared fixtures of the sd tests: tables, inputs, contexts and the oracle files.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/context.hpp"
#include "core/error.hpp"
#include "core/inputs.hpp"
#include "core/params.hpp"
#include "core/table_file.hpp"
#include "methods/sd/sd.hpp"
#include "support/clocks.hpp"
#include "support/errors.hpp"
#include "support/oracle_csv.hpp"
#include "support/result_bits.hpp"

namespace velmor::methods::sd::testing {

// Owns the tables of one request and the Inputs view over them.
struct Request {
  std::vector<TableBuffer> tables;
  std::vector<velmor_table> records;
  std::unique_ptr<Inputs> inputs;

  explicit Request(std::vector<TableBuffer> t) : tables(std::move(t)) {
    for (const TableBuffer& b : tables) records.push_back(b.table());
    inputs = std::make_unique<Inputs>(records.data(), static_cast<std::int32_t>(records.size()));
  }
};

inline TableBuffer xy_table(const std::string& name, const std::vector<double>& x, const std::vector<double>& y,
                            std::vector<Column> more = {}) {
  std::vector<Column> cols{Column::doubles("x", x), Column::doubles("y", y)};
  for (Column& c : more) cols.push_back(std::move(c));
  return TableBuffer(name, std::move(cols));
}

// The error f throws (status -1 when it returns).
inline Error error_of(const std::function<void()>& f) {
  const velmor::testing::Failure e = velmor::testing::failure_of(f);
  return Error(e.status, e.en, e.zh);
}

using velmor::testing::same_bits;

// Every value of every column identical bit for bit.
inline void expect_same_bits(const std::vector<std::vector<double>>& a, const std::vector<std::vector<double>>& b,
                             const std::string& what) {
  ASSERT_EQ(a.size(), b.size()) << what;
  for (std::size_t j = 0; j < a.size(); ++j) {
    ASSERT_EQ(a[j].size(), b[j].size()) << what;
    for (std::size_t i = 0; i < a[j].size(); ++i)
      ASSERT_TRUE(same_bits(a[j][i], b[j][i])) << what << " column " << j << " row " << i << ": " << a[j][i]
                                               << " vs " << b[j][i];
  }
}

// A progress function that cancels at the count-th report carrying `text`
// (or at the count-th report of any kind when text is empty).
inline ProgressFn cancel_at(std::string text, int count) {
  auto seen = std::make_shared<std::atomic<int>>(0);
  return [text = std::move(text), count, seen](double, const char* t) {
    return (text.empty() || (t != nullptr && text == t)) && ++*seen >= count;
  };
}

// A clock past the heartbeat at every reading.
inline constexpr ClockFn fast_clock = velmor::testing::racing_clock;

// The fixture of tests/oracle/sd/sda_oracle.R as a field input whose
// locations are the samples.
inline FieldInput sda_oracle_input() {
  using velmor::testing::read_csv;
  using velmor::testing::to_double;
  FieldInput in;
  in.samples = "samples";
  in.grid = "grid";
  for (const auto& r : read_csv("sd/sda_samples.csv")) {
    in.sample_x.push_back(to_double(r[0]));
    in.sample_y.push_back(to_double(r[1]));
  }
  in.covariates = {"a", "b"};
  in.grid_values.resize(2);
  for (const auto& r : read_csv("sd/sda_cells.csv")) {
    in.grid_x.push_back(to_double(r[0]));
    in.grid_y.push_back(to_double(r[1]));
    in.grid_values[0].push_back(to_double(r[2]));
    in.grid_values[1].push_back(to_double(r[3]));
  }
  for (const auto& r : read_csv("sd/sda_radii.txt", false)) in.buffers.push_back(to_double(r[0]));
  return in;
}

inline std::vector<double> default_levels() {
  std::vector<double> t;
  for (int k = 0; k <= 10; ++k) t.push_back(static_cast<double>(k) * 0.1);
  return t;
}

// One recipe per covariate, radius and level, in generation order.
inline std::vector<VariableSpec> sda_recipes(const FieldInput& in, const std::vector<double>& levels) {
  std::vector<VariableSpec> recipes;
  for (const std::string& c : in.covariates)
    for (double b : in.buffers)
      for (double t : levels) {
        VariableSpec s;
        s.name = c + "_b" + format_r15_printf_specials(b) + "t" + format_r15_printf_specials(t);
        s.group = c;
        s.buffer = b;
        s.tau = t;
        recipes.push_back(s);
      }
  return recipes;
}

}  // namespace velmor::methods::sd::testing
