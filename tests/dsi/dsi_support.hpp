// Fixtures and helpers shared by the dsi tests.
#pragma once

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/context.hpp"
#include "core/error.hpp"
#include "spatial/knn.hpp"
#include "support/clocks.hpp"
#include "support/errors.hpp"
#include "support/oracle_csv.hpp"
#include "support/result_bits.hpp"

namespace velmor::testing {

// The 300 lon/lat points of make_numerics.R with their variables.
struct DsiPoints {
  std::vector<double> lon, lat, y, r1, r2, p1, p2, pc;
};

inline DsiPoints dsi_points() {
  const auto rows = read_csv("dsi/points.csv");
  DsiPoints d;
  d.lon = column(rows, 0);
  d.lat = column(rows, 1);
  d.y = column(rows, 2);
  d.r1 = column(rows, 3);
  d.r2 = column(rows, 4);
  d.p1 = column(rows, 5);
  d.p2 = column(rows, 6);
  d.pc = column(rows, 7);
  return d;
}

// A headerless table of integers, row by row.
inline std::vector<std::int32_t> int_table(const std::string& rel) {
  std::vector<std::int32_t> out;
  for (const auto& row : read_csv(rel, false)) {
    for (const auto& f : row) out.push_back(static_cast<std::int32_t>(std::stol(f)));
  }
  return out;
}



// A Context whose host cancels at the first question.
inline std::unique_ptr<Context> cancelling_context(Mode mode, int threads = 2) {
  return std::make_unique<Context>(threads, mode, [](double, const char*) { return true; }, racing_clock);
}

// |got - want| <= tol * |want| (NA matches NA only).
inline ::testing::AssertionResult near_rel(double got, double want, double tol) {
  if (std::isnan(want) || std::isnan(got)) {
    if (std::isnan(want) && std::isnan(got)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "got " << got << ", want " << want;
  }
  if (std::fabs(got - want) <= tol * std::fabs(want)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "got " << got << ", want " << want << " (relative "
                                       << std::fabs(got - want) / std::fabs(want) << ")";
}

}  // namespace velmor::testing
