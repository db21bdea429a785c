// Windows from the matrix and from the spatial index.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "lisp/lisp_a_support.hpp"
#include "methods/lisp/distances.hpp"
#include "methods/lisp/windows.hpp"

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
