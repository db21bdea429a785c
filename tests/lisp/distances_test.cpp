// Distances, matrices and the largest distance of the lisp method.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <numeric>
#include <string>
#include <vector>

#include "lisp/lisp_a_support.hpp"
#include "methods/lisp/distances.hpp"
#include "support/errors.hpp"
#include "support/oracle_csv.hpp"

namespace velmor::testing {
namespace {

using methods::lisp::exact_max;
using methods::lisp::gc_distance;
using methods::lisp::gc_distance_matrix;
using methods::lisp::gc_distance_sym;
using methods::lisp::max_dist_fast;
using methods::lisp::MaxDistStats;
using methods::lisp::planar_distance_km;
using methods::lisp::planar_distance_matrix;
using methods::lisp::Space;

// Indices 0 to n-1, the full point set that exact_max searches.
std::vector<std::int32_t> all_ids(std::size_t n) {
  std::vector<std::int32_t> ids(n);
  std::iota(ids.begin(), ids.end(), 0);
  return ids;
}

TEST(LispDistances, GreatCircleIsSymmetricBitForBit) {
  // Filling both cells of the matrix from one value relies on this.
  for (Layout l : {Layout::kGlobe, Layout::kAntipodal, Layout::kPoles, Layout::kWrapped, Layout::kClusters}) {
    const Points p = lonlat_points(l, 2000, 11);
    for (std::size_t i = 1; i < p.size(); ++i) {
      const double a = gc_distance(p.x[i - 1], p.y[i - 1], p.x[i], p.y[i]);
      const double b = gc_distance(p.x[i], p.y[i], p.x[i - 1], p.y[i - 1]);
      ASSERT_TRUE(same_bits(a, b)) << layout_name(l) << " pair " << i;
      // gc_distance_sym must also be symmetric, and it is the value the matrix uses.
      ASSERT_TRUE(same_bits(gc_distance_sym(p.x[i - 1], p.y[i - 1], p.x[i], p.y[i]),
                            gc_distance_sym(p.x[i], p.y[i], p.x[i - 1], p.y[i - 1])));
    }
  }
}

TEST(LispDistances, MatricesEqualTheirDistancesEntryByEntry) {
  const Points g = lonlat_points(Layout::kGlobe, 60, 3);
  const std::vector<double> m = gc_distance_matrix(g.x, g.y, nullptr);
  const std::size_t n = g.size();
  ASSERT_EQ(m.size(), n * n);
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 0; j < n; ++j) {
      // Each cell equals gc_distance_sym of its two points and also its mirror cell.
      ASSERT_TRUE(same_bits(m[i * n + j], gc_distance_sym(g.x[i], g.y[i], g.x[j], g.y[j]))) << i << "," << j;
      ASSERT_TRUE(same_bits(m[i * n + j], m[j * n + i]));
    }
    // The diagonal is the guarded distance of a point to itself.
    ASSERT_TRUE(same_bits(m[i * n + i], gc_distance(g.x[i], g.y[i], g.x[i], g.y[i])));
  }
  // In the planar matrix the diagonal is 0, and both triangles hold planar_distance_km of the
  // pair.
  const Points q = planar_points(Layout::kClusters, 50, 4);
  const std::vector<double> pm = planar_distance_matrix(q.x, q.y, nullptr);
  for (std::size_t i = 0; i < q.size(); ++i) {
    EXPECT_EQ(pm[i * q.size() + i], 0.0);
    for (std::size_t j = 0; j < i; ++j) {
      const double d = planar_distance_km(q.x[i], q.y[i], q.x[j], q.y[j]);
      ASSERT_TRUE(same_bits(pm[i * q.size() + j], d));
      ASSERT_TRUE(same_bits(pm[j * q.size() + i], d));
    }
  }
}

TEST(LispDistances, GreatCircleMatrixMatchesSpDists) {
  // tests/oracle/lisp/make_spdists.R: sp's spDists(m, longlat = TRUE).
  const auto pts = read_csv("lisp/spdists_points.csv");
  const auto ref = read_csv("lisp/spdists_matrix.csv");
  ASSERT_FALSE(pts.empty());
  const std::vector<double> lon = column(pts, 0), lat = column(pts, 1);
  const std::vector<double> m = gc_distance_matrix(lon, lat, nullptr);
  const std::size_t n = lon.size();
  ASSERT_EQ(ref.size(), n * n);
  for (const auto& row : ref) {
    // The oracle numbers points from 1, so both indices are shifted down.
    const std::size_t i = std::stoul(row[0]) - 1, j = std::stoul(row[1]) - 1;
    const double want = to_double(row[2]);
    const double got = m[i * n + j];
    // Zero distances must come out exactly 0. Others must agree within a relative 1e-12.
    if (want == 0.0) {
      EXPECT_EQ(got, 0.0) << i << "," << j;
    } else {
      EXPECT_NEAR(got, want, 1e-12 * want) << i << "," << j;
    }
  }
}

TEST(LispDistances, SerialMatricesRefuseRunsBeyondTheBudget) {
  // The estimate is n² doubles of 8 bytes: 100000² × 8 = 8e10 bytes, about 74.5 GiB. With the same
  // second argument, 30000 points (7.2e9 bytes) pass.
  EXPECT_VELMOR_ERROR(methods::lisp::check_serial_memory(100000, 8.0), VELMOR_E_INVALID_INPUT,
                      "Run mode 1 keeps n × n distance matrices: 100000 points need about 74.5 GiB; use run mode 0.",
                      "运行模式 1 需要保存 n × n 距离矩阵:100000 个点约需 74.5 GiB;请使用运行模式 0。");
  EXPECT_NO_THROW(methods::lisp::check_serial_memory(30000, 8.0));  // 6.7 GiB
  // The matrices check before they allocate: 40000 points need 11.9 GiB.
  const std::vector<double> x(40000, 1.0), y(40000, 2.0);
  // Both builders refuse before allocating, since 40000 points would need 1.28e10 bytes.
  EXPECT_EQ(status_of([&] { gc_distance_matrix(x, y, nullptr); }), VELMOR_E_INVALID_INPUT);
  EXPECT_EQ(status_of([&] { planar_distance_matrix(x, y, nullptr); }), VELMOR_E_INVALID_INPUT);
}

struct MaxCase {
  Layout layout;
  std::size_t n;
  Space space;
};

// The bound search against all pairs, bit for bit.
void expect_fast_equals_exact(const MaxCase& c, Context& ctx) {
  // The seed 1000 + n gives each size its own points.
  const Points p = c.space == Space::kPlanar ? planar_points(c.layout, c.n, 1000 + c.n)
                                             : lonlat_points(c.layout, c.n, 1000 + c.n);
  MaxDistStats st;
  // The candidate count is kept only for the failure message.
  const double fast = max_dist_fast(ctx, p.x, p.y, c.space, &st);
  const double exact = exact_max(ctx, p.x, p.y, all_ids(p.size()), c.space);
  EXPECT_TRUE(same_bits(fast, exact)) << layout_name(c.layout) << " n=" << c.n << " space="
                                      << static_cast<int>(c.space) << ": " << fast << " vs " << exact
                                      << " (candidates " << st.candidates << ")";
  // All points in one place must give a largest distance of exactly 0.
  if (c.layout == Layout::kOnePlace) {
    EXPECT_EQ(fast, 0.0);
  }
}

TEST(LispMaxDistance, FastEqualsAllPairsAcrossLayoutsAndSizes) {
  Context ctx(8, Mode::normal);
  const Layout layouts[] = {Layout::kClusters, Layout::kLine,       Layout::kGlobe,   Layout::kAntipodal,
                            Layout::kPoles,    Layout::kWrapped,    Layout::kDuplicates, Layout::kOnePlace};
  for (Space s : {Space::kGreatCircle, Space::kPlanar}) {
    for (Layout l : layouts) {
      // Runs 3001 points for every layout and 3000 for one, straddling the 3000-point switch to
      // the sweeps named in the cancellation test.
      expect_fast_equals_exact({l, 3001, s}, ctx);
    }
    expect_fast_equals_exact({Layout::kGlobe, 3000, s}, ctx);
  }
}

TEST(LispMaxDistance, FastEqualsAllPairsOnLargeSets) {
  Context ctx(8, Mode::normal);
  const MaxCase cases[] = {
      {Layout::kClusters, 10000, Space::kGreatCircle},  {Layout::kAntipodal, 10000, Space::kGreatCircle},
      {Layout::kDuplicates, 10000, Space::kGreatCircle},
      {Layout::kGlobe, 20000, Space::kPlanar},          {Layout::kClusters, 20000, Space::kPlanar},
      {Layout::kLine, 20000, Space::kPlanar},           {Layout::kOnePlace, 10000, Space::kPlanar},
  };
  for (const MaxCase& c : cases) expect_fast_equals_exact(c, ctx);
}

// Fewer than two points give 0 from both searches.
TEST(LispMaxDistance, FewPointsGiveZero) {
  Context ctx(1, Mode::normal);
  const std::vector<double> none;
  const std::vector<double> one{5.0};
  for (Space s : {Space::kGreatCircle, Space::kPlanar}) {
    EXPECT_EQ(max_dist_fast(ctx, none, none, s), 0.0);
    EXPECT_EQ(max_dist_fast(ctx, one, one, s), 0.0);
    EXPECT_EQ(exact_max(ctx, one, one, std::vector<std::int32_t>{0}, s), 0.0);
  }
}

TEST(LispMaxDistance, ThreadCountsGiveTheSameValue) {
  for (Space s : {Space::kGreatCircle, Space::kPlanar}) {
    const Points p =
        s == Space::kPlanar ? planar_points(Layout::kGlobe, 9000, 5) : lonlat_points(Layout::kRegional, 20000, 5);
    std::vector<double> got;
    std::vector<std::int64_t> cands;
    // One, two and eight threads must give the same bits and the same candidate count.
    for (int t : {1, 2, 8}) {
      Context ctx(t, Mode::normal);
      MaxDistStats st;
      got.push_back(max_dist_fast(ctx, p.x, p.y, s, &st));
      cands.push_back(st.candidates);
    }
    EXPECT_TRUE(same_bits(got[0], got[1]) && same_bits(got[0], got[2]));
    EXPECT_EQ(cands[0], cands[1]);
    EXPECT_EQ(cands[0], cands[2]);
  }
}

// Each block sets the CancelAt count to a different value so cancellation lands in a different
// loop. Each must end with VELMOR_E_CANCELLED, on one thread and on four.
TEST(LispMaxDistance, CancellationInEveryLoopGivesStatusFive) {
  const Points small = lonlat_points(Layout::kGlobe, 500, 6);
  const Points large = lonlat_points(Layout::kGlobe, 5000, 6);
  for (int threads : {1, 4}) {
    {  // all pairs: the checks before the positions
      CancelAt c(3, threads);
      EXPECT_EQ(status_of([&] { exact_max(c.ctx, small.x, small.y, all_ids(small.size()), Space::kGreatCircle); }),
                VELMOR_E_CANCELLED);
    }
    {  // above 3000 points the first check belongs to the first sweep
      CancelAt c(1, threads);
      EXPECT_EQ(status_of([&] { max_dist_fast(c.ctx, large.x, large.y, Space::kGreatCircle); }), VELMOR_E_CANCELLED);
    }
    {  // later: in the leaf tests, the candidates or the exact step
      CancelAt c(6, threads);
      EXPECT_EQ(status_of([&] { max_dist_fast(c.ctx, large.x, large.y, Space::kGreatCircle); }), VELMOR_E_CANCELLED);
    }
  }
  {  // the matrix rows
    CancelAt c(10);
    // A context is passed here, so the matrix loops are checked for cancellation too.
    EXPECT_EQ(status_of([&] { gc_distance_matrix(small.x, small.y, &c.ctx); }), VELMOR_E_CANCELLED);
    CancelAt d(10);
    EXPECT_EQ(status_of([&] { planar_distance_matrix(small.x, small.y, &d.ctx); }), VELMOR_E_CANCELLED);
  }
}

}  // namespace
}  // namespace velmor::testing
