// Distances of the lisp method, all in kilometres: the symmetrised great
// circle between longitude/latitude points, the planar distance between
// projected points, the full matrices of run mode 1, and the largest distance
// between n points without a matrix.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace velmor {
class Context;
}

namespace velmor::methods::lisp {

// Distance kind: great circle on degrees, or planar on projected metres.
enum class Space : std::int32_t {
  kGreatCircle = 0,
  kPlanar = 1,
};

// The guarded WGS84 great circle, one direction (km).
double gc_distance(double lon1, double lat1, double lon2, double lat2);
// The mean of both directions, so that d(i, j) and d(j, i) are bit-identical.
double gc_distance_sym(double lon1, double lat1, double lon2, double lat2);
// An upper bound of the guarded great circle (km) between two points whose
// unit_sphere_point images lie `chord` apart.
double gc_bound_of_chord(double chord);
// A longitude/latitude point (degrees) on the unit sphere, into out[0..2].
void unit_sphere_point(double lon, double lat, double* out);
// The fused planar distance of two projected points, metres in, km out.
double planar_distance_km(double x1, double y1, double x2, double y2);
// Status 2 "Coordinate columns differ in length." when the counts differ.
void check_coordinate_lengths(std::size_t x, std::size_t y);

// d_space with point 1's coordinates first.
double space_distance(Space space, double x1, double y1, double x2, double y2);

// The budget that run mode 1 may hold in n x n matrices and pair lists.
inline constexpr double kSerialMemoryBudget = 8.0 * 1024.0 * 1024.0 * 1024.0;
// Fails with status 2 before allocating when n * n * bytes_per_cell exceeds
// the budget, so a run too large for its full matrices stops with a message
// instead of a failed allocation.
void check_serial_memory(std::int64_t n, double bytes_per_cell);

// Row-major n x n matrices; the context (may be null) is checked before each row.
std::vector<double> gc_distance_matrix(std::span<const double> lon, std::span<const double> lat, Context* ctx);
std::vector<double> planar_distance_matrix(std::span<const double> x, std::span<const double> y, Context* ctx);

// The largest d_space(ids[a], ids[b]) over a < b; 0 for fewer than two ids.
double exact_max(Context& ctx, std::span<const double> x, std::span<const double> y,
                 std::span<const std::int32_t> ids, Space space);

// Counts of the bound search, for the benchmark.
struct MaxDistStats {
  std::int64_t leaves = 0;
  std::int64_t live_leaves = 0;
  std::int64_t candidates = 0;
};

// The largest d_space over all pairs of the points; 0 for fewer than two.
// Exact: all pairs up to 3000 points, above that a proven lower bound from
// farthest-point sweeps and the exact search over the points that could
// still exceed it.
double max_dist_fast(Context& ctx, std::span<const double> x, std::span<const double> y, Space space,
                     MaxDistStats* stats = nullptr);

}  // namespace velmor::methods::lisp
