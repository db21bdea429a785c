// Distances, matrices and the largest distance of the lisp method.
#include "methods/lisp/distances.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

#include "core/context.hpp"
#include "core/error.hpp"
#include "core/number_text.hpp"
#include "core/thread_pool.hpp"
#include "spatial/metric.hpp"

namespace velmor::methods::lisp {
namespace {

// Degrees to radians (π / 180).
constexpr double kDeg = 0.017453292519943295;
// Up to this many points, max_dist_fast compares every pair directly.
constexpr std::int64_t kExactLimit = 3000;
// Grain sizes for parallel work: first indices of exact pairs, points per sweep chunk, and leaves
// per liveness task.
constexpr std::int64_t kExactGrain = 16;
constexpr std::int64_t kSweepGrain = 4096;
constexpr std::int64_t kLeafGrain = 8;

// The GiB figure is shown with one decimal.
[[noreturn]] void throw_serial_memory(std::int64_t n, double gib) {
  const std::string g = format_limited(64, "%.1f", gib);
  const std::string ns = std::to_string(n);
  throw_error(VELMOR_E_INVALID_INPUT,
              "Run mode 1 keeps n × n distance matrices: " + ns + " points need about " + g +
                  " GiB; use run mode 0.",
              "运行模式 1 需要保存 n × n 距离矩阵:" + ns + " 个点约需 " + g + " GiB;请使用运行模式 0。");
}

std::int64_t checked_count(std::span<const double> x, std::span<const double> y) {
  check_coordinate_lengths(x.size(), y.size());
  return static_cast<std::int64_t>(x.size());
}

// Axis-aligned bounds of embedded points: planar coordinates with z = 0, or unit-sphere vectors.
struct Box {
  double lo[3];
  double hi[3];
};

// Farthest point found by a sweep: its distance and index.
struct Far {
  double d;
  std::int64_t i;
};

// An upper bound of every distance between a point of box a and one of box b.
double box_bound(const Box& a, const Box& b, Space space) {
  double delta[3];
  // Per axis, the farther of the two opposite corner gaps, so no two points can differ more along
  // it: x in [0, 1000] against x in [3000, 4000] gives 4000.
  for (int c = 0; c < 3; ++c) {
    delta[c] = std::max(std::fabs(a.hi[c] - b.lo[c]), std::fabs(b.hi[c] - a.lo[c]));
  }
  // Planar bounds go from input units to km with a relative margin of 1e-9, so the example bounds
  // at 4.000000004.
  if (space == Space::kPlanar) {
    return std::sqrt(delta[0] * delta[0] + delta[1] * delta[1]) * 1.000000001 / 1000.0;
  }
  // On the sphere the norm is a chord between unit vectors, turned into a km bound.
  return gc_bound_of_chord(std::sqrt(delta[0] * delta[0] + delta[1] * delta[1] + delta[2] * delta[2]));
}

}  // namespace

// Half the chord is the sine of half the central angle. Clamping at 1 keeps asin defined when
// rounding pushes a chord past 2. A chord of 2 gives π × 6378.137 × 1.00335 × 1.0001, about 20107
// km.
double gc_bound_of_chord(double chord) {
  // The chord of two rounded unit vectors is off by a few 1e-16.
  const double half = std::min((chord * 1.000000000001 + 1e-14) * 0.5, 1.0);
  // The arc on a sphere of the equatorial radius times (1 + f), with a margin:
  // no ellipsoidal distance of the guarded formula exceeds it. Near the poles
  // the formula reaches that arc itself (the meridian's curvature radius there
  // is a / (1 - f)), to some 1e-8 of it; the margin is 1e-4.
  return 2.0 * std::asin(half) * 6378.137 * 1.0033528106647476 * 1.0001;
}

// Longitude 0, latitude 0 maps to (1, 0, 0) and the north pole to (0, 0, 1); the result has unit
// length.
void unit_sphere_point(double lon, double lat, double* out) {
  const double lam = lon * kDeg, phi = lat * kDeg;
  const double cp = std::cos(phi);
  out[0] = cp * std::cos(lam);
  out[1] = cp * std::sin(lam);
  out[2] = std::sin(phi);
}

void check_coordinate_lengths(std::size_t x, std::size_t y) {
  if (x != y) throw_error(VELMOR_E_INVALID_INPUT, "Coordinate columns differ in length.", "坐标列的长度不一致。");
}

double gc_distance(double lon1, double lat1, double lon2, double lat2) {
  return spatial::gcdist_r(lon1, lat1, lon2, lat2);
}

double gc_distance_sym(double lon1, double lat1, double lon2, double lat2) {
  // Averaging both argument orders makes the value identical for (i, j) and (j, i).
  return (spatial::gcdist_r(lon1, lat1, lon2, lat2) + spatial::gcdist_r(lon2, lat2, lon1, lat1)) * 0.5;
}

double planar_distance_km(double x1, double y1, double x2, double y2) {
  return spatial::dist_rdist(x1, y1, x2, y2) / 1000.0;
}

double space_distance(Space space, double x1, double y1, double x2, double y2) {
  return space == Space::kPlanar ? planar_distance_km(x1, y1, x2, y2) : gc_distance_sym(x1, y1, x2, y2);
}

// n² cells times the cell size, checked against kSerialMemoryBudget: 50000 points at 8 bytes need
// 2e10 bytes, reported as about 18.6 GiB.
void check_serial_memory(std::int64_t n, double bytes_per_cell) {
  const double nn = static_cast<double>(n) * static_cast<double>(n);
  const double bytes = nn * bytes_per_cell;
  if (bytes > kSerialMemoryBudget) throw_serial_memory(n, bytes / (1024.0 * 1024.0 * 1024.0));
}

std::vector<double> gc_distance_matrix(std::span<const double> lon, std::span<const double> lat, Context* ctx) {
  const std::int64_t n = checked_count(lon, lat);
  check_serial_memory(n, 8.0);
  const std::size_t un = static_cast<std::size_t>(n);
  std::vector<double> m(un * un);
  // gc_distance_sym(i, j) and gc_distance_sym(j, i) add the same two terms, so
  // one value serves both cells and no one-direction matrix is needed.
  for (std::size_t i = 0; i < un; ++i) {
    // Cancellation is checked once per row; a null context skips it.
    if (ctx) ctx->check_cancel();
    // j runs through i, so the diagonal is filled with the distance of each point to itself.
    for (std::size_t j = 0; j <= i; ++j) {
      const double d = gc_distance_sym(lon[i], lat[i], lon[j], lat[j]);
      m[i * un + j] = d;
      m[j * un + i] = d;
    }
  }
  return m;
}

std::vector<double> planar_distance_matrix(std::span<const double> x, std::span<const double> y, Context* ctx) {
  const std::int64_t n = checked_count(x, y);
  check_serial_memory(n, 8.0);
  const std::size_t un = static_cast<std::size_t>(n);
  std::vector<double> m(un * un, 0.0);
  for (std::size_t i = 0; i < un; ++i) {
    if (ctx) ctx->check_cancel();
    // j stops below i, so the diagonal keeps its initial 0.
    for (std::size_t j = 0; j < i; ++j) {
      const double d = planar_distance_km(x[i], y[i], x[j], y[j]);
      m[i * un + j] = d;
      m[j * un + i] = d;
    }
  }
  return m;
}

// Largest distance over all m(m - 1)/2 pairs of the points listed in ids; fewer than two give 0.
// Each task takes a range of first indices and pairs each with every later one, so early indices
// carry more pairs.
double exact_max(Context& ctx, std::span<const double> x, std::span<const double> y,
                 std::span<const std::int32_t> ids, Space space) {
  const std::int64_t n = checked_count(x, y);
  const std::int64_t m = static_cast<std::int64_t>(ids.size());
  if (m < 2) return 0.0;
  for (std::int32_t id : ids) {
    if (id < 0 || id >= n) {
      throw_error(VELMOR_E_INTERNAL, "Internal error: point index outside the points.",
                  "内部错误:点索引超出范围。");
    }
  }
  auto chunk = [&](std::int64_t begin, std::int64_t end) {
    double best = 0.0;
    for (std::int64_t a = begin; a < end; ++a) {
      ctx.check_cancel();
      const std::size_t p = static_cast<std::size_t>(ids[static_cast<std::size_t>(a)]);
      for (std::int64_t b = a + 1; b < m; ++b) {
        const std::size_t q = static_cast<std::size_t>(ids[static_cast<std::size_t>(b)]);
        const double d = space_distance(space, x[p], y[p], x[q], y[q]);
        // NaN distances never pass the strict test, so they drop out of the maximum.
        if (d > best) best = d;
      }
    }
    return best;
  };
  auto combine = [](double acc, double v) { return v > acc ? v : acc; };
  // The seed 0 is the result when no distance is positive.
  return parallel_reduce(ctx, m, kExactGrain, 0.0, chunk, combine);
}

// Largest distance for any n. Up to kExactLimit points, all pairs are compared. Beyond that,
// sweeps give a lower bound L, median splits cut the points into leaves, and box bounds keep only
// points that may end a pair longer than L, which are then compared exactly.
double max_dist_fast(Context& ctx, std::span<const double> x, std::span<const double> y, Space space,
                     MaxDistStats* stats) {
  const std::int64_t n = checked_count(x, y);
  // Point indices are stored as int32.
  if (n > 2147483647) throw_error(VELMOR_E_INVALID_INPUT, "Too many points.", "点数过多。");
  std::vector<std::int32_t> ids(static_cast<std::size_t>(n));
  for (std::int64_t i = 0; i < n; ++i) ids[static_cast<std::size_t>(i)] = static_cast<std::int32_t>(i);
  // Reset first, so the all-pairs path reports zero counts.
  if (stats) *stats = MaxDistStats{};
  if (n <= kExactLimit) return exact_max(ctx, x, y, ids, space);

  // Lower bound: four farthest-point sweeps, each from the last one's end.
  double L = 0.0;
  std::int64_t s = 0;
  // Each sweep finds the farthest point from the current start, beginning at point 0. Every L is a
  // real pair distance, so L never exceeds the maximum.
  for (int sweep = 0; sweep < 4; ++sweep) {
    const double sx = x[static_cast<std::size_t>(s)], sy = y[static_cast<std::size_t>(s)];
    auto chunk = [&](std::int64_t begin, std::int64_t end) {
      // The -1 seed lets any distance, 0 included, win; on ties the earliest index stays, since
      // both the loop and combine need strictly greater.
      Far best{-1.0, 0};
      for (std::int64_t i = begin; i < end; ++i) {
        const double d = space_distance(space, sx, sy, x[static_cast<std::size_t>(i)], y[static_cast<std::size_t>(i)]);
        if (d > best.d) best = Far{d, i};
      }
      return best;
    };
    auto combine = [](Far acc, Far v) { return v.d > acc.d ? v : acc; };
    const Far far = parallel_reduce(ctx, n, kSweepGrain, Far{-1.0, 0}, chunk, combine);
    L = std::max(L, far.d);
    s = far.i;
  }

  // Embedding in which straight-line extents bound the distance.
  const std::size_t un = static_cast<std::size_t>(n);
  std::vector<double> emb(3 * un);
  for (std::size_t i = 0; i < un; ++i) {
    // Planar points keep their input coordinates, which box_bound divides by 1000 as
    // planar_distance_km does. Spherical points become unit vectors.
    if (space == Space::kPlanar) {
      emb[3 * i] = x[i];
      emb[3 * i + 1] = y[i];
      emb[3 * i + 2] = 0.0;
    } else {
      unit_sphere_point(x[i], y[i], &emb[3 * i]);
    }
  }

  // Leaves by median splits along the widest axis.
  const std::int64_t leaf_size = std::max<std::int64_t>(32, (n + 1023) / 1024);
  std::vector<std::pair<std::int64_t, std::int64_t>> stack{{0, n}};
  std::vector<std::pair<std::int64_t, std::int64_t>> leaves;
  while (!stack.empty()) {
    const auto [lo, hi] = stack.back();
    stack.pop_back();
    // 100000 points give leaf_size (100000 + 1023) / 1024 = 98, while any n up to 32768 gives the
    // minimum 32.
    if (hi - lo <= leaf_size) {
      leaves.emplace_back(lo, hi);
      continue;
    }
    Box b{{HUGE_VAL, HUGE_VAL, HUGE_VAL}, {-HUGE_VAL, -HUGE_VAL, -HUGE_VAL}};
    for (std::int64_t k = lo; k < hi; ++k) {
      const double* e = &emb[3 * static_cast<std::size_t>(ids[static_cast<std::size_t>(k)])];
      for (int c = 0; c < 3; ++c) {
        b.lo[c] = std::min(b.lo[c], e[c]);
        b.hi[c] = std::max(b.hi[c], e[c]);
      }
    }
    // Splits along the axis of largest extent; on ties the lower axis wins.
    int axis = 0;
    if (b.hi[1] - b.lo[1] > b.hi[0] - b.lo[0]) axis = 1;
    if (b.hi[2] - b.lo[2] > b.hi[axis] - b.lo[axis]) axis = 2;
    const std::int64_t mid = lo + (hi - lo) / 2;
    // Reorders ids in place so those before mid lie no higher on the axis than those from mid on.
    // Each leaf is thus a contiguous range of ids, and each point lands in exactly one leaf.
    std::nth_element(ids.begin() + lo, ids.begin() + mid, ids.begin() + hi,
                     [&](std::int32_t p, std::int32_t q) {
                       return emb[3 * static_cast<std::size_t>(p) + static_cast<std::size_t>(axis)] <
                              emb[3 * static_cast<std::size_t>(q) + static_cast<std::size_t>(axis)];
                     });
    stack.emplace_back(lo, mid);
    stack.emplace_back(mid, hi);
  }
  const std::size_t n_leaves = leaves.size();
  std::vector<Box> boxes(n_leaves);
  // Leaf boxes are rebuilt from their own points only.
  for (std::size_t l = 0; l < n_leaves; ++l) {
    Box b{{HUGE_VAL, HUGE_VAL, HUGE_VAL}, {-HUGE_VAL, -HUGE_VAL, -HUGE_VAL}};
    for (std::int64_t k = leaves[l].first; k < leaves[l].second; ++k) {
      const double* e = &emb[3 * static_cast<std::size_t>(ids[static_cast<std::size_t>(k)])];
      for (int c = 0; c < 3; ++c) {
        b.lo[c] = std::min(b.lo[c], e[c]);
        b.hi[c] = std::max(b.hi[c], e[c]);
      }
    }
    boxes[l] = b;
  }

  // Live leaves: those whose box may still hold one end of a pair above L.
  std::vector<unsigned char> live(n_leaves, 0);
  parallel_for(ctx, static_cast<std::int64_t>(n_leaves), kLeafGrain, [&](std::int64_t i) {
    const Box& bi = boxes[static_cast<std::size_t>(i)];
    for (std::size_t j = 0; j < n_leaves; ++j) {
      // box_bound is symmetric, so any pair longer than L lifts the bound between its two leaves
      // above L and marks both live. The 1e-9 keeps leaves that reach L only within rounding.
      if (L <= box_bound(bi, boxes[j], space) + 1e-9) {
        live[static_cast<std::size_t>(i)] = 1;
        break;
      }
    }
  });
  std::vector<std::size_t> live_list;
  for (std::size_t l = 0; l < n_leaves; ++l) {
    if (live[l]) live_list.push_back(l);
  }

  // Candidates: points of live leaves whose own bound reaches L.
  std::vector<unsigned char> cand(un, 0);
  // A point of a pair longer than L has its partner in a live leaf, so testing its point box
  // against live leaves alone keeps it. Each point is in one leaf, so each cand cell is written by
  // one task only.
  parallel_for(ctx, static_cast<std::int64_t>(live_list.size()), 1, [&](std::int64_t li) {
    const auto [lo, hi] = leaves[live_list[static_cast<std::size_t>(li)]];
    for (std::int64_t k = lo; k < hi; ++k) {
      ctx.check_cancel();
      const std::size_t p = static_cast<std::size_t>(ids[static_cast<std::size_t>(k)]);
      const double* e = &emb[3 * p];
      const Box point{{e[0], e[1], e[2]}, {e[0], e[1], e[2]}};
      for (std::size_t l : live_list) {
        if (box_bound(point, boxes[l], space) + 1e-9 >= L) {
          cand[p] = 1;
          break;
        }
      }
    }
  });
  std::vector<std::int32_t> candidates;
  for (std::size_t i = 0; i < un; ++i) {
    if (cand[i]) candidates.push_back(static_cast<std::int32_t>(i));
  }
  if (stats) {
    stats->leaves = static_cast<std::int64_t>(n_leaves);
    stats->live_leaves = static_cast<std::int64_t>(live_list.size());
    stats->candidates = static_cast<std::int64_t>(candidates.size());
  }
  // If no pair exceeds L, the exact pass cannot exceed it either and L stands; fewer than two
  // candidates give 0 there.
  return std::max(L, exact_max(ctx, x, y, candidates, space));
}

}  // namespace velmor::methods::lisp
