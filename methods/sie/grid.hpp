// Grid cells of coordinates: a g x g grid laid over the points, its occupied
// cells numbered along x within each y row from the smallest y. Two
// implementations with one result (R's sorting one and a linear one), the
// rewording of R's errors as messages about the coordinates, and the test of
// a coordinate field before anything is computed.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "rcompat/binning.hpp"

namespace velmor::methods::sie {

// Status 2 at the first infinite value (naming its 1-based row), or when all
// non-NaN values are equal. No values, or NaN only, pass.
void check_coordinate_field(std::string_view name, std::span<const double> values);

// R's cut(values, seq(min, max, length.out = g + 1), include.lowest = TRUE)
// codes; empty when any value is NaN.
std::vector<std::int32_t> axis_bins(std::int32_t g, std::span<const double> values);

// The two halves of axis_bins: the breaks (empty when there are no values or
// any is NaN), and the codes of some of the values under them. Each value's
// code depends only on the breaks, so the values may be cut in pieces.
std::vector<double> axis_breaks(std::int32_t g, std::span<const double> values);
std::vector<std::int32_t> axis_codes(std::span<const double> values, std::span<const double> breaks);

// The cells without sorting: linear in the points plus g². Equal to
// models::grid_cells, which takes over the cases it rejects.
models::GridCells grid_cells_fast(std::span<const double> x, std::span<const double> y, std::int32_t g);

// Rethrows the exception being handled, with R's equal-breaks error reworded
// as a grid of size g without extent and a non-finite end of the breaks as an
// infinite coordinate; everything else (Cancelled included) unchanged. Call
// it only inside a catch block.
[[noreturn]] void rethrow_grid_error(std::int32_t g);

// grid_cells_fast (fast) or models::grid_cells, with equal breaks reported as
// a grid without extent and a non-finite end as an infinite coordinate.
models::GridCells grid_cells(std::span<const double> x, std::span<const double> y, std::int32_t g, bool fast);

}  // namespace velmor::methods::sie
