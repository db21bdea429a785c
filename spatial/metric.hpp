// The six distance kinds between two points. Kinds 0 and 1 are great-circle
// distances in km on the WGS84 ellipsoid (x = longitude, y = latitude, in
// degrees); kinds 2 to 5 are planar. Each kind reproduces one reference
// computation bit for bit, so the order of operations below is fixed.
#pragma once

#include <cstdint>

namespace velmor::spatial {

enum class Metric : std::int32_t {
  kGreatCircle = 0,         // fused multiply-add form (spdep's compiled routine on arm64)
  kGreatCircleGuarded = 1,  // separately rounded, small-angle guards, non-finite -> 0
  kHypot = 2,
  kEuclideanFma = 3,
  kEuclidean = 4,
  kSquaredEuclidean = 5,
};

double gcdist_spdep(double x1, double y1, double x2, double y2);
// gcdist_spdep's Andoyer-Lambert formula without its coincidence test (gstat
// tests only for exactly equal points, before calling it).
double gcdist_andoyer(double x1, double y1, double x2, double y2);
double gcdist_r(double x1, double y1, double x2, double y2);
double dist_hypot(double x1, double y1, double x2, double y2);
double dist_rdist(double x1, double y1, double x2, double y2);
double dist_plain(double x1, double y1, double x2, double y2);
double dist2_r(double x1, double y1, double x2, double y2);

// The distance of the given kind; a quiet NaN for a value outside 0..5.
inline double metric_distance(Metric metric, double x1, double y1, double x2, double y2) {
  switch (metric) {
    case Metric::kGreatCircle: return gcdist_spdep(x1, y1, x2, y2);
    case Metric::kGreatCircleGuarded: return gcdist_r(x1, y1, x2, y2);
    case Metric::kHypot: return dist_hypot(x1, y1, x2, y2);
    case Metric::kEuclideanFma: return dist_rdist(x1, y1, x2, y2);
    case Metric::kEuclidean: return dist_plain(x1, y1, x2, y2);
    case Metric::kSquaredEuclidean: return dist2_r(x1, y1, x2, y2);
  }
  return __builtin_nan("");
}

// True for the two geographic kinds; negative values are not geographic.
inline bool is_lonlat(Metric metric) {
  return static_cast<std::uint32_t>(metric) < 2u;
}

}  // namespace velmor::spatial
