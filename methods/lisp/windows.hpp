// The window of each point: every point within the radius kappa (km, the
// symmetrised great circle), or the min_window nearest when that holds fewer.
// Run mode 1 reads them off the full matrix; run mode 0 asks the spatial
// index point by point. Both give the same windows.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "spatial/index.hpp"

namespace velmor {
class Context;
}

namespace velmor::methods::lisp {

// A great-circle index over the points; the spans point into the caller's
// data, which must outlive it. Read concurrently by the local loops.
struct WindowIndex {
  std::span<const double> lon;
  std::span<const double> lat;
  spatial::SpatialIndex index;
  // The points on the unit sphere (x, y, z each), so that a point well inside
  // the radius is known from its chord alone; empty when a coordinate is not
  // finite or a latitude lies beyond ±90.
  std::vector<double> unit;
};

// One window per point from the n x n matrix of gc_distance_matrix; the
// context (may be null) is checked before each point.
std::vector<std::vector<std::int32_t>> windows_from_matrix(std::span<const double> m, std::int64_t n,
                                                           std::int32_t min_window, Context* ctx, double kappa);

WindowIndex make_window_index(std::span<const double> lon, std::span<const double> lat, Context* ctx);

// Fills `window` with the window of point i, replacing its content.
void window_query(const WindowIndex& index, std::int64_t i, std::int32_t min_window, std::vector<std::int32_t>& window,
                  double kappa);

}  // namespace velmor::methods::lisp
