// Whether map points lie on a regular grid, so that a map may draw them as
// square tiles instead of dots.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace velmor::charts {

// Tests that the values lie on regularly spaced grid lines. On success
// positions holds one grid-line index per value (in input order) and lines the
// number of grid lines; both are meaningless when the result is false.
bool grid_axis(std::span<const double> values, std::vector<std::int64_t>& positions, double& lines);

// True when the points (x[i], y[i]) lie on a regular grid, at most one per
// cell, and fill at least a quarter of its cells.
bool is_regular_grid(std::span<const double> x, std::span<const double> y);

}  // namespace velmor::charts
