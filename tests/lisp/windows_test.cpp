// Windows from the matrix and from the spatial index.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "lisp/lisp_a_support.hpp"
#include "methods/lisp/distances.hpp"
#include "methods/lisp/windows.hpp"
#include "spatial/metric.hpp"

namespace velmor::testing {
namespace {

using methods::lisp::gc_distance_matrix;
using methods::lisp::make_window_index;
using methods::lisp::window_query;
using methods::lisp::windows_from_matrix;
using Window = std::vector<std::int32_t>;

std::vector<Window> index_windows(const Points& p, std::int32_t min_window, double kappa, Context& ctx) {
  const auto index = make_window_index(p.x, p.y, &ctx);
  std::vector<Window> out(p.size());
  for (std::size_t i = 0; i < p.size(); ++i) window_query(index, static_cast<std::int64_t>(i), min_window, out[i], kappa);
  return out;
}

TEST(LispWindows, IndexAndMatrixAgreeForEveryPoint) {
  Context ctx(2, Mode::normal);
  for (Layout l : {Layout::kClusters, Layout::kRegional, Layout::kDuplicates, Layout::kGlobe, Layout::kPoles}) {
    const Points p = lonlat_points(l, 400, 21);
    const std::vector<double> m = gc_distance_matrix(p.x, p.y, nullptr);
    double max_d = 0;
    for (double d : m) max_d = d > max_d ? d : max_d;
    for (double kappa : {0.0, 1e-9, 5.0, 60.0, 400.0, max_d / 3, max_d, max_d * 1.5}) {
      for (std::int32_t mw : {1, 10, 25}) {
        const auto a = windows_from_matrix(m, static_cast<std::int64_t>(p.size()), mw, &ctx, kappa);
        const auto b = index_windows(p, mw, kappa, ctx);
        ASSERT_EQ(a, b) << layout_name(l) << " kappa " << kappa << " min " << mw;
        if (kappa >= max_d) {
          for (const Window& w : a) ASSERT_EQ(w.size(), p.size());
        }
      }
    }
  }
}

TEST(LispWindows, RadiiAtAndAroundPairDistancesGiveTheFullRulesWindows) {
  // The index decides points well inside kappa from its own one-way
  // distance; radii equal to pair distances, one ulp either side, and within
  // a few 1e-9 of them put points right at the edge of that shortcut. Every
  // layout: coincident points, one place, poles, antimeridian, antipodes.
  Context ctx(1, Mode::normal);
  for (Layout l : {Layout::kClusters, Layout::kLine, Layout::kGlobe, Layout::kAntipodal, Layout::kPoles,
                   Layout::kWrapped, Layout::kDuplicates, Layout::kOnePlace, Layout::kRegional}) {
    const Points p = lonlat_points(l, 160, 7);
    const std::size_t n = p.size();
    const std::vector<double> m = gc_distance_matrix(p.x, p.y, nullptr);
    std::vector<double> kappas{1e-13, 1e-12, 2e-12, 1e-9, 1e4, 2.1e4};
    for (std::size_t k : {std::size_t{1}, n + 5, 7 * n + 3, n * n / 2 + 11}) {
      const double d = m[k];
      for (double f : {1.0, 1.0 - 2e-9, 1.0 - 1e-9, 1.0 - 5e-10, 1.0 + 5e-10, 1.0 + 2e-9}) kappas.push_back(d * f);
      kappas.push_back(std::nextafter(d, 0.0));
      kappas.push_back(std::nextafter(d, 1e300));
    }
    for (const double kappa : kappas) {
      for (std::int32_t mw : {1, 12}) {
        const auto a = windows_from_matrix(m, static_cast<std::int64_t>(n), mw, &ctx, kappa);
        const auto b = index_windows(p, mw, kappa, ctx);
        ASSERT_EQ(a, b) << layout_name(l) << " kappa " << kappa << " min " << mw;
      }
    }
  }
}

TEST(LispWindows, ChordBoundHoldsNearThePolesAndForTinyArcs) {
  // Windows take a point without its distance when the chord bound says it
  // is inside; the bound must hold where the guarded formula comes closest
  // to it (short meridian arcs near the poles) and where the chord is mostly
  // rounding (arcs of micro-degrees).
  std::mt19937_64 g(3);
  double worst = 0.0;
  for (int t = 0; t < 200000; ++t) {
    const double lat_choices[] = {uniform(g, -90, 90), uniform(g, 89.9, 90), uniform(g, -90, -89.99), 90.0, 0.0};
    const double spans[] = {1e-9, 1e-7, 1e-5, 1e-3, 0.1, 1, 10, 30};
    const double lon1 = uniform(g, -180, 180), lat1 = lat_choices[t % 5];
    const double span = spans[(t / 5) % 8];
    const double lon2 = lon1 + uniform(g, -span, span);
    const double lat2 = std::clamp(lat1 + uniform(g, -span, span), -90.0, 90.0);
    double u[3], v[3];
    methods::lisp::unit_sphere_point(lon1, lat1, u);
    methods::lisp::unit_sphere_point(lon2, lat2, v);
    const double chord = std::sqrt((u[0] - v[0]) * (u[0] - v[0]) + (u[1] - v[1]) * (u[1] - v[1]) +
                                   (u[2] - v[2]) * (u[2] - v[2]));
    if (chord > 1.0) continue;
    const double d = spatial::gcdist_r(lon1, lat1, lon2, lat2);
    const double bound = methods::lisp::gc_bound_of_chord(chord);
    ASSERT_LE(d, bound) << lon1 << " " << lat1 << " " << lon2 << " " << lat2;
    if (d > 0.0) worst = std::max(worst, d / bound);
  }
  // The pole arcs come within the margin's 1e-4 of the bound.
  EXPECT_GT(worst, 0.9998);
}

TEST(LispWindows, EdgeCasesOfTheRadiusAndTheNearestPoints) {
  // Point 0 in the middle; 2 and 3 one degree east and west (equal distances
  // bit for bit), 1 and 4 two degrees out; 5 and 6 duplicate point 0.
  const Points p{{0, 2, 1, -1, -2, 0, 0}, {0, 0, 0, 0, 0, 0, 0}};
  const std::vector<double> m = gc_distance_matrix(p.x, p.y, nullptr);
  const double d1 = m[2];  // point 0 to point 2
  Context ctx(1, Mode::normal);
  struct Case {
    double kappa;
    std::int32_t min_window;
    Window want;  // window of point 0
  };
  const Case cases[] = {
      {d1, 1, {0, 2, 3, 5, 6}},          // points at exactly kappa are in
      {d1 * 0.999, 1, {0, 5, 6}},         // duplicates share distance 0, in index order
      {0.0, 4, {0, 5, 6, 2}},             // tie at the 4th distance: 3 (larger index) left out
      {0.0, 5, {0, 5, 6, 2, 3}},
      {0.0, 7, {0, 5, 6, 2, 3, 1, 4}},
      {0.0, 50, {0, 5, 6, 2, 3, 1, 4}},   // never more than n
      {1e6, 7, {0, 1, 2, 3, 4, 5, 6}},    // kappa beyond the largest distance: all, by index
  };
  for (const Case& c : cases) {
    const auto a = windows_from_matrix(m, 7, c.min_window, &ctx, c.kappa);
    const auto b = index_windows(p, c.min_window, c.kappa, ctx);
    EXPECT_EQ(a[0], c.want) << "kappa " << c.kappa << " min " << c.min_window;
    EXPECT_EQ(b[0], c.want) << "kappa " << c.kappa << " min " << c.min_window;
  }
}

TEST(LispWindows, CancellationBetweenPointsGivesStatusFive) {
  const Points p = lonlat_points(Layout::kRegional, 100, 3);
  const std::vector<double> m = gc_distance_matrix(p.x, p.y, nullptr);
  CancelAt c(20);
  EXPECT_EQ(status_of([&] { windows_from_matrix(m, 100, 10, &c.ctx, 50.0); }), VELMOR_E_CANCELLED);
}

}  // namespace
}  // namespace velmor::testing
