/*
 * Tests the k-nearest-neighbour searches: knn, which runs on a Context; knn_reference, an
 * exhaustive search; and knn_exact. It also tests knn2nb and knn2nb_sym, which turn the flat table
 * into neighbour lists. Oracle CSV files produced in R fix the expected 1-based ids, and knn must
 * equal knn_reference bit for bit in both ids and distances at 1 and 8 threads. Further tests
 * cover argument checks, the reference search's limits on k and on tied candidates, coincident
 * points, an unknown metric, cancellation, pooled list building, and the refusal of malformed
 * tables.
 */
#include "spatial/knn.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "core/context.hpp"
#include "core/error.hpp"
#include "support/errors.hpp"
#include "support/oracle_csv.hpp"
#include "support/numbers.hpp"

namespace velmor::spatial {
namespace {

using velmor::testing::column;
using velmor::testing::read_csv;

using velmor::testing::kNaN;

// KnnResult.ids is a row-major n-by-k table, with row i at ids[i*k] through ids[i*k+k-1]; the
// oracle files hold 1-based ids, hence the +1.
TEST(Knn, ReferenceMatchesSpdepKnearneigh) {
  const auto pts = read_csv("spatial/knn_planar_points.csv");
  const auto x = column(pts, 0), y = column(pts, 1);
  for (int k : {1, 4, 9}) {
    const auto want = read_csv("spatial/knn_planar_k" + std::to_string(k) + ".csv", false);
    const KnnResult got = knn_reference(x, y, k, Metric::kEuclidean, false);
    ASSERT_EQ(want.size(), x.size());
    for (std::size_t i = 0; i < x.size(); ++i) {
      for (int p = 0; p < k; ++p) {
        EXPECT_EQ(got.ids[i * k + p] + 1, std::stoi(want[i][p])) << "k " << k << " row " << i;
      }
    }
  }
  const auto ll = read_csv("spatial/points_lonlat.csv");
  // The first 40 points are the random ones the R script searched.
  std::vector<double> lon = column(ll, 0), lat = column(ll, 1);
  lon.resize(40);
  lat.resize(40);
  for (int k : {1, 5}) {
    const auto want = read_csv("spatial/knn_lonlat_k" + std::to_string(k) + ".csv", false);
    const KnnResult got = knn_reference(lon, lat, k, Metric::kGreatCircle, false);
    for (std::size_t i = 0; i < lon.size(); ++i) {
      for (int p = 0; p < k; ++p) EXPECT_EQ(got.ids[i * k + p] + 1, std::stoi(want[i][p]));
    }
  }
}

TEST(Knn, FastEqualsReferenceBitForBitAtOneAndEightThreads) {
  std::mt19937_64 rng(5);
  std::uniform_real_distribution<double> u(-50, 50);
  std::vector<double> x, y;
  for (int i = 0; i < 1200; ++i) {
    // Half on an integer grid for ties and duplicates.
    x.push_back(i % 2 ? u(rng) : std::round(u(rng) / 5));
    y.push_back(i % 2 ? u(rng) : std::round(u(rng) / 5));
  }
  for (int kind = 0; kind <= 5; ++kind) {
    const Metric m = static_cast<Metric>(kind);
    // ref and full are the reference results with the final flag off and on; each is matched
    // against knn called with the same flag.
    const KnnResult ref = knn_reference(x, y, 6, m, false);
    const KnnResult full = knn_reference(x, y, 6, m, true);
    for (int threads : {1, 8}) {
      Context ctx(threads, Mode::normal);
      // ids and dists must be identical, not merely close, at both thread counts.
      const KnnResult fast = knn(ctx, x, y, 6, m, false);
      EXPECT_EQ(fast.ids, ref.ids) << kind;
      EXPECT_EQ(fast.dists, ref.dists) << kind;
      const KnnResult self = knn(ctx, x, y, 6, m, true);
      EXPECT_EQ(self.ids, full.ids) << kind;
      EXPECT_EQ(self.dists, full.dists) << kind;
    }
  }
}

TEST(Knn, WorkedExamples) {
  const std::vector<double> line{0, 1, 2, 3}, zero(4, 0.0);
  Context ctx(2, Mode::normal);
  // Points 0..3 on a line with k=1: the end points take their only adjacent neighbour, while
  // points 1 and 2 each tie between their two sides and take the lower index, 0 and 1.
  const KnnResult a = knn(ctx, line, zero, 1, Metric::kEuclidean, false);
  const KnnResult b = knn_reference(line, zero, 1, Metric::kEuclidean, false);
  EXPECT_EQ(a.ids, (std::vector<int>{1, 0, 1, 2}));
  EXPECT_EQ(b.ids, a.ids);
  // Two points at one location, include_self: the lower index comes first in both rows.
  const std::vector<double> same{5, 5, 9};
  // Points 0 and 1 sit at (5,5) and point 2 at (9,9): rows 0 and 1 are both [0,1] at distance 0,
  // and row 2 gets itself and then 0, which ties with 1 and wins by index.
  const KnnResult c = knn(ctx, same, same, 2, Metric::kEuclidean, true);
  EXPECT_EQ(c.ids, (std::vector<int>{0, 1, 0, 1, 2, 0}));
  EXPECT_EQ(knn_reference(same, same, 2, Metric::kEuclidean, true).ids, c.ids);
}

TEST(Knn, ArgumentErrors) {
  Context ctx(1, Mode::normal);
  const std::vector<double> five{0, 1, 2, 3, 4};
  struct Case {
    std::vector<double> x, y;
    int k;
    bool self;
    std::string en, zh;
  };
  // Without self, k must satisfy 1 <= k < n; with self, k may equal n, as the call below that must
  // not throw shows, but k=6 of 5 still fails.
  const Case cases[] = {
      {five, {0, 1}, 1, false, "Coordinate columns differ in length.", "坐标列的长度不一致。"},
      {five, five, 0, false, "The number of neighbours k must be at least 1.", "邻居数 k 至少为 1。"},
      {five, five, 5, false, "k (5) must be smaller than the number of points (5).", "k(5)必须小于点的个数(5)。"},
      {five, five, 6, true, "k (6) must be smaller than the number of points (5).", "k(6)必须小于点的个数(5)。"},
      {five, {0, 1, kNaN, 3, 4}, 1, false, "Coordinates contain missing or infinite values (row 3).",
       "坐标含有缺失值或无穷值(第 3 行)。"},
  };
  for (const Case& c : cases) {
    // Both searches run the same checks and report status 2 with identical messages.
    EXPECT_VELMOR_ERROR(knn(ctx, c.x, c.y, c.k, Metric::kEuclidean, c.self), 2, c.en, c.zh);
    EXPECT_VELMOR_ERROR(knn_reference(c.x, c.y, c.k, Metric::kEuclidean, c.self), 2, c.en, c.zh);
  }
  EXPECT_NO_THROW(knn(ctx, five, five, 5, Metric::kEuclidean, true));
  // check_knn_args can be called on its own; k=9 of 5 points fails with the same message.
  EXPECT_VELMOR_ERROR(check_knn_args(five, five, 9, false), 2, "k (9) must be smaller than the number of points (5).",
                      "k(9)必须小于点的个数(5)。");
}

TEST(Knn, ReferenceLimitsAndTies) {
  std::mt19937_64 rng(9);
  std::uniform_real_distribution<double> u(0, 1000);
  std::vector<double> x(1000), y(1000);
  for (int i = 0; i < 1000; ++i) {
    x[i] = u(rng);
    y[i] = u(rng);
  }
  // With 1000 points, the reference search refuses k=999 under its own cap.
  EXPECT_VELMOR_ERROR(knn_reference(x, y, 999, Metric::kEuclidean, false), 2,
                      "Too many neighbours requested (k must be below 999).", "请求的邻居数过多(k 必须小于 999)。");
  // k=600 of 1000 passes the cap but fails with the tie-list error.
  EXPECT_VELMOR_ERROR(knn_reference(x, y, 600, Metric::kEuclidean, false), 2,
                      "Too many ties in the k-nearest-neighbour search.", "k 近邻搜索中并列的距离过多。");
  // The first 600 points with k=499 succeed, and every slot holds an id that is not negative.
  const std::vector<double> x600(x.begin(), x.begin() + 600), y600(y.begin(), y.begin() + 600);
  const KnnResult ok = knn_reference(x600, y600, 499, Metric::kEuclidean, false);
  for (int id : ok.ids) ASSERT_GE(id, 0);
  // The full-sort mode has no limit on k.
  EXPECT_NO_THROW(knn_reference(x, y, 1000, Metric::kEuclidean, true));
  // The search that widens spdep's list answers where the list is full, with
  // the fast search's table; where the list has room it is the list's table.
  Context ctx(4, Mode::normal);
  const std::vector<double> x999(x.begin(), x.begin() + 999), y999(y.begin(), y.begin() + 999);
  struct Case {
    const std::vector<double>* x;
    const std::vector<double>* y;
    int k;
  };
  // knn_exact with a context must equal knn exactly, including the two cases of 1000 points that
  // the reference search refused above.
  for (const Case& c : {Case{&x, &y, 999}, Case{&x, &y, 600}, Case{&x999, &y999, 998}, Case{&x600, &y600, 599},
                        Case{&x600, &y600, 499}}) {
    SCOPED_TRACE("k " + std::to_string(c.k) + " of " + std::to_string(c.x->size()));
    const KnnResult fast = knn(ctx, *c.x, *c.y, c.k, Metric::kEuclidean, false);
    const KnnResult exact = knn_exact(*c.x, *c.y, c.k, Metric::kEuclidean, &ctx);
    EXPECT_EQ(exact.ids, fast.ids);
    EXPECT_EQ(exact.dists, fast.dists);
  }
  // Without a context, knn_exact also reproduces the reference answer for k=499 of 600.
  EXPECT_EQ(knn_exact(x600, y600, 499, Metric::kEuclidean).ids, ok.ids);
}

// Coincident points: every candidate ties with the k-th nearest. The exhaustive
// search keeps ties in a list of 998 slots and gives up on the 999th tied
// candidate; the tree search has no such list and answers by index order, and
// so does the exhaustive search that widens the list.
TEST(Knn, CoincidentPointsFillTheTieListOnlyInTheReferenceSearch) {
  struct Case {
    std::size_t n;
    int k;
    Metric metric;
    bool reference_fails;
  };
  const Case cases[] = {
      {999, 1, Metric::kEuclidean, false},
      {999, 8, Metric::kGreatCircle, false},
      {999, 498, Metric::kGreatCircleGuarded, false},
      {1000, 1, Metric::kEuclidean, true},
      {1000, 8, Metric::kGreatCircle, true},
      {1000, 498, Metric::kGreatCircleGuarded, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.n) + " points, k " + std::to_string(c.k));
    // Every point sits at one location, so all distances are zero and every candidate ties.
    const std::vector<double> x(c.n, 152.556372), y(c.n, -11.688603);
    // Row i: the k lowest indices other than i, all at distance 0.
    std::vector<int> want_ids;
    for (std::size_t i = 0; i < c.n; ++i) {
      // Row i skips only j == i; with k=1, for example, row 0 is [1] and every other row is [0].
      for (int j = 0, got = 0; got < c.k; ++j) {
        if (static_cast<std::size_t>(j) == i) continue;
        want_ids.push_back(j);
        ++got;
      }
    }
    const std::vector<double> want_dists(c.n * static_cast<std::size_t>(c.k), 0.0);
    for (int threads : {1, 8}) {
      Context ctx(threads, Mode::normal);
      const KnnResult fast = knn(ctx, x, y, c.k, c.metric, false);
      EXPECT_EQ(fast.ids, want_ids);
      EXPECT_EQ(fast.dists, want_dists);
    }
    // The widened search answers in every case, as the tree search does.
    const KnnResult exact = knn_exact(x, y, c.k, c.metric);
    EXPECT_EQ(exact.ids, want_ids);
    EXPECT_EQ(exact.dists, want_dists);
    // With n=1000 each point has 999 tied candidates, one more than the 998 slots; with n=999
    // there are exactly 998, which fit.
    if (c.reference_fails) {
      EXPECT_VELMOR_ERROR(knn_reference(x, y, c.k, c.metric, false), 2,
                          "Too many ties in the k-nearest-neighbour search.", "k 近邻搜索中并列的距离过多。");
    } else {
      const KnnResult ref = knn_reference(x, y, c.k, c.metric, false);
      EXPECT_EQ(ref.ids, want_ids);
      EXPECT_EQ(ref.dists, want_dists);
    }
  }
}

TEST(Knn, UnknownMetricLeavesEveryPointWithoutNeighbours) {
  const std::vector<double> x{0, 1, 2}, y{0, 0, 0};
  // Value 9 lies outside the kinds 0..5, so every distance is NaN, and point 1 (1-based) is the
  // first reported without enough neighbours.
  const Metric bad = static_cast<Metric>(9);
  const std::string want = "Point 1 has fewer valid neighbours than requested (distances are not finite).";
  const std::string want_zh = "第 1 个点的有效邻居少于所需数量(距离不是有限值)。";
  Context ctx(4, Mode::normal);
  EXPECT_VELMOR_ERROR(knn(ctx, x, y, 1, bad, false), 2, want, want_zh);
  EXPECT_VELMOR_ERROR(knn_reference(x, y, 1, bad, false), 2, want, want_zh);
  EXPECT_VELMOR_ERROR(knn_reference(x, y, 1, bad, true), 2, want, want_zh);
}

TEST(Knn, CancellationStopsTheSearch) {
  std::vector<double> x(5000), y(5000);
  for (int i = 0; i < 5000; ++i) {
    x[i] = i % 71;
    y[i] = i / 71;
  }
  // A callback that always returns true cancels both searches with status 5; ctx2 is passed to the
  // reference search as its optional last argument.
  Context ctx(4, Mode::normal, [](double, const char*) { return true; });
  EXPECT_VELMOR_ERROR(knn(ctx, x, y, 3, Metric::kEuclidean, false), 5, "Cancelled by the user.", "已被用户取消。");
  Context ctx2(1, Mode::normal, [](double, const char*) { return true; });
  EXPECT_VELMOR_ERROR(knn_reference(x, y, 3, Metric::kEuclidean, false, &ctx2), 5, "Cancelled by the user.", "已被用户取消。");
}

TEST(Knn, NeighbourLists) {
  KnnResult t;
  t.n = 3;
  t.k = 1;
  // The table links 0->1, 1->2 and 2->1; the symmetric form adds each reverse link, giving rows
  // {1}, {0,2} and {1} with offsets 0, 1, 3, 4.
  t.ids = {1, 2, 1};
  const Neighbours sym = knn2nb_sym(t);
  EXPECT_EQ(sym.offsets, (std::vector<std::uint64_t>{0, 1, 3, 4}));
  EXPECT_EQ(sym.ids, (std::vector<int>{1, 0, 2, 1}));
  KnnResult t2;
  t2.n = 2;
  t2.k = 3;
  // knn2nb sorts the ids within each row: row 0 {5,1,3} becomes {1,3,5}, and row 1 {2,2,0} keeps
  // its duplicate as {0,2,2}.
  t2.ids = {5, 1, 3, 2, 2, 0};
  const Neighbours nb = knn2nb(t2);
  EXPECT_EQ(nb.offsets, (std::vector<std::uint64_t>{0, 3, 6}));
  EXPECT_EQ(nb.ids, (std::vector<int>{1, 3, 5, 0, 2, 2}));
  // An empty KnnResult gives a single offset of 0 and no ids.
  const Neighbours none = knn2nb_sym(KnnResult{});
  EXPECT_EQ(none.offsets, (std::vector<std::uint64_t>{0}));
  EXPECT_TRUE(none.ids.empty());
}

// The lists sorted on the pool are those of the serial conversion, at every
// thread count and in run mode 1: rows of coincident points (ids in any order
// among tied distances), a table of many chunks, and the empty table.
TEST(Knn, PooledNeighbourListsEqualSerial) {
  std::mt19937_64 rng(7);
  std::uniform_int_distribution<int> cell(0, 39);
  const std::size_t n = 30000;
  std::vector<double> x(n), y(n);
  for (std::size_t i = 0; i < n; ++i) {
    // A 40 x 40 lattice: every site holds about 19 coincident points.
    x[i] = cell(rng);
    y[i] = cell(rng);
  }
  Context build(4, Mode::normal);
  // The serial knn2nb(table) is the baseline; every context must reproduce its offsets and ids
  // exactly.
  const KnnResult table = knn(build, x, y, 7, Metric::kEuclidean, false);
  const Neighbours want = knn2nb(table);
  for (const auto& [threads, mode] : {std::pair{1, Mode::normal}, std::pair{8, Mode::normal}, std::pair{8, Mode::serial}}) {
    SCOPED_TRACE(threads);
    Context ctx(threads, mode);
    const Neighbours got = knn2nb(ctx, table);
    EXPECT_EQ(got.offsets, want.offsets);
    EXPECT_EQ(got.ids, want.ids);
  }
  Context ctx(8, Mode::normal);
  const Neighbours none = knn2nb(ctx, KnnResult{});
  EXPECT_EQ(none.offsets, (std::vector<std::uint64_t>{0}));
  EXPECT_TRUE(none.ids.empty());
  KnnResult shorter;
  shorter.n = 3;
  shorter.k = 2;
  // Only 3 ids for n=3 and k=2, which needs 6, so the table is refused with status 2.
  shorter.ids = {1, 2, 0};
  EXPECT_VELMOR_ERROR(knn2nb(ctx, shorter), 2, "The neighbour table is malformed.", "邻居表格式错误。");
}

// Tables put together by a caller: a row count, k and ids that disagree are
// refused instead of read past the ids.
TEST(Knn, MalformedTablesAreRefused) {
  KnnResult shorter;
  shorter.n = 3;
  shorter.k = 2;
  shorter.ids = {1, 2, 0};
  KnnResult negative;
  // A negative row count.
  negative.n = -1;
  negative.k = 1;
  KnnResult huge;
  // n=2^62 and k=2^30 have a product of 2^92, far past any 64-bit count, and the table holds no
  // ids at all.
  huge.n = std::int64_t{1} << 62;
  huge.k = 1 << 30;
  for (const KnnResult* t : {&shorter, &negative, &huge}) {
    for (int form = 0; form < 2; ++form) {
      SCOPED_TRACE(form);
      // Form 0 runs knn2nb and form 1 runs knn2nb_sym; both must refuse each table with status 2.
      EXPECT_VELMOR_ERROR(if (form == 0) knn2nb(*t); else knn2nb_sym(*t), 2, "The neighbour table is malformed.",
                          "邻居表格式错误。");
    }
  }
}

}  // namespace
}  // namespace velmor::spatial
