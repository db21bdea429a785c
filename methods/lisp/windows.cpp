// Windows from the full matrix and from the spatial index.
#include "methods/lisp/windows.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "core/context.hpp"
#include "core/error.hpp"
#include "methods/lisp/distances.hpp"
#include "rcompat/order.hpp"
#include "spatial/metric.hpp"

namespace velmor::methods::lisp {
namespace {

// The radius query only pre-selects: the symmetrised distance decides.
constexpr double kQueryMargin = 1.000001;

// The index's distance of each candidate is gcdist_r from point i to it, the
// first term of gc_distance_sym; the second term runs the same formula the
// other way round. The arguments only change sign (the latitude and longitude
// differences) or are added in the other order (the latitude sum, exact), so
// with a faithfully rounded sin/cos/atan the two terms differ by some tens of
// ulps (no step of the formula cancels: S and C sum non-negative terms, T
// stays near 1). A candidate whose first term lies below kappa by a relative
// 1e-9 plus 1e-12 km, six orders of magnitude above that, is inside: the mean
// of the two terms is at most the larger, and a second term that degenerates
// to 0 (non-finite) only lowers it. Every other candidate is settled by the
// full symmetrised distance.
constexpr double kInsideRelative = 1e-9;
constexpr double kInsideAbsolute = 1e-12;

// gc_distance_sym from i to j, given the first term d_ij (gcdist_r from i to j).
double symmetrised(double d_ij, double lon_i, double lat_i, double lon_j, double lat_j) {
  return (d_ij + spatial::gcdist_r(lon_j, lat_j, lon_i, lat_i)) * 0.5;
}

[[noreturn]] void throw_matrix_size() {
  throw_error(VELMOR_E_INTERNAL, "Internal error: the distance matrix does not match the points.",
              "内部错误:距离矩阵与点数不符。");
}

// Chords up to which gc_bound_of_chord stays at most `limit` (km), at most 1
// (an arc of 60 degrees, far from the antipodes where the guarded formula
// leaves every sphere bound); -1 when none. The bound grows with the chord,
// so a chord at most the returned one is bounded by `limit` too.
double chord_inside(double limit) {
  if (!(limit > 0.0)) return -1.0;
  constexpr double kArcKm = 6378.137 * 1.0033528106647476 * 1.0001;
  double c = std::min(2.0 * std::sin(std::min(limit / kArcKm, 3.0) * 0.5), 1.0) - 2e-14;
  for (int step = 0; step < 64 && c > 0.0 && gc_bound_of_chord(c) > limit; ++step) c -= std::max(c * 1e-9, 1e-14);
  return c > 0.0 && gc_bound_of_chord(c) <= limit ? c : -1.0;
}

}  // namespace

std::vector<std::vector<std::int32_t>> windows_from_matrix(std::span<const double> m, std::int64_t n,
                                                           std::int32_t min_window, Context* ctx, double kappa) {
  if (n < 0 || n > 2147483647 || static_cast<std::uint64_t>(m.size()) !=
                                     static_cast<std::uint64_t>(n) * static_cast<std::uint64_t>(n)) {
    throw_matrix_size();
  }
  const std::size_t un = static_cast<std::size_t>(n);
  std::vector<std::vector<std::int32_t>> windows(un);
  for (std::size_t i = 0; i < un; ++i) {
    if (ctx) ctx->check_cancel();
    const std::span<const double> row = m.subspan(i * un, un);
    std::vector<std::int32_t>& w = windows[i];
    for (std::size_t j = 0; j < un; ++j) {
      if (kappa >= row[j]) w.push_back(static_cast<std::int32_t>(j));
    }
    if (static_cast<std::int64_t>(w.size()) < min_window) {
      const std::vector<std::int32_t> ord = r::order(row, r::NaLast::last, false);
      const std::size_t k = std::min(un, static_cast<std::size_t>(min_window));
      w.resize(k);
      for (std::size_t t = 0; t < k; ++t) w[t] = ord[t] - 1;
    }
  }
  return windows;
}

WindowIndex make_window_index(std::span<const double> lon, std::span<const double> lat, Context* ctx) {
  std::vector<double> unit(3 * lon.size());
  for (std::size_t i = 0; i < lon.size(); ++i) {
    if (!std::isfinite(lon[i]) || !(std::fabs(lat[i]) <= 90.0)) {
      unit.clear();
      break;
    }
    unit_sphere_point(lon[i], lat[i], &unit[3 * i]);
  }
  return WindowIndex{lon, lat, spatial::SpatialIndex(lon, lat, spatial::Metric::kGreatCircleGuarded, ctx),
                     std::move(unit)};
}

void window_query(const WindowIndex& index, std::int64_t i, std::int32_t min_window, std::vector<std::int32_t>& window,
                  double kappa) {
  thread_local std::vector<int> ids;
  thread_local std::vector<double> dists;
  thread_local std::vector<std::pair<double, std::int32_t>> near;
  const std::size_t ui = static_cast<std::size_t>(i);
  const double lon_i = index.lon[ui], lat_i = index.lat[ui];
  window.clear();
  // The index's candidates, settled here as within() would (its one-way
  // distance at most the query radius), then by the rule above.
  const double radius = kappa * kQueryMargin;
  index.index.within_candidates(i, radius, ids);
  const double surely_inside = kappa - (kappa * kInsideRelative + kInsideAbsolute);
  const double chord_limit = index.unit.empty() ? -1.0 : chord_inside(surely_inside);
  const double* const u = chord_limit >= 0.0 ? &index.unit[3 * ui] : nullptr;
  for (const int j : ids) {
    const std::size_t uj = static_cast<std::size_t>(j);
    if (u != nullptr) {
      const double* v = &index.unit[3 * uj];
      const double dx = u[0] - v[0], dy = u[1] - v[1], dz = u[2] - v[2];
      if (std::sqrt(dx * dx + dy * dy + dz * dz) <= chord_limit) {
        window.push_back(j);
        continue;
      }
    }
    const double d = spatial::gcdist_r(lon_i, lat_i, index.lon[uj], index.lat[uj]);
    if (!(radius >= d)) continue;
    if (d <= surely_inside || symmetrised(d, lon_i, lat_i, index.lon[uj], index.lat[uj]) <= kappa) window.push_back(j);
  }
  if (static_cast<std::int64_t>(window.size()) >= min_window) return;

  const long long k = std::min<long long>(index.index.size(), min_window);
  index.index.knn(i, static_cast<int>(k), true, ids, dists);
  const double r = dists.empty() ? 1e-12 : dists.back() * kQueryMargin + 1e-12;
  index.index.within(i, r, ids, dists);
  near.clear();
  for (std::size_t t = 0; t < ids.size(); ++t) {
    const std::size_t uj = static_cast<std::size_t>(ids[t]);
    near.emplace_back(symmetrised(dists[t], lon_i, lat_i, index.lon[uj], index.lat[uj]), ids[t]);
  }
  std::stable_sort(near.begin(), near.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  window.clear();
  const std::size_t take = std::min(near.size(), static_cast<std::size_t>(k));
  for (std::size_t t = 0; t < take; ++t) window.push_back(near[t].second);
}

}  // namespace velmor::methods::lisp
