// Neighbours in the three distance kinds, the weight sums and Moran's I.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/context.hpp"
#include "dsi_support.hpp"
#include "methods/dsi/neighbours.hpp"
#include "rcompat/rinterface.hpp"

namespace velmor::methods::dsi {
namespace {

using velmor::testing::dsi_points;
using velmor::testing::near_rel;
using velmor::testing::same_bits;
using velmor::testing::status_of;

// Scans the oracle rows for the first whose first field, read as an integer, equals k and whose
// second field equals the requested name, and returns the third field as a double. When nothing
// matches it records a non-fatal failure and returns 0.0, so the calling comparison also fails but
// the remaining checks still run.
double oracle_value(const std::vector<std::vector<std::string>>& rows, int k, const std::string& what) {
  for (const auto& r : rows) {
    if (std::stoi(r.at(0)) == k && r.at(1) == what) return velmor::testing::to_double(r.at(2));
  }
  ADD_FAILURE() << "no oracle value " << what << " at k " << k;
  return 0.0;
}

// Both searches must reproduce the stored spdep neighbour ids for every distance kind at k 1 and
// 8. The two searches must also agree with each other on the distances, and the comparison is
// exact, not within a tolerance.
TEST(DsiNeighbours, IdsEqualSpdepInEveryKindAndBothSearches) {
  const auto d = dsi_points();
  struct Case {
    Distance distance;
    const char* file;
  };
  // Both great-circle kinds are checked against the same lonlat files, so they must pick identical
  // neighbours; only the Albers kind has tables of its own.
  const Case cases[] = {{Distance::kGreatCircle, "lonlat"},
                        {Distance::kGreatCircleSpdep, "lonlat"},
                        {Distance::kAlbers3577, "albers"}};
  Context ctx(4, Mode::normal);
  for (const Case& c : cases) {
    for (int k : {1, 8}) {
      SCOPED_TRACE(std::string(c.file) + " k " + std::to_string(k) + " kind " +
                   std::to_string(static_cast<int>(c.distance)));
      // For example, the Albers kind at k 8 reads dsi/knn_albers_k8.csv.
      const auto want = velmor::testing::int_table("dsi/knn_" + std::string(c.file) + "_k" + std::to_string(k) + ".csv");
      // The last argument picks the search: false is the indexed search, true the exhaustive one.
      const auto tree = knn_neighbors(ctx, d.lon, d.lat, k, c.distance, false);
      const auto exhaustive = knn_neighbors(ctx, d.lon, d.lat, k, c.distance, true);
      // The 300 points of dsi_points; the ids are compared as one flat vector of n·k entries.
      EXPECT_EQ(tree.n, 300);
      EXPECT_EQ(tree.k, k);
      EXPECT_EQ(tree.ids, want);
      EXPECT_EQ(exhaustive.ids, want);
      // Distances have no stored oracle; they are only required to match bit for bit between the
      // two searches.
      EXPECT_EQ(tree.dists, exhaustive.dists);
    }
  }
}

// The one-thread table is the reference; 2 and 8 threads must give the same ids and the same
// distance bits.
TEST(DsiNeighbours, AlbersProjectionGivesTheSameTableAtAnyThreadCount) {
  const auto d = dsi_points();
  Context one(1, Mode::normal);
  const auto want = knn_neighbors(one, d.lon, d.lat, 8, Distance::kAlbers3577, false);
  for (int threads : {2, 8}) {
    Context ctx(threads, Mode::normal);
    const auto got = knn_neighbors(ctx, d.lon, d.lat, 8, Distance::kAlbers3577, false);
    EXPECT_EQ(got.ids, want.ids);
    EXPECT_EQ(got.dists, want.dists);
  }
}

// Each case must fail with the given status and the exact English and Chinese texts, in both the
// indexed and the exhaustive search.
TEST(DsiNeighbours, RefusalsComeBeforeAnyWork) {
  const std::vector<double> lon5{1, 2, 3, 4, 5}, lat5{1, 3, 2, 5, 4};
  // Coordinates for 20000 points; the refusal must come before n·k entries exist.
  const std::vector<double> big(20000, 0.0);
  struct Case {
    const std::vector<double>* lon;
    const std::vector<double>* lat;
    std::int32_t k;
    bool exact;
    int status;
    std::string en, zh;
  };
  // k equal to or above the point count gives status 2. 20000 × 19999 = 399,980,000 entries is
  // above the 268,435,456 limit, so that request gives status 1 even though k is below n. The
  // 20000 points all sit at one place, so any distance work would be useless.
  const Case cases[] = {
      {&lon5, &lat5, 5, false, 2, "k (5) must be smaller than the number of points (5).", "k(5)必须小于点数(5)。"},
      {&lon5, &lat5, 7, true, 2, "k (7) must be smaller than the number of points (5).", "k(7)必须小于点数(5)。"},
      {&big, &big, 19999, false, 1,
       "The neighbour table of 20000 points × 19999 neighbours is too large (limit 268435456 entries); lower 'k' or "
       "'local_n'.",
       "20000 个点 × 19999 个邻居的邻居表过大(上限 268435456 个元素);请减小 'k' 或 'local_n'。"},
      {&big, &big, 19999, true, 1,
       "The neighbour table of 20000 points × 19999 neighbours is too large (limit 268435456 entries); lower 'k' or "
       "'local_n'.",
       "20000 个点 × 19999 个邻居的邻居表过大(上限 268435456 个元素);请减小 'k' 或 'local_n'。"},
  };
  Context ctx(2, Mode::normal);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.en);
    std::string en, zh;
    EXPECT_EQ(status_of([&] { knn_neighbors(ctx, *c.lon, *c.lat, c.k, Distance::kGreatCircleSpdep, c.exact); },
                        &en, &zh),
              c.status);
    EXPECT_EQ(en, c.en);
    EXPECT_EQ(zh, c.zh);
  }
  // k = n - 1 is accepted.
  EXPECT_EQ(knn_neighbors(ctx, lon5, lat5, 4, Distance::kGreatCircle, true).ids.size(), 20u);
}

// Where spdep's list of 998 slots runs out (k of 500 or more, or ties with the
// k-th nearest past its end, or k above 998), the exhaustive search sorts the
// point's candidates and answers the indexed search's table.
TEST(DsiNeighbours, ExhaustiveSearchAnswersTheIndexedTableWhereSpdepsListIsFull) {
  // coincident is how many leading points share one location; the rest are spread out.
  struct Case {
    const char* what;
    std::size_t n, coincident;
    std::int32_t k;
  };
  const Case cases[] = {
      {"k 500 of 600", 600, 0, 500},
      {"k = n - 1", 506, 0, 505},
      {"k above 998", 1001, 0, 999},
      {"1000 tied of 1100", 1100, 1000, 8},
  };
  Context ctx(4, Mode::normal);
  for (const Case& c : cases) {
    std::vector<double> lon, lat;
    for (std::size_t i = 0; i < c.n; ++i) {
      const double t = static_cast<double>(i);
      // The fmod terms scatter the points, and the small term growing with the index keeps any two
      // of them from landing on the same spot.
      lon.push_back(i < c.coincident ? 130.0 : 120.0 + std::fmod(t * 37.0, 101.0) * 0.13 + t * 0.0007);
      lat.push_back(i < c.coincident ? -20.0 : -30.0 + std::fmod(t * 53.0, 97.0) * 0.11 + t * 0.0003);
    }
    for (Distance distance : {Distance::kGreatCircle, Distance::kGreatCircleSpdep, Distance::kAlbers3577}) {
      SCOPED_TRACE(std::string(c.what) + " kind " + std::to_string(static_cast<int>(distance)));
      const auto tree = knn_neighbors(ctx, lon, lat, c.k, distance, false);
      spatial::KnnResult exhaustive;
      std::string en;
      // The exhaustive search must finish without an error in every case; if it fails, the English
      // message is printed.
      ASSERT_EQ(status_of([&] { exhaustive = knn_neighbors(ctx, lon, lat, c.k, distance, true); }, &en), -1) << en;
      // Beyond the list's reach the exhaustive search must match the indexed one exactly, in both
      // ids and distances.
      EXPECT_EQ(exhaustive.ids, tree.ids);
      EXPECT_EQ(exhaustive.dists, tree.dists);
    }
  }
}

// Builds a neighbour table by hand: ids are n rows of k in row order, and every distance is 1.0,
// so the weight sums depend only on who lists whom.
spatial::KnnResult table_of(std::int64_t n, std::int32_t k, std::vector<std::int32_t> ids) {
  spatial::KnnResult t;
  t.n = n;
  t.k = k;
  t.ids = std::move(ids);
  t.dists.assign(t.ids.size(), 1.0);
  return t;
}

// The expected sums are small integers, so they are compared exactly.
TEST(DsiWeights, HandCountedTables) {
  struct Case {
    const char* what;
    spatial::KnnResult table;
    double s1, s2;
  };
  const Case cases[] = {
      // 0<->1 reciprocal (2 + 2), 2->1 and 3->2 one way (1 + 1); column
      // totals 1, 2, 1, 0 give 4 + 9 + 4 + 1.
      {"four rows", table_of(4, 1, {1, 0, 1, 2}), 6.0, 18.0},
      {"one reciprocal pair", table_of(2, 1, {1, 0}), 4.0, 8.0},
      {"empty", table_of(0, 3, {}), 0.0, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A null context is accepted here, so the sums can be formed without a thread pool.
    const MoranWeights w = moran_weights(c.table, nullptr);
    EXPECT_EQ(w.s1, c.s1);
    EXPECT_EQ(w.s2, c.s2);
  }
}

TEST(DsiWeights, MalformedTablesAreRefused) {
  // Three rows of one neighbour would need three ids, not two; an id of 2 is out of range when
  // there are two points; and a variable of length 3 does not fit a two-point table. Each is
  // refused with status 2.
  EXPECT_EQ(status_of([] { moran_weights(table_of(3, 1, {1, 0}), nullptr); }), 2);
  EXPECT_EQ(status_of([] { moran_weights(table_of(2, 1, {1, 2}), nullptr); }), 2);
  EXPECT_EQ(status_of([] { moran_serial(std::vector<double>{1, 2, 3}, table_of(2, 1, {1, 0}), nullptr); }), 2);
}

TEST(DsiMoran, EqualsSpdepMoranTest) {
  const auto d = dsi_points();
  const auto rows = velmor::testing::read_csv("dsi/moran.csv");
  Context ctx(2, Mode::normal);
  for (int k : {4, 8}) {
    // The spdep great-circle kind and the exhaustive search give the tables the oracle was built
    // from.
    const auto table = knn_neighbors(ctx, d.lon, d.lat, k, Distance::kGreatCircleSpdep, true);
    const MoranWeights w = moran_weights(table, &ctx);
    EXPECT_TRUE(near_rel(w.s1, oracle_value(rows, k, "S1"), 1e-12));
    EXPECT_TRUE(near_rel(w.s2, oracle_value(rows, k, "S2"), 1e-12));
    const std::pair<const char*, const std::vector<double>*> vars[] = {{"y", &d.y}, {"r1", &d.r1}, {"r2", &d.r2}};
    for (const auto& [name, x] : vars) {
      SCOPED_TRACE(std::string(name) + " k " + std::to_string(k));
      // moran_serial returns the pair (I, p).
      const auto [I, p] = moran_serial(*x, table, &ctx);
      EXPECT_TRUE(near_rel(I, oracle_value(rows, k, std::string("I_") + name), 1e-10));
      EXPECT_TRUE(near_rel(p, oracle_value(rows, k, std::string("p_") + name), 1e-10));
    }
  }
}

// moran_serial with no context is the reference. moran_fast, given weights formed on a context
// with the same thread count, must give identical bits at 1, 2 and 8 threads.
TEST(DsiMoran, FastEqualsSerialBitForBitAtAnyThreadCount) {
  const auto d = dsi_points();
  Context one(1, Mode::normal);
  for (int k : {4, 8}) {
    const auto table = knn_neighbors(one, d.lon, d.lat, k, Distance::kGreatCircle, false);
    for (const auto* x : {&d.y, &d.r1, &d.r2}) {
      const auto want = moran_serial(*x, table, nullptr);
      for (int threads : {1, 2, 8}) {
        Context ctx(threads, Mode::normal);
        const auto got = moran_fast(ctx, *x, table, moran_weights(table, &ctx));
        EXPECT_TRUE(same_bits(got.first, want.first));
        EXPECT_TRUE(same_bits(got.second, want.second));
      }
    }
  }
}

TEST(DsiMoran, NearConstantVariablesGiveNa) {
  const auto d = dsi_points();
  Context ctx(2, Mode::normal);
  const std::vector<double> lon(d.lon.begin(), d.lon.begin() + 30), lat(d.lat.begin(), d.lat.begin() + 30);
  const auto table = knn_neighbors(ctx, lon, lat, 4, Distance::kGreatCircle, true);
  const MoranWeights w = moran_weights(table, nullptr);
  struct Case {
    double last;  // the 30th value; the other 29 are 1
    bool na;
  };
  // The mean moves by a 30th of the step: 1e-8 leaves every deviation below
  // 2^-26, 2e-8 puts the last one above it.
  const Case cases[] = {{1.0, true}, {1.0 + 1e-8, true}, {1.0 + 2e-8, false}, {1.0 - 2e-8, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.last);
    std::vector<double> x(30, 1.0);
    x[29] = c.last;
    for (const auto& r : {moran_serial(x, table, nullptr), moran_fast(ctx, x, table, w)}) {
      EXPECT_EQ(R_IsNA(r.first), c.na);
      EXPECT_EQ(R_IsNA(r.second), c.na);
      if (!c.na) {
        EXPECT_TRUE(std::isfinite(r.first));
        EXPECT_TRUE(std::isfinite(r.second));
      }
    }
  }
  // A NaN is never close to the mean: NaN, not NA.
  std::vector<double> x(30, 1.0);
  // A single NaN in one value spreads through the mean and the deviations.
  x[3] = std::numeric_limits<double>::quiet_NaN();
  const auto r = moran_serial(x, table, nullptr);
  EXPECT_TRUE(std::isnan(r.first));
  // The result is an ordinary NaN, not R's NA bit pattern.
  EXPECT_FALSE(R_IsNA(r.first));
}

// The table is built with an ordinary context, so the cancelling contexts can stop only the weight
// sums (normal mode) and the serial Moran routine (serial mode). Both stops must give status 5.
TEST(DsiMoran, CancellationInTheWeightSums) {
  const auto d = dsi_points();
  Context plain(2, Mode::normal);
  const auto table = knn_neighbors(plain, d.lon, d.lat, 4, Distance::kGreatCircle, false);
  auto ctx = velmor::testing::cancelling_context(Mode::normal);
  EXPECT_EQ(status_of([&] { moran_weights(table, ctx.get()); }), 5);
  auto serial = velmor::testing::cancelling_context(Mode::serial);
  EXPECT_EQ(status_of([&] { moran_serial(d.y, table, serial.get()); }), 5);
}

}  // namespace
}  // namespace velmor::methods::dsi

namespace velmor::methods::dsi {
namespace {

// The run searches once for the widest table it needs and takes the others'
// rows from it; that holds only if a row of the fast search is the nearest
// first, ties by lower index, whatever k. Points on a grid (many equal
// distances), coincident points and a far outlier.
TEST(DsiNeighbours, FirstNeighboursOfAWideSearchEqualTheNarrowSearch) {
  // A 60 × 50 grid with 0.05° spacing, 3000 points, where many points are at exactly the same
  // distance from one another.
  std::vector<double> lon, lat;
  for (int i = 0; i < 60; ++i) {
    for (int j = 0; j < 50; ++j) {
      lon.push_back(140.0 + 0.05 * i);
      lat.push_back(-30.0 + 0.05 * j);
    }
  }
  // Forty copies of every 71st grid point, indices 0 to 2769, each one coinciding with its
  // original.
  for (int c = 0; c < 40; ++c) {
    lon.push_back(lon[static_cast<std::size_t>(c * 71)]);
    lat.push_back(lat[static_cast<std::size_t>(c * 71)]);
  }
  // One point far from all the others, at 179° E, 80° N, giving 3041 points in all.
  lon.push_back(179.0);
  lat.push_back(80.0);
  for (const Distance kind : {Distance::kGreatCircle, Distance::kAlbers3577, Distance::kGreatCircleSpdep}) {
    for (const int threads : {1, 8}) {
      Context ctx(threads, Mode::normal);
      // The 49-neighbour table is the wide search whose leading columns are cut down below. A
      // seventh argument is passed here, false for both the wide and the narrow search.
      const spatial::KnnResult wide = knn_neighbors(ctx, lon, lat, 49, kind, false, false);
      for (const std::int32_t k : {1, 4, 8, 25, 49}) {
        SCOPED_TRACE(std::to_string(static_cast<int>(kind)) + " threads " + std::to_string(threads) + " k " +
                     std::to_string(k));
        const spatial::KnnResult narrow = knn_neighbors(ctx, lon, lat, k, kind, false, false);
        // first_neighbours takes the first k entries of each wide row. These must equal a fresh k
        // search in every row, including tied and coincident ones.
        const spatial::KnnResult first = first_neighbours(ctx, wide, k);
        EXPECT_EQ(first.n, narrow.n);
        EXPECT_EQ(first.k, narrow.k);
        // Only the ids are compared.
        EXPECT_EQ(first.ids, narrow.ids);
      }
    }
  }
}

}  // namespace
}  // namespace velmor::methods::dsi
