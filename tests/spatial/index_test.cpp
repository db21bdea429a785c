/*
 * Checks SpatialIndex and GridHash against independent brute-force scans over fixed layouts: a
 * seeded random cloud, duplicated points, a collinear run and a tied integer grid. Each test
 * builds an index, queries it either by point index or by a free location, and compares ids and
 * distances exactly with brute_knn or brute_within. Both brute-force helpers rank by (distance,
 * index) and keep only finite or non-NaN distances. Further tests pin worked examples, full-scan
 * fallbacks for out-of-range or non-finite input, construction errors, moves, cancellation, trees
 * built on a thread pool, and concurrent const queries.
 */
#include "spatial/index.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/context.hpp"
#include "core/error.hpp"
#include "support/errors.hpp"
#include "support/numbers.hpp"

namespace velmor::spatial {
namespace {

using velmor::testing::kNaN;
using velmor::testing::kInf;

// A named point set held as two parallel coordinate columns; every layout built here gives x and y
// equal length.
struct Points {
  std::string name;
  std::vector<double> x, y;
};

// Random, duplicated, collinear and tied layouts; geographic kinds read them
// as degrees, so they stay inside the valid latitude range.
std::vector<Points> layouts() {
  // The fixed seed 42 makes every layout, and so every failure message, repeat from run to run.
  std::mt19937_64 rng(42);
  std::uniform_real_distribution<double> u(-60.0, 60.0);
  std::vector<Points> out;
  Points rnd{"random", {}, {}};
  for (int i = 0; i < 300; ++i) {
    rnd.x.push_back(u(rng));
    rnd.y.push_back(u(rng));
  }
  out.push_back(rnd);
  Points dup{"duplicated", {}, {}};
  for (int i = 0; i < 120; ++i) {
    // Dividing by 30 and flooring maps each draw from [-60,60) to one of -2..1, so the 120 points
    // share at most 16 locations and most queries meet exact distance ties.
    dup.x.push_back(std::floor(u(rng) / 30.0));
    dup.y.push_back(std::floor(u(rng) / 30.0));
  }
  out.push_back(dup);
  Points line{"collinear", {}, {}};
  for (int i = 0; i < 100; ++i) {
    // Steps of 0.5 in x and 0.25 in y put all 100 points on one line, from (-20,-10) to
    // (29.5,14.75).
    line.x.push_back(i * 0.5 - 20);
    line.y.push_back(i * 0.25 - 10);
  }
  out.push_back(line);
  Points grid{"tied grid", {}, {}};
  // A 12 x 12 integer lattice: an interior point has four neighbours at the same distance 1 under
  // the planar kinds, so ordering among ties is exercised.
  for (int i = 0; i < 12; ++i) {
    for (int j = 0; j < 12; ++j) {
      grid.x.push_back(i);
      grid.y.push_back(j);
    }
  }
  out.push_back(grid);
  return out;
}

// Independent brute force: all finite exact distances sorted by (distance, index).
void brute_knn(const Points& p, Metric m, double qx, double qy, long long exclude, int k, std::vector<int>& ids,
               std::vector<double>& dists) {
  // Each pair is (distance, index), so std::sort orders by distance and breaks ties by the lower
  // index, which is the order the index must return.
  std::vector<std::pair<double, int>> all;
  for (std::size_t j = 0; j < p.x.size(); ++j) {
    // An exclude of -1 matches no j and keeps the query point itself; any other value skips that
    // one point as the self-match.
    if (static_cast<long long>(j) == exclude) continue;
    const double d = metric_distance(m, qx, qy, p.x[j], p.y[j]);
    // Non-finite distances, such as those from NaN coordinates, are dropped rather than ranked, so
    // a row may hold fewer than k entries.
    if (std::isfinite(d)) all.emplace_back(d, static_cast<int>(j));
  }
  std::sort(all.begin(), all.end());
  ids.clear();
  dists.clear();
  // At most k entries are kept: a k of 0 yields empty output, and a k beyond the candidate count
  // returns every candidate.
  for (std::size_t t = 0; t < all.size() && static_cast<int>(t) < k; ++t) {
    ids.push_back(all[t].second);
    dists.push_back(all[t].first);
  }
}

// Unlike brute_knn, this keeps points in index order rather than distance order, and it never
// excludes the query point.
void brute_within(const Points& p, Metric m, double qx, double qy, double r, std::vector<int>& ids,
                  std::vector<double>& dists) {
  ids.clear();
  dists.clear();
  for (std::size_t j = 0; j < p.x.size(); ++j) {
    const double d = metric_distance(m, qx, qy, p.x[j], p.y[j]);
    // The r >= d test is false for a NaN radius or a NaN distance, so NaN keeps nothing; a
    // negative radius keeps nothing at distances of zero or more; an infinite radius keeps every
    // non-NaN distance.
    if (r >= d) {
      ids.push_back(static_cast<int>(j));
      dists.push_back(d);
    }
  }
}

// Sweeps all six metric kinds over each layout, using k values 0, 1, 7, n-1, n and n+5 to cover
// empty, full and oversized requests.
TEST(SpatialIndex, KnnEqualsBruteForceForEveryMetricAndLayout) {
  std::vector<int> ids, want_ids;
  std::vector<double> dists, want_dists;
  for (const Points& p : layouts()) {
    const int n = static_cast<int>(p.x.size());
    for (int kind = 0; kind <= 5; ++kind) {
      const Metric m = static_cast<Metric>(kind);
      const SpatialIndex index(p.x, p.y, m);
      ASSERT_EQ(index.size(), n);
      for (int k : {0, 1, 7, n - 1, n, n + 5}) {
        for (int i = 0; i < n; i += 7) {
          for (bool self : {false, true}) {
            // With self set to true the query point may appear in its own row, so the brute force
            // gets an exclude of -1; with self false it excludes i.
            index.knn(i, k, self, ids, dists);
            brute_knn(p, m, p.x[i], p.y[i], self ? -1 : i, k, want_ids, want_dists);
            ASSERT_EQ(ids, want_ids) << p.name << " kind " << kind << " k " << k << " i " << i;
            // Distances are compared with exact equality, so the index must report the same
            // doubles that metric_distance gives.
            ASSERT_EQ(dists, want_dists);
          }
        }
        // Locations that are not points of the set.
        index.knn_point(p.x[3] + 0.013, p.y[3] - 0.021, k, ids, dists);
        // The small offsets move the query off point 3, and brute_knn is told to exclude nothing.
        brute_knn(p, m, p.x[3] + 0.013, p.y[3] - 0.021, -1, k, want_ids, want_dists);
        ASSERT_EQ(ids, want_ids) << p.name << " kind " << kind;
      }
    }
  }
}

TEST(SpatialIndex, WithinEqualsBruteForceIncludingBoundaryAndSpecialRadii) {
  std::vector<int> ids, want_ids;
  std::vector<double> dists, want_dists;
  for (const Points& p : layouts()) {
    const int n = static_cast<int>(p.x.size());
    for (int kind = 0; kind <= 5; ++kind) {
      const Metric m = static_cast<Metric>(kind);
      const SpatialIndex index(p.x, p.y, m);
      for (int i = 0; i < n; i += 11) {
        // The radius of an exact neighbour distance sits on the boundary.
        brute_knn(p, m, p.x[i], p.y[i], i, 5, want_ids, want_dists);
        // The 5th-nearest distance makes one radius land exactly on an existing distance, which
        // tests the r >= d boundary; 1.0 stands in when the point has no finite neighbour.
        const double boundary = want_dists.empty() ? 1.0 : want_dists.back();
        // Zero keeps only coincident points; infinity keeps all non-NaN distances; NaN and -1 keep
        // nothing.
        for (double r : {0.0, boundary, boundary * 3, 1e4, kInf, kNaN, -1.0}) {
          index.within(i, r, ids, dists);
          brute_within(p, m, p.x[i], p.y[i], r, want_ids, want_dists);
          ASSERT_EQ(ids, want_ids) << p.name << " kind " << kind << " r " << r;
          ASSERT_EQ(dists, want_dists);
        }
      }
    }
  }
}

TEST(SpatialIndex, WorkedExamples) {
  std::vector<double> x(10), y(10, 0.0);
  for (int i = 0; i < 10; ++i) x[i] = i;
  // Ten points at x = 0..9 on the x-axis give answers that can be checked by hand.
  const SpatialIndex index(x, y, Metric::kEuclidean);
  std::vector<int> ids;
  std::vector<double> d;
  // Points 4 and 6 tie at distance 1 from point 5 and come back in index order.
  index.knn(5, 2, false, ids, d);
  EXPECT_EQ(ids, (std::vector<int>{4, 6}));
  // With self included, point 5 at distance 0 comes first, and then point 4 beats 6 on the tie by
  // its lower index.
  index.knn(5, 2, true, ids, d);
  EXPECT_EQ(ids, (std::vector<int>{5, 4}));
  // Radius 2 from point 0 includes point 2, at exactly distance 2, as well as point 0 itself.
  index.within(0, 2, ids, d);
  EXPECT_EQ(ids, (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(d, (std::vector<double>{0, 1, 2}));
  index.within(0, kNaN, ids, d);
  EXPECT_TRUE(ids.empty());
  index.within(0, kInf, ids, d);
  EXPECT_EQ(ids.size(), 10u);
  index.knn(5, 0, false, ids, d);
  EXPECT_TRUE(ids.empty());
  // An index that is not a point of the set has no neighbours.
  index.knn(10, 2, false, ids, d);
  EXPECT_TRUE(ids.empty());
  // A negative index is treated like one past the end.
  index.knn(-1, 2, false, ids, d);
  EXPECT_TRUE(ids.empty());

  const std::vector<double> one{1.0};
  const SpatialIndex single(one, one, Metric::kEuclidean);
  // A single point with self excluded has no candidates, so k=3 gives an empty row rather than an
  // error; with self included the row is just [0].
  single.knn(0, 3, false, ids, d);
  EXPECT_TRUE(ids.empty());
  single.knn(0, 3, true, ids, d);
  EXPECT_EQ(ids, (std::vector<int>{0}));
}

TEST(SpatialIndex, FallsBackToFullScans) {
  std::vector<int> ids, want;
  std::vector<double> d, wd;
  // A latitude of 91 under a geographic kind: no error, full scans.
  Points bad{"lat91", {0, 1, 2, 3}, {0, 91, 10, -5}};
  const SpatialIndex geo(bad.x, bad.y, Metric::kGreatCircleGuarded);
  geo.knn(0, 2, false, ids, d);
  // The reference query is point 0 at (0,0) with itself excluded, which matches knn(0, 2, false).
  brute_knn(bad, Metric::kGreatCircleGuarded, 0, 0, 0, 2, want, wd);
  EXPECT_EQ(ids, want);
  // A NaN coordinate: its distances are NaN and never selected.
  Points nan_pt{"nan", {0, 1, kNaN, 3}, {0, 0, 0, 0}};
  const SpatialIndex planar(nan_pt.x, nan_pt.y, Metric::kEuclidean);
  planar.knn(0, 5, false, ids, d);
  // Point 2, whose x is NaN, drops out, so only 1 and 3 remain even though k=5 asks for more.
  EXPECT_EQ(ids, (std::vector<int>{1, 3}));
  // A query location beyond the poles is answered by a full scan too.
  const auto pts = layouts()[0];
  const SpatialIndex idx(pts.x, pts.y, Metric::kGreatCircle);
  idx.knn_point(10, 95, 4, ids, d);
  brute_knn(pts, Metric::kGreatCircle, 10, 95, -1, 4, want, wd);
  EXPECT_EQ(ids, want);
  // Far neighbours (beyond 6314 km) of an isolated point.
  Points far{"far", {0, 179, 178, 177, 176}, {0, 0, 1, 2, 3}};
  const SpatialIndex farx(far.x, far.y, Metric::kGreatCircle);
  farx.knn(0, 2, false, ids, d);
  brute_knn(far, Metric::kGreatCircle, 0, 0, 0, 2, want, wd);
  EXPECT_EQ(ids, want);
  // No points at all.
  const std::vector<double> none;
  const SpatialIndex empty(none, none, Metric::kEuclidean);
  // An empty index answers both query forms with empty output instead of throwing.
  empty.knn_point(0, 0, 3, ids, d);
  EXPECT_TRUE(ids.empty());
  empty.within_point(0, 0, kInf, ids, d);
  EXPECT_TRUE(ids.empty());
}

TEST(SpatialIndex, ConstructionErrorsAndMoves) {
  const std::vector<double> a{1, 2, 3}, b{1, 2};
  // EXPECT_VELMOR_ERROR checks status 2 and both the English and the Chinese message; columns of
  // lengths 3 and 2 trigger it.
  EXPECT_VELMOR_ERROR(SpatialIndex bad(a, b, Metric::kEuclidean), 2, "Coordinate columns differ in length.",
                      "坐标列的长度不一致。");
  SpatialIndex first(a, a, Metric::kEuclidean);
  SpatialIndex second(b, b, Metric::kHypot);
  // Move assignment replaces second's 2-point kHypot state with first's 3 points and kEuclidean
  // metric.
  second = std::move(first);
  EXPECT_EQ(second.size(), 3);
  EXPECT_EQ(second.metric(), Metric::kEuclidean);
  // Move construction from the object that was assigned to keeps its 3 points.
  SpatialIndex third(std::move(second));
  EXPECT_EQ(third.size(), 3);
}

TEST(SpatialIndex, BuildIsCancellable) {
  // 70000 points laid out 313 to a row.
  std::vector<double> x(70000), y(70000);
  for (std::size_t i = 0; i < x.size(); ++i) {
    x[i] = static_cast<double>(i % 313);
    y[i] = static_cast<double>(i / 313);
  }
  // The progress callback returns true on every call; the build treats this as a cancel request
  // and raises status 5.
  Context ctx(1, Mode::normal, [](double, const char*) { return true; });
  EXPECT_VELMOR_ERROR(SpatialIndex idx(x, y, Metric::kEuclidean, &ctx), 5, "Cancelled by the user.", "已被用户取消。");
}

TEST(SpatialIndex, TreeBuiltOnThePoolAnswersLikeAFullScan) {
  // 40000 points, enough for the build to hand subtrees to the pool: a
  // lattice with every point twice, collinear runs and tied distances.
  Points p;
  p.name = "lattice";
  for (int i = 0; i < 40000; ++i) {
    // c = i/2 gives each location to two consecutive indices, so every point has a coincident twin
    // and ties must be resolved by index.
    const int c = i / 2;
    // 200 columns by 100 rows at 0.01 spacing from (100,20), so y stays between 20 and 20.99, well
    // inside the valid latitudes for kGreatCircle.
    p.x.push_back(100.0 + 0.01 * (c % 200));
    p.y.push_back(20.0 + 0.01 * (c / 200));
  }
  std::vector<int> ids, want_ids;
  std::vector<double> dists, want_dists;
  for (const Metric m : {Metric::kGreatCircle, Metric::kEuclidean}) {
    // Run mode 1 builds the top levels and the subtrees one after another.
    for (const auto& [threads, mode] : {std::pair{1, Mode::normal}, std::pair{8, Mode::normal}, std::pair{8, Mode::serial}}) {
      Context ctx(threads, mode);
      const SpatialIndex index(p.x, p.y, m, &ctx);
      // Every 397th index samples 101 queries spread across the whole lattice.
      for (int i = 0; i < 40000; i += 397) {
        index.knn(i, 12, false, ids, dists);
        brute_knn(p, m, p.x[i], p.y[i], i, 12, want_ids, want_dists);
        ASSERT_EQ(ids, want_ids) << threads << " " << i;
        ASSERT_EQ(dists, want_dists);
        // The radii differ because great-circle distances come in kilometres while the planar kind
        // uses raw degrees; each radius reaches about two lattice steps of 0.01 degrees.
        const double r = m == Metric::kEuclidean ? 0.025 : 2.5;
        index.within(i, r, ids, dists);
        brute_within(p, m, p.x[i], p.y[i], r, want_ids, want_dists);
        ASSERT_EQ(ids, want_ids) << threads << " " << i;
      }
    }
  }
}

TEST(SpatialIndex, ConcurrentQueriesFromEightThreads) {
  const Points p = layouts()[0];
  const SpatialIndex index(p.x, p.y, Metric::kGreatCircleGuarded);
  const int n = static_cast<int>(p.x.size());
  std::vector<std::vector<int>> serial(n);
  std::vector<double> d;
  // The serial baseline is computed on the calling thread before any worker starts.
  for (int i = 0; i < n; ++i) index.knn(i, 6, true, serial[i], d);
  // Thread t writes only its own block, from t*n to t*n+n-1, so no slot is written by two threads.
  std::vector<std::vector<int>> got(static_cast<std::size_t>(8 * n));
  std::vector<std::vector<int>> within_got(static_cast<std::size_t>(8 * n));
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // t is captured by value and everything else by reference; every thread queries the same const
    // index at once.
    threads.emplace_back([&, t] {
      std::vector<double> dd;
      for (int i = 0; i < n; ++i) {
        index.knn(i, 6, true, got[static_cast<std::size_t>(t * n + i)], dd);
        index.within(i, 500.0, within_got[static_cast<std::size_t>(t * n + i)], dd);
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < 8; ++t) {
    for (int i = 0; i < n; ++i) {
      ASSERT_EQ(got[static_cast<std::size_t>(t * n + i)], serial[i]);
      // There is no serial baseline for within, so each thread's block is compared with thread 0's
      // block at the same i.
      ASSERT_EQ(within_got[static_cast<std::size_t>(t * n + i)], within_got[static_cast<std::size_t>(i)]);
    }
  }
}

TEST(GridHash, PartExampleAndCellBound) {
  const std::vector<double> x{0, 1, 0}, y{0, 0, 1};
  const GridHash g(x, y, 0.0, Metric::kEuclidean);
  // With cell 0 the grid picks its own size: the expected side is sqrt(1/1024) widened by 1%,
  // about 0.0316, and covering the span of 1 takes 32 cells per axis.
  EXPECT_EQ(g.cell(), std::sqrt(1.0 / 1024.0) * 1.01);
  EXPECT_EQ(g.nx(), 32);
  EXPECT_EQ(g.ny(), 32);
  std::vector<int> ids;
  std::vector<double> d;
  // Radius 1 from (0,0) reaches (1,0) and (0,1) exactly on the boundary, so all three points come
  // back, in index order.
  g.within_point(0, 0, 1, ids, d);
  EXPECT_EQ(ids, (std::vector<int>{0, 1, 2}));

  // Two points on a line: the cell table stays within the limit.
  const std::vector<double> lx{0, 1e6}, ly{5, 5};
  const GridHash thin(lx, ly, 0.0, Metric::kEuclidean);
  // An extent of 1e6 in x and zero in y must still give at most 1024 cells.
  EXPECT_LE(thin.nx() * thin.ny(), 1024);
  thin.within(0, kInf, ids, d);
  EXPECT_EQ(ids, (std::vector<int>{0, 1}));
  // Radius 1e6 equals the distance to point 1 exactly and includes it; 999999 falls just short and
  // leaves only point 0.
  thin.within(0, 1e6, ids, d);
  EXPECT_EQ(ids, (std::vector<int>{0, 1}));
  thin.within(0, 999999.0, ids, d);
  EXPECT_EQ(ids, (std::vector<int>{0}));
  // Extremes whose span overflows.
  const std::vector<double> hx{-1.7e308, 1.7e308}, hy{0, 0};
  // The x span of 3.4e308 is beyond the largest double and overflows to infinity, yet the table
  // stays bounded and an infinite radius still finds both points.
  const GridHash huge(hx, hy, 1.0, Metric::kEuclidean);
  EXPECT_LE(huge.nx() * huge.ny(), 1024);
  huge.within_point(0, 0, kInf, ids, d);
  EXPECT_EQ(ids, (std::vector<int>{0, 1}));
}

TEST(GridHash, EqualsBruteForceForAnyCellSize) {
  std::vector<int> ids, want;
  std::vector<double> d, wd;
  for (const Points& p : layouts()) {
    // Only kinds 2..5 are used, since GridHash refuses the geographic kinds (see Errors); cell
    // sizes range from automatic through small to far larger than any layout.
    for (int kind = 2; kind <= 5; ++kind) {
      const Metric m = static_cast<Metric>(kind);
      for (double cell : {0.0, 0.3, 5.0, 1e9}) {
        const GridHash g(p.x, p.y, cell, m);
        for (std::size_t i = 0; i < p.x.size(); i += 13) {
          for (double r : {0.0, 1.0, 12.5, kInf, kNaN, -2.0}) {
            g.within(static_cast<long long>(i), r, ids, d);
            brute_within(p, m, p.x[i], p.y[i], r, want, wd);
            ASSERT_EQ(ids, want) << p.name << " kind " << kind << " cell " << cell << " r " << r;
            ASSERT_EQ(d, wd);
          }
        }
      }
    }
  }
}

TEST(GridHash, Errors) {
  const std::vector<double> a{0, 1}, b{0};
  struct Case {
    std::vector<double> x, y;
    Metric m;
    int status;
    std::string en, zh;
  };
  // Row numbers in the messages are 1-based: the NaN at y index 1 reports row 2, and the infinity
  // at x index 2 reports row 3; geographic kinds fail with status 1 rather than 2.
  const Case cases[] = {
      {a, b, Metric::kEuclidean, 2, "Coordinate columns differ in length.", "坐标列的长度不一致。"},
      {a, a, Metric::kGreatCircle, 1, "The grid index needs planar coordinates.", "格网索引需要平面坐标。"},
      {a, a, Metric::kGreatCircleGuarded, 1, "The grid index needs planar coordinates.", "格网索引需要平面坐标。"},
      {{0, 1, 2}, {0, kNaN, 1}, Metric::kEuclidean, 2, "Coordinates contain missing or infinite values (row 2).",
       "坐标含有缺失值或无穷值(第 2 行)。"},
      {{0, 1, kInf}, {0, 0, 1}, Metric::kHypot, 2, "Coordinates contain missing or infinite values (row 3).",
       "坐标含有缺失值或无穷值(第 3 行)。"},
  };
  for (const Case& c : cases) {
    EXPECT_VELMOR_ERROR(GridHash g(c.x, c.y, 1.0, c.m), c.status, c.en, c.zh);
  }
  // A lone NaN point reports row 1, so the check also runs when there is only one point.
  EXPECT_VELMOR_ERROR(GridHash g(std::vector<double>{kNaN}, std::vector<double>{0}, 1.0, Metric::kEuclidean), 2,
                      "Coordinates contain missing or infinite values (row 1).", "坐标含有缺失值或无穷值(第 1 行)。");
}

}  // namespace
}  // namespace velmor::spatial
