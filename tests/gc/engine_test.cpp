// The local geocomplexity: neighbourhoods, both variants on both paths
// against R, thread and path independence, scaling, and cancellation.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "gc_support.hpp"
#include "methods/gc/engine.hpp"
#include "support/errors.hpp"
#include "support/numbers.hpp"

namespace {

using namespace velmor;
using namespace velmor::testing;

using velmor::testing::kNaN;
// Only the comparisons with R's columns use this tolerance; comparisons between this code's own
// search paths, thread counts and run modes demand equal bits instead.
constexpr double kEngineTol = 1e-12;  // relative; R sums some of these in long double

TEST(GcComplexity, TwoLocationsWithOneNeighbourEach) {
  // Each is the other's only neighbour and no intersection is possible, so
  // raw = -z0 z1 with z = -+1/sqrt(2): 1/2 up to the rounding of the z's.
  Context ctx(1, Mode::normal);
  // With the package standardising, x = {3, 7} has mean 5 and sample sd sqrt(8), so z = -2/sqrt(8)
  // and +2/sqrt(8), that is -+1/sqrt(2); the coordinates only have to make each point the other's
  // nearest.
  const std::vector<double> lon = {10.0, 11.0}, lat = {50.0, 50.5}, x = {3.0, 7.0};
  for (const bool exact : {false, true}) {
    const methods::gc::Neighbourhood hood = methods::gc::build_neighbourhood(ctx, lon, lat, 1, false, exact);
    EXPECT_EQ(hood.knn.ids, (std::vector<std::int32_t>{1, 0}));
    const std::vector<double> z = methods::gc::standardise(x, false);
    const std::vector<double> raw = methods::gc::local_moran(ctx, z, hood, exact);
    ASSERT_EQ(raw.size(), 2u);
    EXPECT_NEAR(raw[0], 0.5, 1e-15);
    // The pair is symmetric, so the two raw values must match bit for bit, not just within the
    // tolerance above.
    EXPECT_EQ(raw[0], raw[1]);
    // The package scaling of two equal values divides 0 by 0, so both results are NaN; the "equal"
    // case of GcScale checks the same rule directly.
    const std::vector<double> g = methods::gc::scale_to_unit(raw, false);
    EXPECT_TRUE(std::isnan(g[0]) && std::isnan(g[1]));
  }
}

TEST(GcComplexity, NoCommonNeighboursLeavesTheMoranTerm) {
  // Rows chosen so that location 0 shares no neighbour with either of its
  // neighbours: raw_0 = -z0 (z1 + z2) / 2 = -0.5 * (2 + 3) / 2 exactly.
  spatial::KnnResult t;
  t.n = 6;
  t.k = 2;
  // Row-major with two ids per row: 0 -> {1, 2}, 1 -> {3, 4}, 2 -> {4, 5}; row 0's list is
  // disjoint from both of its neighbours' lists.
  t.ids = {1, 2, 3, 4, 4, 5, 0, 1, 0, 5, 2, 3};
  t.dists.assign(12, 0.0);
  // z0 = 0.5, z1 = 2 and z2 = 3 give -0.5 * (2 + 3) / 2 = -1.25; the other three values never
  // enter raw_0.
  const std::vector<double> z = {0.5, 2.0, 3.0, -1.0, 0.25, -4.0};
  for (const bool calculator : {false, true}) {
    for (const bool exact : {false, true}) {
      Context ctx(2, Mode::normal);
      const std::vector<double> raw = methods::gc::local_moran(ctx, z, hood_of(t, calculator), exact);
      // Every term is a short binary fraction, so -1.25 comes out without rounding on each variant
      // and path, and exact equality is asked for.
      EXPECT_EQ(raw[0], -1.25) << calculator << exact;
    }
  }
}

// Loads the shared fixtures: the 200 points, spdep's k = 6 table as 0-based ids, and the R output
// rows that serve as expected columns.
struct Oracle {
  GcPoints points = gc_points();
  spatial::KnnResult knn = gc_knn();
  std::vector<std::vector<std::string>> rows = read_csv("gc/complexity.csv");
};

TEST(GcComplexity, BothVariantsOnBothPathsMatchR) {
  const Oracle o;
  ASSERT_EQ(o.rows.size(), 200u);
  struct Case {
    const char* name;
    bool calculator;
    const std::vector<double>* x;
    int raw_col, gc_col;  // gc_col -1: not written by R
  };
  // Columns of complexity.csv: 0 and 1 hold raw and scaled package values on v, 2 the package raw
  // values on w, 3 and 4 the calculator raw and scaled values on w.
  const Case cases[] = {
      {"package, v with NA", false, &o.points.v, 0, 1},
      {"package, w", false, &o.points.w, 2, -1},
      {"calculator, w", true, &o.points.w, 3, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const methods::gc::Neighbourhood hood = hood_of(o.knn, c.calculator);
    const std::vector<double> z = methods::gc::standardise(*c.x, c.calculator);
    const std::vector<double> want = column(o.rows, static_cast<std::size_t>(c.raw_col));
    for (const bool exact : {true, false}) {
      Context ctx(2, Mode::normal);
      const std::vector<double> raw = methods::gc::local_moran(ctx, z, hood, exact);
      int nan_count = 0;
      for (std::size_t i = 0; i < raw.size(); ++i) {
        EXPECT_TRUE(near_or_both_nan(raw[i], want[i], kEngineTol)) << i << ": " << raw[i] << " vs " << want[i];
        nan_count += std::isnan(raw[i]);
      }
      if (!c.calculator && c.x == &o.points.v) {
        EXPECT_GT(nan_count, 5);  // NA spreads to the NA's neighbours
      }
      // Scaled values are checked only where R wrote them; the package run on w has no such
      // column.
      if (c.gc_col >= 0) {
        const std::vector<double> g = methods::gc::scale_to_unit(raw, c.calculator);
        const std::vector<double> want_g = column(o.rows, static_cast<std::size_t>(c.gc_col));
        for (std::size_t i = 0; i < g.size(); ++i) EXPECT_TRUE(near_or_both_nan(g[i], want_g[i], kEngineTol)) << i;
      }
    }
  }
}

TEST(GcComplexityParallel, ExactAndIndexedPathsAndThreadCountsGiveEqualBits) {
  const Oracle o;
  for (const bool calculator : {false, true}) {
    const methods::gc::Neighbourhood hood = hood_of(o.knn, calculator);
    const std::vector<double> z = methods::gc::standardise(calculator ? o.points.w : o.points.v, calculator);
    // The exact path on a one-thread serial context is the reference every other run below is
    // compared with.
    Context serial(1, Mode::serial);
    const std::vector<double> exact = methods::gc::local_moran(serial, z, hood, true);
    // The indexed path must give identical bits for 1, 2 and 8 threads, so its result must not
    // depend on how the work is split.
    for (const int threads : {1, 2, 8}) {
      Context ctx(threads, Mode::normal);
      EXPECT_TRUE(same_bits(methods::gc::local_moran(ctx, z, hood, false), exact)) << calculator << " " << threads;
    }
  }
}

TEST(GcComplexityParallel, NeighbourSearchAndStatisticOnManyChunks) {
  // 5000 points span three chunks of the indexed loop.
  std::vector<double> lon, lat, x;
  for (int i = 0; i < 5000; ++i) {
    // Since 97 and 89 are coprime, (i % 97, i % 89) does not repeat below i = 8633, so all 5000
    // points are distinct; the 1e-4 * i drift keeps the longitude spacing irregular.
    lon.push_back(100.0 + 0.01 * (i % 97) + 1e-4 * i);
    lat.push_back(20.0 + 0.013 * (i % 89));
    x.push_back(std::sin(0.1 * i) + 0.001 * i);
  }
  for (const bool calculator : {false, true}) {
    Context one(1, Mode::normal);
    // The one-thread neighbourhood and its indexed raw values are the references for the larger
    // thread counts.
    const methods::gc::Neighbourhood hood = methods::gc::build_neighbourhood(one, lon, lat, 6, calculator, false);
    const std::vector<double> z = methods::gc::standardise(x, calculator);
    const std::vector<double> base = methods::gc::local_moran(one, z, hood, false);
    EXPECT_TRUE(same_bits(methods::gc::local_moran(one, z, hood, true), base));
    for (const int threads : {2, 8}) {
      Context ctx(threads, Mode::normal);
      // The neighbour search is repeated on each thread count; both its ids and the statistic
      // computed on them must match the one-thread run.
      const methods::gc::Neighbourhood h = methods::gc::build_neighbourhood(ctx, lon, lat, 6, calculator, false);
      EXPECT_EQ(h.knn.ids, hood.knn.ids);
      EXPECT_TRUE(same_bits(methods::gc::local_moran(ctx, z, h, false), base)) << calculator << " " << threads;
    }
  }
}

TEST(GcComplexityParallel, NeighbourhoodOfALargeLayerDoesNotDependOnThreads) {
  // 40000 points, enough for the index to build on the pool: a lattice with
  // every site held three times (coincident points, tied distances).
  std::vector<double> lon, lat;
  for (int i = 0; i < 40000; ++i) {
    // c = i / 3 puts three consecutive points on each site, 120 sites to a lattice row, so 40000
    // points fill 13334 sites, the last holding one point.
    const int c = i / 3;
    lon.push_back(110.0 + 0.002 * (c % 120));
    lat.push_back(30.0 + 0.002 * (c / 120));
  }
  Context one(1, Mode::normal);
  const methods::gc::Neighbourhood base = methods::gc::build_neighbourhood(one, lon, lat, 8, false, false);
  for (const auto& [threads, mode] : {std::pair{8, Mode::normal}, std::pair{8, Mode::serial}}) {
    Context ctx(threads, mode);
    const methods::gc::Neighbourhood h = methods::gc::build_neighbourhood(ctx, lon, lat, 8, false, false);
    EXPECT_EQ(h.knn.ids, base.knn.ids) << threads;
    // Distances are compared bit for bit too, and the derived neighbour lists must match, so the
    // order of tied neighbours must not depend on threads.
    EXPECT_TRUE(same_bits(h.knn.dists, base.knn.dists)) << threads;
    EXPECT_EQ(h.neighbours.offsets, base.neighbours.offsets) << threads;
    EXPECT_EQ(h.neighbours.ids, base.neighbours.ids) << threads;
  }
}

TEST(GcComplexity, ExactAndIndexedSearchesGiveOneTableBeyondTheTieList) {
  // k = 999 on 1000 points, and 1000 points on two places with k = 600 (999
  // candidates tied within the k nearest): both are past spdep's tie list,
  // which the run mode 1 search used to refuse.
  std::vector<double> lon, lat, tied_lon, tied_lat;
  for (int i = 0; i < 1000; ++i) {
    lon.push_back(100.0 + 0.01 * (i % 40));
    lat.push_back(20.0 + 0.01 * (i / 40));
    // Alternating between two longitudes puts 500 coincident points at each of two places.
    tied_lon.push_back(100.0 + 0.01 * (i % 2));
    tied_lat.push_back(20.0);
  }
  struct Case {
    const std::vector<double>& x;
    const std::vector<double>& y;
    int k;
  };
  for (const Case& c : {Case{lon, lat, 999}, Case{tied_lon, tied_lat, 600}}) {
    SCOPED_TRACE(c.k);
    Context ctx(2, Mode::normal);
    const methods::gc::Neighbourhood exact = methods::gc::build_neighbourhood(ctx, c.x, c.y, c.k, false, true);
    const methods::gc::Neighbourhood indexed = methods::gc::build_neighbourhood(ctx, c.x, c.y, c.k, false, false);
    EXPECT_EQ(exact.knn.k, c.k);
    EXPECT_EQ(exact.knn.ids, indexed.knn.ids);
    EXPECT_EQ(exact.neighbours.offsets, indexed.neighbours.offsets);
    EXPECT_EQ(exact.neighbours.ids, indexed.neighbours.ids);
  }
}

TEST(GcComplexity, NeighbourSearchErrorsPassThrough) {
  Context ctx(1, Mode::normal);
  // The NaN is at index 1, which the message reports as row 2, counting from one.
  const std::vector<double> lon = {1.0, kNaN, 3.0}, lat = {1.0, 2.0, 3.0};
  for (const bool exact : {false, true}) {
    EXPECT_EQ(failure_of([&] { methods::gc::build_neighbourhood(ctx, lon, lat, 1, true, exact); }).en,
              "Coordinates contain missing or infinite values (row 2).");
  }
}

TEST(GcComplexity, MismatchedLengthsFailOnBothPaths) {
  const Oracle o;
  // Ten values against the 200-location fixture table: a length mismatch on every variant and
  // path.
  const std::vector<double> z(10, 1.0);
  for (const bool calculator : {false, true}) {
    for (const bool exact : {false, true}) {
      Context ctx(1, Mode::normal);
      const std::string en = failure_of([&] { methods::gc::local_moran(ctx, z, hood_of(o.knn, calculator), exact); }).en;
      // Either wording is accepted; the test does not tie a wording to a variant or a path.
      EXPECT_TRUE(en == "The variable and the neighbours differ in length." ||
                  en == "The variable and the weights differ in length.")
          << en;
    }
  }
}

TEST(GcScale, ToUnitByVariant) {
  const double nz = -0.0;
  struct Case {
    const char* name;
    std::vector<double> in;
    bool calculator;
    std::vector<double> want;  // compared bit for bit (NaN: any NaN)
  };
  // The package maps [min, max] onto [0, 1] and skips NaNs, e.g. {2, 4, 3} -> (3 - 2) / (4 - 2) =
  // 0.5; the calculator agrees on a plain spread but returns its input unchanged when the range is
  // zero or a value is NaN.
  const std::vector<Case> cases = {
      {"spread", {2.0, 4.0, 3.0}, false, {0.0, 1.0, 0.5}},
      {"spread calculator", {2.0, 4.0, 3.0}, true, {0.0, 1.0, 0.5}},
      {"equal", {5.0, 5.0}, false, {kNaN, kNaN}},
      {"equal calculator", {5.0, 5.0}, true, {5.0, 5.0}},
      {"a NaN", {1.0, kNaN, 3.0}, false, {0.0, kNaN, 1.0}},
      {"a NaN calculator", {1.0, kNaN, 3.0}, true, {1.0, kNaN, 3.0}},
      // -0 - +0 is -0: the + 0.0 makes it +0; calculator leaves it alone.
      {"-0", {0.0, nz, 1.0}, false, {0.0, 0.0, 1.0}},
      {"-0 calculator", {0.0, nz, 1.0}, true, {0.0, nz, 1.0}},
      {"all NaN", {kNaN, kNaN}, false, {kNaN, kNaN}},
  };
  for (const Case& c : cases) {
    const std::vector<double> got = methods::gc::scale_to_unit(c.in, c.calculator);
    ASSERT_EQ(got.size(), c.want.size()) << c.name;
    for (std::size_t i = 0; i < got.size(); ++i) {
      if (std::isnan(c.want[i])) {
        EXPECT_TRUE(std::isnan(got[i])) << c.name << " " << i;
      } else {
        EXPECT_EQ(got[i], c.want[i]) << c.name << " " << i;
        // EXPECT_EQ counts -0 and +0 as equal, so the sign bit is checked on its own.
        EXPECT_EQ(std::signbit(got[i]), std::signbit(c.want[i])) << c.name << " " << i;
      }
    }
  }
}

TEST(GcStandardise, MissingValuesByVariant) {
  const std::vector<double> x = {1.0, kNaN, 3.0};
  // The package variant standardises around the missing value and leaves it NaN in place.
  const std::vector<double> pkg = methods::gc::standardise(x, false);
  // mean 2, sd sqrt(2): z = -+1/sqrt(2).
  EXPECT_DOUBLE_EQ(pkg[0], -1.0 / std::sqrt(2.0));
  EXPECT_TRUE(std::isnan(pkg[1]));
  EXPECT_DOUBLE_EQ(pkg[2], 1.0 / std::sqrt(2.0));
  // In the calculator variant one missing value turns every z into NaN.
  for (double v : methods::gc::standardise(x, true)) EXPECT_TRUE(std::isnan(v));
}

TEST(GcComplexity, CancelAtTheNthPollEndsEitherPath) {
  // 600 locations: the exact path polls at 0, 256 and 512; the indexed path
  // at the start of its one chunk and at 255 and 511. A host that cancels on
  // its third record ends both; one that waits for a fourth ends neither.
  const Oracle o;
  std::vector<double> lon, lat, x;
  for (int i = 0; i < 600; ++i) {
    lon.push_back(100.0 + 0.01 * (i % 25));
    lat.push_back(20.0 + 0.01 * (i / 25));
    x.push_back(std::cos(0.3 * i));
  }
  // The neighbourhood is built on a plain context so that only local_moran's polls reach the
  // cancelling host.
  Context plain(1, Mode::normal);
  for (const bool calculator : {false, true}) {
    const methods::gc::Neighbourhood hood = methods::gc::build_neighbourhood(plain, lon, lat, 4, calculator, false);
    const std::vector<double> z = methods::gc::standardise(x, calculator);
    for (const bool exact : {false, true}) {
      CancelAt third(3);
      SCOPED_TRACE(std::to_string(calculator) + std::to_string(exact));
      EXPECT_VELMOR_ERROR(methods::gc::local_moran(third.ctx(), z, hood, exact), 5, "Cancelled by the user.", "已被用户取消。");
      CancelAt fourth(4);
      EXPECT_NO_THROW(methods::gc::local_moran(fourth.ctx(), z, hood, exact));
      // Exactly three records on each path: one per poll, none of which cancelled.
      EXPECT_EQ(fourth.records(), 3) << calculator << exact;
    }
  }
}

TEST(GcRequireNumeric, ColumnTypes) {
  const double d[] = {1.5, velmor_na_real()};
  const std::int32_t ints[] = {4, na_integer};
  const char* texts[] = {"a", "b"};
  // The three columns hold doubles, 32-bit integers and text, going by which data pointer each one
  // sets.
  velmor_column cols[3] = {};
  cols[0] = {"d", 0, 2, d, nullptr, nullptr, nullptr, 0};
  cols[1] = {"i", 1, 2, nullptr, ints, nullptr, nullptr, 0};
  cols[2] = {"s", 4, 2, nullptr, nullptr, texts, nullptr, 0};
  const velmor_table table{"layer", cols, 3, 2};
  const TableView view(&table);
  const std::vector<double> dv = methods::gc::require_numeric(view, "d");
  EXPECT_EQ(dv[0], 1.5);
  EXPECT_TRUE(velmor_is_na_real(dv[1]));
  const std::vector<double> iv = methods::gc::require_numeric(view, "i");
  EXPECT_EQ(iv[0], 4.0);
  // The integer NA comes back as the NA real, not as a number.
  EXPECT_TRUE(velmor_is_na_real(iv[1]));
  EXPECT_VELMOR_ERROR(methods::gc::require_numeric(view, "s"), 2, "Field 's' is not numeric.", "字段“s”不是数值型。");
  // An unknown field is reported together with the table's name.
  EXPECT_EQ(failure_of([&] { methods::gc::require_numeric(view, "zz"); }).en, "Field 'zz' not found in 'layer'.");
}

}  // namespace
