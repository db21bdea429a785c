// Shared fixtures of the GCF field tests.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/context.hpp"
#include "core/error.hpp"
#include "methods/gcf/field/engine.hpp"
#include "support/clocks.hpp"
#include "support/errors.hpp"
#include "support/oracle_csv.hpp"

namespace velmor::gcf::testing {

struct Covariates {
  std::vector<double> x, y;
  std::vector<std::vector<double>> columns;
  std::vector<std::string> names;
};

// Points written by the R scripts under tests/oracle/gcf/field: columns x, y
// and the covariates a and b.
inline Covariates read_points(const std::string& rel) {
  Covariates c;
  c.columns.resize(2);
  c.names = {"a", "b"};
  for (const auto& r : velmor::testing::read_csv(rel)) {
    c.x.push_back(velmor::testing::to_double(r[0]));
    c.y.push_back(velmor::testing::to_double(r[1]));
    c.columns[0].push_back(velmor::testing::to_double(r[2]));
    c.columns[1].push_back(velmor::testing::to_double(r[3]));
  }
  return c;
}

// The 300 lattice points of driver.R.
inline Covariates driver_points() { return read_points("gcf/field/driver_points.csv"); }

inline FieldParams driver_params() {
  FieldParams p;
  p.buffers = {1, 2, 4};
  p.probs = {0.5};
  p.d_norm = 2.5;
  p.fine_band = {1};
  p.broad_band = {4};
  return p;
}

// Relative 1e-12, absolute 1e-12 below magnitude 1.
inline bool near12(double got, double want) {
  if (std::isnan(want)) return std::isnan(got);
  return std::fabs(got - want) <= 1e-12 * std::max(1.0, std::fabs(want));
}

// Runs f and returns the error it throws (status -1 when none).
inline velmor::Error error_of(const std::function<void()>& f) {
  const velmor::testing::Failure e = velmor::testing::failure_of(f);
  return velmor::Error(e.status, e.en, e.zh);
}

// A clock past the heartbeat at every reading, so every cancellation check
// sends the heartbeat and the progress function sees it.
inline constexpr velmor::ClockFn fast_clock = velmor::testing::racing_clock;

// A context that cancels at the count-th record carrying `text`.
inline velmor::ProgressFn cancel_at(std::string text, int count) {
  auto seen = std::make_shared<std::atomic<int>>(0);
  return [text = std::move(text), count, seen](double, const char* t) {
    return t != nullptr && text == t && ++*seen >= count;
  };
}

}  // namespace velmor::gcf::testing
