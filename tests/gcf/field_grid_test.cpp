// The GCF point grid: every query against brute force in every policy, the
// discriminating cases of the policies, and hostile extents.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

#include "gcf/model/arith.hpp"
#include "methods/gcf/field/point_grid.hpp"

namespace {

using velmor::gcf::IdDistance;
using velmor::gcf::PointGrid;
using velmor::gcf::RArm64Arith;
using velmor::gcf::RLinuxArith;
using velmor::gcf::SwiftArith;

struct Points {
  std::vector<double> x, y;
};

// A point counts only when both coordinates are finite, so NaN and infinite points drop out of
// every brute-force reference, just as the grid tests below expect them to be in no cell.
bool finite_at(const Points& p, std::size_t j) { return std::isfinite(p.x[j]) && std::isfinite(p.y[j]); }

// Reference k-nearest: every other finite point gets the key P::knn_key(dx, dy), the (key, index)
// pairs are sorted, and the first k are kept. The indices are then re-sorted, so knn_query is
// checked on the set of ids in index order, not on distance order.
template <class P>
std::vector<std::int32_t> brute_knn(const Points& p, std::size_t i, int k) {
  std::vector<std::pair<double, std::int32_t>> c;
  // A query point with a NaN or infinite coordinate has no neighbours at all.
  if (!finite_at(p, i)) return {};
  for (std::size_t j = 0; j < p.x.size(); ++j) {
    // The query point itself is skipped here, unlike in brute_radius, which keeps it at distance
    // 0.
    if (j == i || !finite_at(p, j)) continue;
    c.push_back({P::knn_key(p.x[j] - p.x[i], p.y[j] - p.y[i]), static_cast<std::int32_t>(j)});
  }
  // Pairs compare by key first and then by index, so equal keys go to the lower index. In
  // PolicyDiscriminatingQueries the tied hypot keys choose 1 over 2 this way.
  std::sort(c.begin(), c.end());
  std::vector<std::int32_t> out;
  // std::max(k, 0) turns a negative k into zero results instead of letting it convert to a huge
  // size_t.
  for (std::size_t t = 0; t < c.size() && t < static_cast<std::size_t>(std::max(k, 0)); ++t) out.push_back(c[t].second);
  std::sort(out.begin(), out.end());
  return out;
}

// Reference radius query: each finite point, the query point included, whose
// sqrt(P::squared_distance) is <= r. Ids come out in index order with their distances alongside.
// Both vectors are compared exactly, so the grid must round the same way as this loop.
template <class P>
std::pair<std::vector<std::int32_t>, std::vector<double>> brute_radius(const Points& p, std::size_t i, double r) {
  std::pair<std::vector<std::int32_t>, std::vector<double>> out;
  if (!finite_at(p, i)) return out;
  for (std::size_t j = 0; j < p.x.size(); ++j) {
    if (!finite_at(p, j)) continue;
    const double d = std::sqrt(P::squared_distance(p.x[j] - p.x[i], p.y[j] - p.y[i]));
    // The bound is inclusive: a point at exactly r is kept, and r = 0 keeps the point and any
    // duplicates of it.
    if (d <= r) {
      out.first.push_back(static_cast<std::int32_t>(j));
      out.second.push_back(d);
    }
  }
  return out;
}

// Policy-free reference for nearest_point: it starts at {-1, INFINITY}, which is also the answer
// for an empty or all non-finite set.
std::pair<std::int64_t, double> brute_nearest(const Points& p, double px, double py) {
  std::pair<std::int64_t, double> best{-1, INFINITY};
  for (std::size_t j = 0; j < p.x.size(); ++j) {
    if (!finite_at(p, j)) continue;
    const double dx = p.x[j] - px, dy = p.y[j] - py;
    // dx*dx is rounded on its own and dy*dy is fused onto it. nearest_point is compared with ==,
    // so it must build the distance the same way.
    const double d = std::sqrt(std::fma(dy, dy, dx * dx));
    // The strict < keeps the first, lowest-index point among equal distances.
    if (d < best.second) best = {static_cast<std::int64_t>(j), d};
  }
  return best;
}

// One grid per cell size serves every query. ids, dists and pairs are reused across the radius
// calls, so the equality checks hold only if radius_query replaces their contents on each call.
// ASSERT stops at the first mismatch, with the set, policy and query named in the message.
template <class P>
void expect_queries_match(const Points& pts, double cell, const std::string& what) {
  const PointGrid g(pts.x, pts.y, cell);
  std::vector<std::int32_t> ids;
  std::vector<double> dists;
  std::vector<IdDistance> pairs;
  for (std::size_t i = 0; i < pts.x.size(); ++i) {
    // k = 8 is more than the 5 points in some cells, and k = 1 is the plain nearest case.
    for (int k : {1, 3, 8}) {
      ASSERT_EQ(velmor::gcf::knn_query<P>(g, static_cast<std::int64_t>(i), k), brute_knn<P>(pts, i, k))
          << what << " knn i=" << i << " k=" << k;
    }
    for (double r : {0.0, 0.05, 0.4, 3.0}) {
      velmor::gcf::radius_query<P>(g, static_cast<std::int64_t>(i), ids, dists, pairs, r);
      const auto want = brute_radius<P>(pts, i, r);
      ASSERT_EQ(ids, want.first) << what << " radius i=" << i << " r=" << r;
      ASSERT_EQ(dists, want.second) << what << " radius i=" << i << " r=" << r;
    }
    // The nearest query sits off the point. For the point (1, 0.25) it is (1.023, 0.229), so the
    // answer need not be point i itself.
    const double qx = pts.x[i] * 1.01 + 0.013, qy = pts.y[i] - 0.021;
    ASSERT_EQ(velmor::gcf::nearest_point(g, qx, qy), brute_nearest(pts, qx, qy)) << what << " nearest i=" << i;
  }
}

std::vector<std::pair<std::string, Points>> random_sets() {
  // The fixed seed makes the four 120-point sets the same on every run.
  std::mt19937_64 rng(2024);
  std::uniform_real_distribution<double> u(-1.0, 2.0);
  std::normal_distribution<double> nrm(0.0, 0.05);
  std::vector<std::pair<std::string, Points>> sets;
  Points dup, clusters, line, one;
  for (int i = 0; i < 120; ++i) {
    // Coordinates on a coarse lattice give many exact ties and duplicates.
    dup.x.push_back(std::round(u(rng) * 4.0) / 4.0);
    dup.y.push_back(std::round(u(rng) * 4.0) / 4.0);
    // i % 3 picks one of three centres, (0, -0.5), (1.5, 1.0) and (3.0, -0.5), each spread by a
    // normal with sd 0.05.
    const double cx = (i % 3) * 1.5, cy = (i % 3 == 1) ? 1.0 : -0.5;
    clusters.x.push_back(cx + nrm(rng));
    clusters.y.push_back(cy + nrm(rng));
    // Every point has y = 0.25 and x in [-3, 6), a degenerate extent only one cell row tall.
    line.x.push_back(u(rng) * 3.0);
    line.y.push_back(0.25);
    // All 120 points lie at one location, so every key ties at 0 and only index order decides.
    one.x.push_back(0.7);
    one.y.push_back(-0.3);
  }
  sets.push_back({"duplicates", dup});
  sets.push_back({"clusters", clusters});
  sets.push_back({"line", line});
  sets.push_back({"one location", std::move(one)});
  return sets;
}

TEST(GcfPointGrid, QueriesEqualBruteForceInEveryPolicy) {
  for (const auto& [name, pts] : random_sets()) {
    // A cell of 1e-3 asks for far more cells than points, 0.2 gives a moderate table, and 10 puts
    // every set into one or a few cells.
    for (double cell : {1e-3, 0.2, 10.0}) {
      expect_queries_match<SwiftArith>(pts, cell, name + " swift");
      expect_queries_match<RLinuxArith>(pts, cell, name + " r-ldouble");
      expect_queries_match<RArm64Arith>(pts, cell, name + " r-arm64");
    }
  }
}

TEST(GcfPointGrid, PolicyDiscriminatingQueries) {
  // Squared keys 1.2500000000000002 and 1.25 differ; hypot keys tie and the
  // lower index wins.
  const Points k{{0, 1.1, 1.0}, {0, 0.2, 0.5}};
  const PointGrid gk(k.x, k.y, 1.0);
  // Only SwiftArith sees point 2 as strictly nearer. Both R policies tie the two points and return
  // the lower index, 1.
  EXPECT_EQ(velmor::gcf::knn_query<SwiftArith>(gk, 0, 1), (std::vector<std::int32_t>{2}));
  EXPECT_EQ(velmor::gcf::knn_query<RLinuxArith>(gk, 0, 1), (std::vector<std::int32_t>{1}));
  EXPECT_EQ(velmor::gcf::knn_query<RArm64Arith>(gk, 0, 1), (std::vector<std::int32_t>{1}));

  // The separate-product squared distance lands exactly on r, the fused one above it.
  const Points r{{0, 0.1}, {0, 2.1}};
  const PointGrid gr(r.x, r.y, 1.0);
  const double radius = 2.1023796041628637;
  std::vector<std::int32_t> ids;
  std::vector<double> d;
  std::vector<IdDistance> pairs;
  // Only RLinuxArith keeps point 1. SwiftArith and RArm64Arith both leave it out, so these two
  // agree here even though they disagree with each other nowhere in the k-nearest case above.
  velmor::gcf::radius_query<RLinuxArith>(gr, 0, ids, d, pairs, radius);
  EXPECT_EQ(ids, (std::vector<std::int32_t>{0, 1}));
  velmor::gcf::radius_query<SwiftArith>(gr, 0, ids, d, pairs, radius);
  EXPECT_EQ(ids, (std::vector<std::int32_t>{0}));
  velmor::gcf::radius_query<RArm64Arith>(gr, 0, ids, d, pairs, radius);
  EXPECT_EQ(ids, (std::vector<std::int32_t>{0}));
}

// Points on a line with gaps 1, 5, 5, 1 repeated: the points at indices
// 2 mod 4 have their nearest neighbour 5 away, all others 1. Sampling every
// second point makes half the sample 5 (upper median 5); every point, a
// quarter (median 1).
Points gapped_line(int n) {
  Points p;
  // Point i sits at the sum of the first i gaps: 0, 1, 6, 11, 12, 13, 18, … The point at 6 has
  // neighbours at 1 and 11, both 5 away.
  const double gaps[] = {1, 5, 5, 1};
  double pos = 0.0;
  for (int i = 0; i < n; ++i) {
    p.x.push_back(pos);
    p.y.push_back(0.0);
    pos += gaps[i % 4];
  }
  return p;
}

TEST(GcfPointGrid, EdgeCases) {
  std::vector<std::int32_t> ids;
  std::vector<double> d;
  std::vector<IdDistance> pairs;
  // Four points: (0,0), (1,0), (0,2), (3,0), with a cell of 0.5 so they fall into separate cells.
  const Points four{{0, 1, 0, 3}, {0, 0, 2, 0}};
  const PointGrid g4(four.x, four.y, 0.5);
  // k >= n: every other point.
  EXPECT_EQ(velmor::gcf::knn_query<RArm64Arith>(g4, 1, 10), (std::vector<std::int32_t>{0, 2, 3}));
  EXPECT_TRUE(velmor::gcf::knn_query<RArm64Arith>(g4, 1, 0).empty());
  // r = 0 keeps the point and its duplicates; a point at exactly r is in.
  const Points dup{{0, 0, 1}, {0, 0, 0}};
  const PointGrid gd(dup.x, dup.y, 1.0);
  velmor::gcf::radius_query<SwiftArith>(gd, 1, ids, d, pairs, 0.0);
  EXPECT_EQ(ids, (std::vector<std::int32_t>{0, 1}));
  velmor::gcf::radius_query<SwiftArith>(gd, 0, ids, d, pairs, 1.0);
  EXPECT_EQ(ids, (std::vector<std::int32_t>{0, 1, 2}));
  EXPECT_EQ(d, (std::vector<double>{0, 0, 1}));
  // Equidistant: the lower index; left of and below the origin.
  EXPECT_EQ(velmor::gcf::nearest_point(g4, 0.5, 0.0), (std::pair<std::int64_t, double>{0, 0.5}));
  EXPECT_EQ(velmor::gcf::nearest_point(g4, -5.0, -1.0), brute_nearest(four, -5.0, -1.0));
  EXPECT_EQ(velmor::gcf::nearest_point(g4, 1.0, -0.1).first, 1);
  // Spacing: two points, then the sampling step around 10,000 points.
  const PointGrid g2(std::vector<double>{0, 3}, std::vector<double>{0, 4}, 1.0);
  EXPECT_EQ(velmor::gcf::typical_spacing(g2), 5.0);
  // typical_spacing must change from every point to every second point exactly between 9999 and
  // 10000 points. That change moves the median from 1 to 5.
  for (const auto& [n, want] : {std::pair{9999, 1.0}, std::pair{10000, 5.0}}) {
    const Points p = gapped_line(n);
    const PointGrid g(p.x, p.y, 1.0);
    EXPECT_EQ(velmor::gcf::typical_spacing(g), want) << n;
  }
  // One location: every key 0, lowest indices; spacing 0.
  const Points same{{2, 2, 2, 2, 2}, {1, 1, 1, 1, 1}};
  // A cell of 1e-12 over five coincident points still puts them all in one cell.
  const PointGrid gs(same.x, same.y, 1e-12);
  // From point 3 with k = 2, every key is 0, so the answer is the two lowest other indices.
  EXPECT_EQ(velmor::gcf::knn_query<SwiftArith>(gs, 3, 2), (std::vector<std::int32_t>{0, 1}));
  EXPECT_EQ(velmor::gcf::typical_spacing(gs), 0.0);
  // Empty set.
  const PointGrid ge(std::vector<double>{}, std::vector<double>{}, 1.0);
  EXPECT_EQ(velmor::gcf::nearest_point(ge, 0, 0), (std::pair<std::int64_t, double>{-1, INFINITY}));
  EXPECT_TRUE(std::isnan(velmor::gcf::typical_spacing(ge)));
  // cell_start ends with the count of points placed in cells: 0 here, and 2 in the NaN/infinite
  // set below.
  EXPECT_EQ(ge.cell_start.back(), 0);
}

TEST(GcfPointGrid, HostileExtentsBuildAndAnswer) {
  // A line 1e9 long with a tiny requested cell: the table stays bounded.
  Points line;
  // 1000 points 1e6 apart span about 1e9. A cell of 1e-3 would need about 1e12 columns, yet the
  // test allows at most 4000 cells in the table.
  for (int i = 0; i < 1000; ++i) {
    line.x.push_back(i * 1e6);
    line.y.push_back(0.0);
  }
  const PointGrid gl(line.x, line.y, 1e-3);
  EXPECT_LE(gl.nx * gl.ny, 4000);
  // Points 499 and 501 are each 1e6 from point 500, so both fill k = 2.
  EXPECT_EQ(velmor::gcf::knn_query<RArm64Arith>(gl, 500, 2), (std::vector<std::int32_t>{499, 501}));
  // The query x = 2.5e6 + 1 is 5e5 - 1 from point 3 and 5e5 + 1 from point 2.
  EXPECT_EQ(velmor::gcf::nearest_point(gl, 2.5e6 + 1, 3).first, 3);

  // Coordinates at +-1e308: spans overflow; the largest double stands in.
  const Points huge{{-1e308, 1e308, 0, 1}, {0, 0, 1e308, -1e308}};
  const PointGrid gh(huge.x, huge.y, 1.0);
  EXPECT_LE(gh.nx * gh.ny, 1024);
  EXPECT_EQ(velmor::gcf::knn_query<SwiftArith>(gh, 2, 3), brute_knn<SwiftArith>(huge, 2, 3));
  std::vector<std::int32_t> ids;
  std::vector<double> d;
  std::vector<IdDistance> pairs;
  // Every other point is at least about 1e308 from point 0 (point 1's dx overflows to +Inf), so a
  // radius of 1e300 keeps only point 0 itself.
  velmor::gcf::radius_query<RLinuxArith>(gh, 0, ids, d, pairs, 1e300);
  EXPECT_EQ(ids, (std::vector<std::int32_t>{0}));

  // NaN and infinite coordinates: in no cell, never a neighbour, no answers.
  const Points bad{{0, NAN, 1, INFINITY, 2}, {0, 0, 0, 1, -INFINITY}};
  const PointGrid gb(bad.x, bad.y, 0.5);
  // Only points 0 and 2 have both coordinates finite.
  EXPECT_EQ(gb.cell_start.back(), 2);
  EXPECT_EQ(velmor::gcf::knn_query<RArm64Arith>(gb, 0, 4), (std::vector<std::int32_t>{2}));
  EXPECT_TRUE(velmor::gcf::knn_query<RArm64Arith>(gb, 1, 4).empty());
  velmor::gcf::radius_query<SwiftArith>(gb, 3, ids, d, pairs, 10.0);
  EXPECT_TRUE(ids.empty());
  // Even an infinite radius reaches only the finite points, 0 and 2 itself.
  velmor::gcf::radius_query<SwiftArith>(gb, 2, ids, d, pairs, INFINITY);
  EXPECT_EQ(ids, (std::vector<std::int32_t>{0, 2}));
  EXPECT_EQ(velmor::gcf::nearest_point(gb, NAN, 0).first, -1);
  EXPECT_EQ(velmor::gcf::nearest_point(gb, 0.9, 0).first, 2);
  // The two finite points are 1 apart, so the spacing is 1.
  EXPECT_EQ(velmor::gcf::typical_spacing(gb), 1.0);
}

}  // namespace
