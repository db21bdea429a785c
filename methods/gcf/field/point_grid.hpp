// A uniform bucket grid over a fixed planar point set and the neighbour
// questions of the GCF engine: k nearest, points within a radius, the point
// nearest a coordinate and a typical spacing. A point with a NaN or infinite
// coordinate lies in no cell: it is nobody's neighbour and its own queries
// find nothing.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

namespace velmor::gcf {

class PointGrid {
 public:
  // Builds the grid; fails with status 2 for 2^31 points or more.
  PointGrid(const std::vector<double>& x, const std::vector<double>& y, double requested_cell);

  std::int64_t column_of(double x) const;
  std::int64_t row_of(double y) const;
  std::int64_t cell_of(double x, double y) const;

  std::vector<double> x;
  std::vector<double> y;
  std::int64_t n = 0;
  double min_x = 0.0;
  double min_y = 0.0;
  double cell = 0.0;
  std::int64_t nx = 1;
  std::int64_t ny = 1;
  // Offsets into point_ids per cell (nx * ny + 1 entries).
  std::vector<std::int32_t> cell_start;
  // Point indices grouped by cell, ascending within a cell.
  std::vector<std::int32_t> point_ids;
};

// One (index, distance) record of the radius query's scratch.
struct IdDistance {
  std::int32_t id;
  double distance;
};

// Up to k nearest other points of point i, ascending by index; ties of the
// policy's key go to the lower index.
template <class P>
std::vector<std::int32_t> knn_query(const PointGrid& grid, std::int64_t i, std::int32_t k);

// Every point within r of point i (i included), ascending by index, with its
// distance. The three vectors are the caller's, cleared first and reused.
template <class P>
void radius_query(const PointGrid& grid, std::int64_t i, std::vector<std::int32_t>& ids,
                  std::vector<double>& dists, std::vector<IdDistance>& pairs, double r);

// Nearest point to (px, py) and its distance; (-1, +Inf) when there is none.
std::pair<std::int64_t, double> nearest_point(const PointGrid& grid, double px, double py);

// Median nearest-neighbour distance over a sample of the points; NaN when it
// cannot be formed.
double typical_spacing(const PointGrid& grid);

}  // namespace velmor::gcf
