// Spatial index: a k-d tree over an embedding in which straight-line distance
// bounds the chosen distance kind (planar points as they are, longitude/latitude
// points on the unit sphere). Every answer is settled with exact distances and
// ordered like a full scan, which it replaces. Queries are const and may run
// from many threads at once.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "spatial/metric.hpp"

namespace velmor {
class Context;
}

namespace velmor::spatial {

class SpatialIndex {
 public:
  struct Node {
    double lo[3];
    double hi[3];
    std::int32_t begin;
    std::int32_t end;
    std::int32_t left;
    std::int32_t right;
  };
  struct Impl;

  // Keeps views of x and y, which must outlive the index. ctx (may be null)
  // is checked for cancellation while building.
  SpatialIndex(std::span<const double> x, std::span<const double> y, Metric metric, Context* ctx = nullptr);
  ~SpatialIndex();
  SpatialIndex(SpatialIndex&& other) noexcept;
  SpatialIndex& operator=(SpatialIndex&& other) noexcept;
  SpatialIndex(const SpatialIndex&) = delete;
  SpatialIndex& operator=(const SpatialIndex&) = delete;

  long long size() const;
  Metric metric() const;

  // The k nearest of indexed point i, by (distance, index), finite distances
  // only. Without include_self point i is not a candidate.
  void knn(long long i, int k, bool include_self, std::vector<int>& ids, std::vector<double>& dists) const;
  // The k nearest of a location; no point excluded.
  void knn_point(double x, double y, int k, std::vector<int>& ids, std::vector<double>& dists) const;
  // All points within r (boundary included) of point i, point i included; ids ascending.
  void within(long long i, double r, std::vector<int>& ids, std::vector<double>& dists) const;
  void within_point(double x, double y, double r, std::vector<int>& ids, std::vector<double>& dists) const;
  // The candidates within() settles for point i and r, ids ascending: every
  // point within r is among them. The caller settles them itself.
  void within_candidates(long long i, double r, std::vector<int>& ids) const;

 private:
  std::unique_ptr<Impl> impl_;
};

// The cells of a uniform grid over an extent: the requested size (at least
// 1e-12) grows once to keep about max(1024, 4n) cells when the points spread
// in both directions, then doubles until the table holds at most that many.
struct GridLayout {
  double cell = 0.0;
  long long nx = 1;
  long long ny = 1;
};
GridLayout grid_layout(double min_x, double max_x, double min_y, double max_y, double requested_cell,
                       std::size_t n);
// Column (or row) of coordinate v: floor((v - origin) / cell) clamped to
// 0 .. count-1, a NaN to 0.
long long grid_cell_coord(double v, double origin, double cell, long long count);

// A uniform-grid radius index for planar coordinates (kinds 2 to 5).
class GridHash {
 public:
  GridHash(std::span<const double> x, std::span<const double> y, double cell, Metric metric);

  // Cell column (or row) of coordinate v: clamped to 0 .. count-1.
  long long cell_coord(double v, double origin, long long count) const;

  void within(long long i, double r, std::vector<int>& ids, std::vector<double>& dists) const;
  void within_point(double x, double y, double r, std::vector<int>& ids, std::vector<double>& dists) const;

  double cell() const { return cell_; }
  long long nx() const { return nx_; }
  long long ny() const { return ny_; }

 private:
  std::span<const double> x_;
  std::span<const double> y_;
  Metric metric_;
  double min_x_ = 0.0;
  double min_y_ = 0.0;
  double cell_ = 0.0;
  long long nx_ = 1;
  long long ny_ = 1;
  std::vector<long long> cell_start_;
  std::vector<std::int32_t> ids_;
};

}  // namespace velmor::spatial
