/*
 * Tests the automatic variogram code: sample variogram binning, great-circle distance, the automap
 * exponential fit, its failure and warning texts in English and Chinese, six-digit number
 * formatting, and a blocked Cholesky factor. Point sets and gstat results come from CSV fixtures
 * keyed by the name in column 0 and are checked with relative tolerances. The serial path, the
 * indexed path at 1, 2 and 8 threads with several pair budgets, and a local reference binning must
 * agree bit for bit. Each test builds its own Context from a thread count, a mode and an optional
 * progress callback; a callback that returns true ends the run with Cancelled.
 */
#include "methods/lisp/variogram_auto.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <sstream>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "core/context.hpp"
#include "core/error.hpp"
#include "support/clocks.hpp"
#include "support/errors.hpp"
#include "support/oracle_csv.hpp"
#include "support/result_bits.hpp"

namespace velmor::methods::lisp {
namespace {

using velmor::testing::read_csv;
using velmor::testing::expect_error;
using velmor::testing::frozen_clock;
using velmor::testing::same_bits;
using velmor::testing::to_double;

// One named point set; x, y and z are index-aligned, so index i in each vector is the same point.
struct Points {
  std::vector<double> x, y, z;
};

// Groups the rows of the points CSV by their name in column 0, taking x, y and z from columns 2 to
// 4 and skipping column 1. The first row of a name creates its set through operator[], and later
// rows append in file order.
std::map<std::string, Points> load_points() {
  std::map<std::string, Points> m;
  for (const auto& r : read_csv("lisp/variogram_auto_points.csv")) {
    Points& p = m[r.at(0)];
    p.x.push_back(to_double(r.at(2)));
    p.y.push_back(to_double(r.at(3)));
    p.z.push_back(to_double(r.at(4)));
  }
  return m;
}

// One gstat sample variogram per key: pair count, mean distance and semivariance for each
// non-empty bin.
struct Expected {
  std::vector<double> np, dist, gamma;
};

// Same row layout as load_points. A key with the suffix "#b" holds that record's bin boundaries in
// its dist column, which is how the gstat test reads them.
std::map<std::string, Expected> load_sample() {
  std::map<std::string, Expected> m;
  for (const auto& r : read_csv("lisp/variogram_auto_sample.csv")) {
    Expected& e = m[r.at(0)];
    e.np.push_back(to_double(r.at(2)));
    e.dist.push_back(to_double(r.at(3)));
    e.gamma.push_back(to_double(r.at(4)));
  }
  return m;
}


// Relative check: the difference may be at most tol × |want|, e.g. want 2.0 with tol 1e-12 allows
// 2e-12. With want 0 that bound is zero anyway, so exact equality is asked for directly.
void expect_rel(double got, double want, double tol, const std::string& what) {
  if (want == 0.0) {
    EXPECT_EQ(got, 0.0) << what;
    return;
  }
  EXPECT_LE(std::fabs(got - want), tol * std::fabs(want)) << what << ": " << got << " vs " << want;
}

// English frame that every automap failure carries. The reason must bring its own final period,
// since only a space follows it.
std::string wrapped(const std::string& reason) {
  return "The automatic variogram fit (automap, exponential model) failed: " + reason +
         " The response may carry no spatial structure.";
}

// Chinese frame; the reason runs straight into the closing sentence with no separator.
std::string wrapped_zh(const std::string& reason) {
  return "自动变异函数拟合(automap,指数模型)失败:" + reason + "因变量可能没有空间结构。";
}

// ----------------------------------------------------------- sample variogram

TEST(SampleVariogram, EqualsGstatOnPlanarAndGreatCirclePoints) {
  // Each key names an expected record and the point set it was made from. "coincident_onbounds"
  // reuses the coincident points with other boundaries.
  const auto points = load_points();
  const auto expected = load_sample();
  // Relative 1e-12: gstat sums in another order of rounding (x86 R, long
  // double residuals); pair counts are exact.
  const std::pair<const char*, const char*> keys[] = {{"smooth_planar", "smooth"},
                                                      {"coincident_planar", "coincident"},
                                                      {"coincident_onbounds", "coincident"},
                                                      {"few_planar", "few"},
                                                      {"lonlat_gc", "lonlat"}};
  for (const auto& [key, set] : keys) {
    const Points& p = points.at(set);
    const Expected& want = expected.at(key);
    const std::vector<double> bounds = expected.at(std::string(key) + "#b").dist;
    // Only the lon/lat record uses great-circle distances.
    const bool planar = std::string(key) != "lonlat_gc";
    // serial = true with Mode::serial tests the serial path; false with Mode::normal and four
    // threads tests the indexed path. Both must meet the same gstat numbers.
    for (const bool serial : {true, false}) {
      Context ctx(4, serial ? Mode::serial : Mode::normal);
      const SampleVariogram v = sample_variogram(ctx, p.x, p.y, p.z, bounds, serial, planar);
      const std::string what = std::string(key) + (serial ? " serial" : " indexed");
      // ASSERT stops the test here, so the loop below never indexes past a shorter expected
      // record.
      ASSERT_EQ(v.np, want.np) << what;
      for (std::size_t k = 0; k < v.np.size(); ++k) {
        expect_rel(v.dist[k], want.dist[k], 1e-12, what + " dist " + std::to_string(k));
        expect_rel(v.gamma[k], want.gamma[k], 1e-12, what + " gamma " + std::to_string(k));
      }
    }
  }
}

TEST(SampleVariogram, CoincidentPointsCountInTheFirstBin) {
  // The fixture repeats five points: five pairs at distance 0, in both gstat and here.
  const auto expected = load_sample();
  const Expected& on = expected.at("coincident_onbounds");
  const Points p = load_points().at("coincident");
  Context ctx(1, Mode::serial);
  // With the one boundary 0.5 only pairs up to 0.5 apart count. The test expects exactly the five
  // zero-distance pairs there, so their mean distance is 0.
  const SampleVariogram v = sample_variogram(ctx, p.x, p.y, p.z, {0.5}, true, true);
  ASSERT_EQ(v.np.size(), 1u);
  EXPECT_EQ(v.np[0], 5.0);
  EXPECT_EQ(v.dist[0], 0.0);
  // The gstat record with its own boundaries must also hold at least these five pairs in its first
  // bin.
  EXPECT_GE(on.np[0], 5.0);
}

TEST(SampleVariogram, BoundaryPairsFallInTheLowerBinAndTheCutoffCounts) {
  // Points at 0, 1, 3 on a line: distances 1, 2, 3. Boundaries 1, 2, 3.
  const std::vector<double> x{0, 1, 3}, y{0, 0, 0}, z{0, 1, 4};
  Context ctx(1, Mode::serial);
  for (const bool serial : {true, false}) {
    // Distances equal to a boundary go to that boundary's bin, and the pair at exactly the cutoff
    // 3 is kept.
    const SampleVariogram v = sample_variogram(ctx, x, y, z, {1, 2, 3}, serial, true);
    EXPECT_EQ(v.np, (std::vector<double>{1, 1, 1}));
    EXPECT_EQ(v.dist, (std::vector<double>{1, 2, 3}));
    // (1-0)²/2, (4-1)²/2, (4-0)²/2
    EXPECT_EQ(v.gamma, (std::vector<double>{0.5, 4.5, 8.0}));
    // One boundary: a single bin of all pairs up to it; an empty bin is left out.
    const SampleVariogram one = sample_variogram(ctx, x, y, z, {2.5}, serial, true);
    EXPECT_EQ(one.np, (std::vector<double>{2}));
    // Distance 1 lands in the bin up to 1 and distance 2 in the bin up to 2. The bins up to 0.5
    // and 1.5 stay empty and are dropped, and distance 3 is beyond the cutoff, giving {1, 1}.
    const SampleVariogram gap = sample_variogram(ctx, x, y, z, {0.5, 1, 1.5, 2}, serial, true);
    EXPECT_EQ(gap.np, (std::vector<double>{1, 1}));
    // Every distance exceeds 0.5, so all three output vectors are empty rather than holding zero
    // bins.
    const SampleVariogram none = sample_variogram(ctx, x, y, z, {0.5}, serial, true);
    EXPECT_TRUE(none.np.empty() && none.dist.empty() && none.gamma.empty());
  }
}

// The bins as gstat forms them, pair by pair in the order i = 1.., j < i:
// the first bin whose boundary is not below the distance (std::lower_bound).
SampleVariogram reference_bins(const std::vector<double>& x, const std::vector<double>& y,
                               const std::vector<double>& z, const std::vector<double>& bounds) {
  // Per-boundary sums of distance and squared response difference, plus pair counts.
  std::vector<double> dsum(bounds.size(), 0.0), ssum(bounds.size(), 0.0), count(bounds.size(), 0.0);
  for (std::size_t i = 0; i < x.size(); ++i) {
    for (std::size_t j = 0; j < i; ++j) {
      const double dx = x[i] - x[j], dy = y[i] - y[j];
      // The bitwise comparisons require sample_variogram to produce these same bits, so this
      // expression and its operand order cannot change without breaking those tests.
      const double d = std::sqrt(std::fma(dx, dx, dy * dy));
      // Written as a negated <=, so a NaN distance is skipped too, along with every pair beyond
      // the last boundary.
      if (!(d <= bounds.back())) continue;
      // Index of the first boundary not below d. With bounds {1, 2, 5}, d = 2 gives k = 1 (the
      // lower bin), d = 2.1 gives k = 2, and d = 0 with a leading boundary 0 gives k = 0.
      const auto k = static_cast<std::size_t>(std::lower_bound(bounds.begin(), bounds.end(), d) - bounds.begin());
      const double diff = z[i] - z[j];
      dsum[k] = d + dsum[k];
      // A squared difference can overflow to infinity; since only non-negative terms are added,
      // such a bin's sum then stays infinite.
      ssum[k] = std::fma(diff, diff, ssum[k]);
      count[k] += 1.0;
    }
  }
  SampleVariogram v;
  for (std::size_t k = 0; k < bounds.size(); ++k) {
    // Empty bins are dropped, so output index k need not match boundary index k.
    if (count[k] == 0.0) continue;
    v.np.push_back(count[k]);
    v.dist.push_back(dsum[k] / count[k]);
    // Semivariance is the sum over 2n; one pair differing by 3 gives 9 / 2 = 4.5.
    v.gamma.push_back(ssum[k] / (count[k] + count[k]));
  }
  return v;
}

TEST(SampleVariogramThreads, DirtyPointsGiveTheReferenceBinsBitForBit) {
  // A small integer grid with every point repeated (distance-0 pairs), many
  // distances exactly on a boundary (1, 2, 3, 5), and responses with NoData
  // sentinels, near-overflow values (their squared differences are infinite)
  // and long runs of zeros. Boundary counts 1 to 13 exercise every depth of
  // the bin search; the pool path runs with a tiny pair budget too.
  std::vector<double> x, y, z;
  const double dirty[] = {0.0, 0.0, -9999.0, 1e155, 0.0, -3.4e38, 2.5, 0.0, 1e-300, 7.0, 0.0};
  // Two copies of 130 grid points, 11 per row; the offset r shifts the response index, so a point
  // and its copy draw different values from dirty.
  for (int r = 0; r < 2; ++r) {
    for (int i = 0; i < 130; ++i) {
      x.push_back(i % 11);
      y.push_back(i / 11);
      z.push_back(dirty[(i * 7 + r) % 11]);
    }
  }
  // {0, 1, 2} isolates the distance-0 pairs in the first bin.
  const std::vector<std::vector<double>> bound_sets{
      {5},       {1, 5},          {1, 2, 5},          {0.5, 1, 2, 3, 5}, {1, 1.5, 2, 2.5, 3, 4, 5},
      {0, 1, 2}, {0.25, 0.5, 0.75, 1, 1.25, 1.5, 2, 2.25, 2.5, 3, 3.5, 4, 5}};
  for (const auto& bounds : bound_sets) {
    const SampleVariogram want = reference_bins(x, y, z, bounds);
    // A non-empty reference keeps the comparisons below from passing vacuously.
    ASSERT_FALSE(want.np.empty());
    // Counts compared exactly; distances and semivariances must share their bits, including
    // infinite sums.
    const auto same = [&](const SampleVariogram& got, const std::string& what) {
      EXPECT_EQ(got.np, want.np) << what;
      ASSERT_EQ(got.dist.size(), want.dist.size()) << what;
      for (std::size_t k = 0; k < got.dist.size(); ++k) {
        EXPECT_TRUE(same_bits(got.dist[k], want.dist[k])) << what << " bin " << k;
        EXPECT_TRUE(same_bits(got.gamma[k], want.gamma[k])) << what << " bin " << k;
      }
    };
    const std::string b = std::to_string(bounds.size()) + " bounds";
    Context serial(1, Mode::serial);
    same(sample_variogram(serial, x, y, z, bounds, true, true), b + ", run mode 1");
    for (const int threads : {1, 2, 8}) {
      Context ctx(threads, Mode::normal);
      // The trailing argument is the pair budget; 50 splits the work into many small blocks,
      // kBlockPairBudget is the library's own value.
      for (const std::int64_t budget : {std::int64_t{50}, kBlockPairBudget}) {
        same(sample_variogram(ctx, x, y, z, bounds, false, true, budget),
             b + ", " + std::to_string(threads) + " threads, budget " + std::to_string(budget));
      }
    }
  }
}

TEST(SampleVariogram, BoundariesMustIncrease) {
  const std::vector<double> x{0, 1}, y{0, 0}, z{0, 1};
  Context ctx(1, Mode::serial);
  // {0, 0, 0} and {1, 2, 2} fail as {2, 1} does, so equal neighbours are rejected and boundaries
  // must strictly increase.
  for (const std::vector<double>& b : {std::vector<double>{0, 0, 0}, std::vector<double>{1, 2, 2}, std::vector<double>{2, 1}}) {
    expect_error([&] { sample_variogram(ctx, x, y, z, b, true, true); }, VELMOR_E_INVALID_INPUT,
                 wrapped("the variogram bin boundaries are not increasing (all points at one place?)."),
                 "自动变异函数拟合(automap,指数模型)失败:变异函数分箱边界不是严格递增(所有点在同一位置?)。"
                 "因变量可能没有空间结构。");
  }
}

TEST(SampleVariogram, GreatCircleDistanceAgreesWithSpDists) {
  const Points p = load_points().at("lonlat");
  // Each row gives two point indices and gstat's distance between them. Arguments are the two
  // longitudes and then the two latitudes.
  for (const auto& r : read_csv("lisp/variogram_auto_spdists.csv")) {
    const auto i = static_cast<std::size_t>(std::stoi(r.at(0))), j = static_cast<std::size_t>(std::stoi(r.at(1)));
    expect_rel(gstat_gc_distance(p.x[i], p.x[j], p.y[i], p.y[j]), to_double(r.at(2)), 1e-12, r.at(0) + "-" + r.at(1));
  }
  // Equal points are at 0 without the formula, also where it would not give 0.
  EXPECT_EQ(gstat_gc_distance(10.5, 10.5, -3.25, -3.25), 0.0);
  // Longitudes 0 and 360 meet the same meridian, but the coordinates differ, so the equal-point
  // shortcut is not taken and the result is required to be nonzero.
  EXPECT_NE(gstat_gc_distance(0.0, 360.0, 0.0, 0.0), 0.0);
}

TEST(SampleVariogram, NanPairDistanceIsAnUnwrappedInputError) {
  // A NaN coordinate makes the pair distance undefined. Both modes must raise the same unwrapped
  // text, without the automap frame.
  const std::vector<double> x{0, std::nan(""), 2}, y{0, 0, 0}, z{0, 1, 4};
  Context ctx(1, Mode::serial);
  for (const bool planar : {true, false}) {
    expect_error([&] { sample_variogram(ctx, x, y, z, {5}, true, planar); }, VELMOR_E_INVALID_INPUT,
                 "Undefined great-circle distance between two points (gstat).", "两点间的大圆距离无定义(gstat)。");
  }
  // From a pool task: an infinite latitude is no distance for gstat's formula;
  // the index's guarded distance calls it 0 and offers the pair.
  std::vector<double> lon, lat, v;
  // 200 points on a narrow lon/lat patch; point 150 gets an infinite latitude below.
  for (int i = 0; i < 200; ++i) {
    lon.push_back(100.0 + 0.01 * i);
    lat.push_back(20.0 + 0.005 * (i % 17));
    v.push_back(i % 5);
  }
  lat[150] = std::numeric_limits<double>::infinity();
  Context pool(8, Mode::normal);
  CloudPairs pairs;
  std::vector<std::int32_t> all(200);
  for (int i = 0; i < 200; ++i) all[static_cast<std::size_t>(i)] = i;
  // The per-point cloud routine is called directly for point 150 against every index as candidate,
  // and the error must come from it.
  expect_error([&] { variogram_cloud_point(150, lon, lat, v, 100.0, all, false, pairs); }, VELMOR_E_INVALID_INPUT,
               "Undefined great-circle distance between two points (gstat).", "两点间的大圆距离无定义(gstat)。");
  // The same point run through the eight-thread pool: the error raised inside a task must reach
  // the caller with the same status and texts.
  expect_error([&] { sample_variogram(pool, lon, lat, v, {100.0}, false, false); }, VELMOR_E_INVALID_INPUT,
               "Undefined great-circle distance between two points (gstat).", "两点间的大圆距离无定义(gstat)。");
}

TEST(SampleVariogram, CancellationInBothPaths) {
  const Points p = load_points().at("smooth");
  for (const bool serial : {true, false}) {
    // The callback always asks to stop, so each path must throw Cancelled before finishing.
    Context ctx(4, serial ? Mode::serial : Mode::normal, [](double, const char*) { return true; });
    try {
      sample_variogram(ctx, p.x, p.y, p.z, {100, 200}, serial, true);
      // Reached only when the run completes without cancelling.
      ADD_FAILURE() << "not cancelled";
    } catch (const Cancelled& e) {
      EXPECT_EQ(e.status(), VELMOR_E_CANCELLED);
    }
  }
}

TEST(SampleVariogramThreads, SmallerBlocksAfterADenseBlockKeepTheBins) {
  // 2600 points on a unit grid, pairs up to 2.5 apart: the first block of
  // 2048 points holds about 2048 · 10 pairs, far above a budget of 300, so
  // the next blocks take floor(2048 · 300 / pairs) points (at least 16); the
  // bins stay those of the serial path.
  std::vector<double> x, y, z;
  // 2600 points on a grid 52 wide and 50 rows high, with a response that varies without repeating
  // a simple pattern.
  for (int i = 0; i < 2600; ++i) {
    x.push_back(i % 52);
    y.push_back(i / 52);
    z.push_back(std::sin(i * 0.37) + 0.01 * (i % 7));
  }
  const std::vector<double> bounds{1, 1.5, 2.5};
  Context serial(1, Mode::serial);
  const SampleVariogram want = sample_variogram(serial, x, y, z, bounds, true, true);
  ASSERT_EQ(want.np.size(), 3u);
  for (const int threads : {1, 2, 8}) {
    Context ctx(threads, Mode::normal);
    // With budget 300 and about 20480 pairs in the first block, the next blocks take floor(2048 ×
    // 300 / 20480) = 30 points. Budget 1 gives 0 and is lifted to the floor of 16, and 1 << 24 is
    // above that first block's pair count.
    for (const std::int64_t budget : {std::int64_t{300}, std::int64_t{1}, std::int64_t{1} << 24}) {
      const SampleVariogram got = sample_variogram(ctx, x, y, z, bounds, false, true, budget);
      EXPECT_EQ(got.np, want.np);
      ASSERT_EQ(got.dist.size(), want.dist.size());
      for (std::size_t k = 0; k < got.dist.size(); ++k) {
        EXPECT_TRUE(same_bits(got.dist[k], want.dist[k])) << threads << " " << budget;
        EXPECT_TRUE(same_bits(got.gamma[k], want.gamma[k])) << threads << " " << budget;
      }
    }
  }
}

TEST(SampleVariogramThreads, SerialAndIndexedRecordsAreIdentical) {
  const auto points = load_points();
  for (const char* set : {"smooth", "coincident", "lonlat"}) {
    const Points& p = points.at(set);
    const bool planar = std::string(set) != "lonlat";
    Context serial_ctx(1, Mode::serial);
    // The serial fit is the reference. Bins, boundaries and all five fit numbers must match bit
    // for bit, and warnings only in count.
    const AutomapFit want = fit_variogram_automap(serial_ctx, p.x, p.y, p.z, true, planar);
    for (const int threads : {1, 2, 8}) {
      Context ctx(threads, Mode::normal);
      const AutomapFit got = fit_variogram_automap(ctx, p.x, p.y, p.z, false, planar);
      const std::string what = std::string(set) + " threads " + std::to_string(threads);
      EXPECT_EQ(got.np, want.np) << what;
      ASSERT_EQ(got.dist.size(), want.dist.size()) << what;
      for (std::size_t k = 0; k < got.dist.size(); ++k) {
        EXPECT_TRUE(same_bits(got.dist[k], want.dist[k])) << what;
        EXPECT_TRUE(same_bits(got.gamma[k], want.gamma[k])) << what;
      }
      EXPECT_EQ(got.boundaries, want.boundaries) << what;
      for (const auto& [a, b] : {std::pair{got.nugget, want.nugget}, std::pair{got.psill, want.psill},
                                 std::pair{got.range, want.range}, std::pair{got.sserr, want.sserr},
                                 std::pair{got.diagonal, want.diagonal}}) {
        EXPECT_TRUE(same_bits(a, b)) << what;
      }
      EXPECT_EQ(got.warnings.size(), want.warnings.size()) << what;
    }
  }
}

// ------------------------------------------------------------------ the fit

struct FitCase {
  std::string name;
  // Expected number of non-empty bins and of boundaries.
  std::size_t bins, nbounds;
  double diagonal, nugget, psill, range, sserr;
  // Set from column 11 only when it holds exactly "1".
  bool singular;
  // English warning texts in the order expected.
  std::vector<std::string> warnings;
};

// Columns 4 to 6 are not read. Column 12 is optional; when present it is split on '|' into
// warnings, and when absent the case expects none. std::stoul throws on a non-numeric count.
std::vector<FitCase> load_fits() {
  std::vector<FitCase> v;
  for (const auto& r : read_csv("lisp/variogram_auto_fits.csv")) {
    FitCase c;
    c.name = r.at(0);
    c.bins = std::stoul(r.at(1));
    c.nbounds = std::stoul(r.at(2));
    c.diagonal = to_double(r.at(3));
    c.nugget = to_double(r.at(7));
    c.psill = to_double(r.at(8));
    c.range = to_double(r.at(9));
    c.sserr = to_double(r.at(10));
    c.singular = r.at(11) == "1";
    if (r.size() > 12) {
      std::string w = r.at(12), part;
      std::stringstream ss(w);
      while (std::getline(ss, part, '|')) c.warnings.push_back(part);
    }
    v.push_back(c);
  }
  return v;
}

TEST(AutomapFit, AgreesWithGstatFitVariogram) {
  const auto points = load_points();
  const auto fits = load_fits();
  ASSERT_FALSE(fits.empty());
  // Each case name is also a point-set name. Every fit is planar and serial.
  for (const FitCase& c : fits) {
    const Points& p = points.at(c.name);
    Context ctx(1, Mode::serial);
    const AutomapFit f = fit_variogram_automap(ctx, p.x, p.y, p.z, true, true);
    EXPECT_EQ(f.dist.size(), c.bins) << c.name;
    EXPECT_EQ(f.boundaries.size(), c.nbounds) << c.name;
    // Diagonal, counts and singular flag must match exactly; only the iterated fit numbers get a
    // tolerance.
    EXPECT_EQ(f.diagonal, c.diagonal) << c.name;
    EXPECT_EQ(f.singular, c.singular) << c.name;
    std::vector<std::string> got;
    for (const auto& w : f.warnings) got.push_back(w.en);
    EXPECT_EQ(got, c.warnings) << c.name;
    // 1e-6 relative: gstat's iterations run on x86 R's rounding.
    expect_rel(f.nugget, c.nugget, 1e-6, c.name + " nugget");
    expect_rel(f.psill, c.psill, 1e-6, c.name + " psill");
    expect_rel(f.range, c.range, 1e-6, c.name + " range");
    expect_rel(f.sserr, c.sserr, 1e-6, c.name + " sserr");
  }
}

// English warning texts, for comparison against plain strings.
std::vector<std::string> english(const AutomapFit& f) {
  std::vector<std::string> v;
  for (const auto& w : f.warnings) v.push_back(w.en);
  return v;
}

TEST(AutomapFit, FailuresCarryTheirExactTexts) {
  Context ctx(1, Mode::serial);
  const std::vector<double> none;
  // Empty input fails before any binning.
  expect_error([&] { fit_variogram_automap(ctx, none, none, none, true, true); }, VELMOR_E_INVALID_INPUT,
               wrapped("no data."), "自动变异函数拟合(automap,指数模型)失败:没有数据。因变量可能没有空间结构。");
  // All points at one place: diagonal 0, twelve zero boundaries.
  const std::vector<double> same(6, 5.0), z{1, 2, 3, 4, 5, 6};
  // Six identical points give diagonal 0, so every boundary is 0.
  expect_error([&] { fit_variogram_automap(ctx, same, same, z, true, true); }, VELMOR_E_INVALID_INPUT,
               wrapped("the variogram bin boundaries are not increasing (all points at one place?)."),
               wrapped_zh("变异函数分箱边界不是严格递增(所有点在同一位置?)。"));
  // Two distinct points: their distance is the diagonal, beyond the cutoff 0.35 × diagonal.
  const std::vector<double> x2{0, 3}, y2{0, 4}, z2{1, 2};
  // The points are 5 apart, which is also the diagonal, and the cutoff is 0.35 × 5 = 1.75.
  expect_error([&] { fit_variogram_automap(ctx, x2, y2, z2, true, true); }, VELMOR_E_INVALID_INPUT,
               wrapped("no point pairs within the variogram cutoff."),
               "自动变异函数拟合(automap,指数模型)失败:变异函数截断距离内没有点对。因变量可能没有空间结构。");
  // An extent too wide for a finite diagonal.
  const std::vector<double> wide{-1e308, 1e308, 0}, y3{0, 0, 1}, z3{1, 2, 3};
  // The x extent is 2e308, beyond the largest double, so the diagonal is infinite.
  expect_error([&] { fit_variogram_automap(ctx, wide, y3, z3, true, true); }, VELMOR_E_INVALID_INPUT,
               wrapped("non-finite distances in spDistsN1."), wrapped_zh("spDistsN1 得到非有限距离。"));
}

TEST(AutomapFit, ZeroDistanceBinFailsWithTheStartingValues) {
  // A 10 × 10 unit grid with its first ten points doubled: the first bin
  // (up to 0.007 × diagonal) holds only the ten coincident pairs.
  std::vector<double> x, y, z;
  // 100 points on a 10 × 10 grid, with hypot(9, 9) ≈ 12.7279 as the diagonal.
  for (int i = 0; i < 100; ++i) {
    x.push_back(i % 10);
    y.push_back(i / 10);
    z.push_back(std::sin(i * 0.7));
  }
  // Copies of the first ten points with responses raised by 0.5; 0.007 × 12.7279 ≈ 0.089, so no
  // grid pair reaches the first bin.
  for (int i = 0; i < 10; ++i) {
    x.push_back(x[static_cast<std::size_t>(i)]);
    y.push_back(y[static_cast<std::size_t>(i)]);
    z.push_back(z[static_cast<std::size_t>(i)] + 0.5);
  }
  Context ctx(1, Mode::serial);
  const velmor::testing::Failure e =
      velmor::testing::failure_of([&] { fit_variogram_automap(ctx, x, y, z, true, true); });
  ASSERT_TRUE(e.failed());
  EXPECT_EQ(e.status, VELMOR_E_INVALID_INPUT);
  {
    const std::string head =
        "The automatic variogram fit (automap, exponential model) failed: An error has occured during variogram "
        "fitting (fit.method 7 will not work with zero distance semivariances); this particular variogram fit is "
        "not taken into account. (initial nugget ";
    // Only the fixed head and tail are checked exactly; the partial sill in between is left open.
    EXPECT_EQ(e.en.substr(0, head.size()), head) << e.en;
    // 47 is the length of "). The response may carry no spatial structure.".
    EXPECT_EQ(e.en.substr(e.en.size() - 47), "). The response may carry no spatial structure.");
    // Starting values: the first bin's gamma is 0.5²/2 = 0.125, the smallest;
    // range₀ = 0.1 × hypot(9, 9).
    EXPECT_NE(e.en.find("(initial nugget 0.125, partial sill "), std::string::npos) << e.en;
    EXPECT_NE(e.en.find(", range 1.27279)."), std::string::npos) << e.en;
    EXPECT_NE(e.zh.find("变异函数拟合出错(fit.method 7 will not work with zero distance semivariances),此次拟合不予采用。"
                          "(初值:块金 0.125,偏基台 "),
              std::string::npos)
        << e.zh;
  }
}

TEST(AutomapFit, ConstantResponseStartsBothSillsAtOne) {
  // Every semivariance is 0; the first step from (1, 1, range₀) is the exact
  // least-squares answer for the two sills, which lands on 0.
  const Points p = load_points().at("smooth");
  // Same coordinates as the smooth set, with every response equal.
  const std::vector<double> flat(p.x.size(), 3.0);
  Context ctx(1, Mode::serial);
  const AutomapFit f = fit_variogram_automap(ctx, p.x, p.y, flat, true, true);
  for (const double g : f.gamma) EXPECT_EQ(g, 0.0);
  // Zero sills are reached only within 1e-12, not exactly.
  EXPECT_LE(std::fabs(f.nugget), 1e-12);
  EXPECT_LE(std::fabs(f.psill), 1e-12);
}

TEST(AutomapFit, InfiniteWeightGivesTwoWarningsAndASingularFit) {
  // Five points within 1e-31 of the origin: their ten pairs make a first bin
  // whose mean distance is below 1e-30. The others lie 1 apart on a line.
  std::vector<double> x{0, 1e-31, 0, 1e-31, 2e-31}, y{0, 0, 1e-31, 1e-31, 0};
  // Forty points at x = 1..40 on the x axis, well apart from the cluster at the origin.
  for (int i = 1; i <= 40; ++i) {
    x.push_back(i);
    y.push_back(0.0);
  }
  std::vector<double> z;
  for (std::size_t i = 0; i < x.size(); ++i) z.push_back(std::cos(static_cast<double>(i)));
  Context ctx(1, Mode::serial);
  const AutomapFit f = fit_variogram_automap(ctx, x, y, z, true, true);
  // Checks that the fixture really produced a first bin with mean distance at most 1e-30.
  ASSERT_LE(std::fabs(f.dist[0]), 1e-30);
  const auto w = english(f);
  // The warnings are checked by position: infinite weight first, singular model second.
  ASSERT_GE(w.size(), 2u);
  EXPECT_EQ(w[0], "infinite weight during fit");
  EXPECT_EQ(w[1], "singular model in variogram fit");
  EXPECT_EQ(f.warnings[0].zh, "拟合中出现无穷大的权重");
  EXPECT_EQ(f.warnings[1].zh, "变异函数拟合中出现奇异模型");
  EXPECT_TRUE(f.singular);
  // The squared error stays finite despite the infinite weight.
  EXPECT_TRUE(std::isfinite(f.sserr));
}

TEST(AutomapFit, NegativeRangeIsRefusedWithTheStartingValues) {
  // Bins that fall with distance: gstat fits range −5 to them
  // (make_variogram_negative_range.R); the starting values are those of its
  // output, 9.96047, 0.0310638 and 0.1 × diagonal 20.
  SampleVariogram bins;
  // Eight bins of 50 pairs at distances 1 to 8. Semivariance falls with distance, from 10 + 0.01 ×
  // (1 − e^0.2) ≈ 9.99779 at k = 1.
  for (int k = 1; k <= 8; ++k) {
    bins.np.push_back(50);
    bins.dist.push_back(k);
    bins.gamma.push_back(10 + 0.01 * (1 - std::exp(k / 5.0)));
  }
  AutomapFit fit;
  // Only the diagonal is set. The initial range is 0.1 × 20 = 2, which appears in the message.
  fit.diagonal = 20;
  Context ctx(1, Mode::serial);
  expect_error([&] { fit_automap_model(ctx, bins, fit); }, VELMOR_E_INVALID_INPUT,
               wrapped("Some models where removed for being either NULL or having a negative sill/range/nugget. "
                       "(initial nugget 9.96047, partial sill 0.0310638, range 2)."),
               "自动变异函数拟合(automap,指数模型)失败:部分模型因为为空或基台值/变程/块金为负而被剔除。"
               "(初值:块金 9.96047,偏基台 0.0310638,变程 2)。因变量可能没有空间结构。");
  // No bin at all.
  AutomapFit empty;
  // fit_automap_model called directly with no bins gives the same no-pairs failure as the full
  // pipeline.
  expect_error([&] { fit_automap_model(ctx, SampleVariogram{}, empty); }, VELMOR_E_INVALID_INPUT,
               wrapped("no point pairs within the variogram cutoff."), wrapped_zh("变异函数截断距离内没有点对。"));
}

TEST(AutomapFit, ReportsItsProgressOnce) {
  const Points p = load_points().at("smooth");
  std::vector<std::string> texts;
  // Records each report as fraction and text and returns false, so the run goes on.
  Context ctx(1, Mode::serial, [&](double fraction, const char* text) {
    texts.push_back(std::to_string(fraction) + " " + (text ? text : ""));
    return false;
  }, frozen_clock);
  fit_variogram_automap(ctx, p.x, p.y, p.z, true, true);
  // One report, at fraction 0.03; std::to_string prints six decimals.
  EXPECT_EQ(texts, (std::vector<std::string>{"0.030000 semivariogram (automap)"}));
  texts.clear();
  const std::vector<double> none;
  // Input with no data fails before any progress report.
  EXPECT_THROW(fit_variogram_automap(ctx, none, none, none, true, true), Error);
  EXPECT_TRUE(texts.empty());
}

TEST(AutomapFit, CancellationReachesTheCaller) {
  const Points p = load_points().at("smooth");
  for (const bool serial : {true, false}) {
    Context ctx(2, serial ? Mode::serial : Mode::normal, [](double, const char*) { return true; });
    // Cancellation must propagate as Cancelled, not be turned into the fit's wrapped error.
    EXPECT_THROW(fit_variogram_automap(ctx, p.x, p.y, p.z, serial, true), Cancelled);
  }
}

TEST(VariogramFitError, WrapsTheMessageInBothLanguages) {
  AutomapFit f;
  // Appends one warning holding the message in both languages instead of throwing.
  variogram_fit_error(f, "boom");
  ASSERT_EQ(f.warnings.size(), 1u);
  EXPECT_EQ(f.warnings[0].en,
            "An error has occured during variogram fitting (boom); this particular variogram fit is not taken into "
            "account.");
  EXPECT_EQ(f.warnings[0].zh, "变异函数拟合出错(boom),此次拟合不予采用。");
}

TEST(FormatG6, SixSignificantDigits) {
  // Six significant digits as printf's %g gives them: 1.2727922… becomes 1.27279, 1234567 switches
  // to exponent form, 0 prints as "0" and NaN as "nan".
  const std::pair<double, const char*> cases[] = {
      {0.125, "0.125"}, {1.2727922061357855, "1.27279"}, {1234567.0, "1.23457e+06"}, {0.0, "0"},
      {-2.5e-7, "-2.5e-07"}, {std::nan(""), "nan"}};
  for (const auto& [v, text] : cases) EXPECT_EQ(format_g6(v), text);
}

// ------------------------------------------------------------ Cholesky factor

TEST(CholeskyBlocked, HandFactorsAndFirstBadPivot) {
  // 1×1: √4 = 2; 0, −1 and NaN are not positive pivots.
  for (const auto& [a, r] : {std::pair{4.0, 0}, std::pair{0.0, 1}, std::pair{-1.0, 1}, std::pair{std::nan(""), 1}}) {
    // cholesky_blocked(n, a, stride) works on row-major rows that are stride doubles apart. It
    // returns 0 on success or the 1-based index of the first pivot that is not positive.
    double m = a;
    EXPECT_EQ(cholesky_blocked(1, &m, 1), r) << a;
    if (r == 0) {
      // The factor is written in place, so a 1×1 success leaves √4 = 2.
      EXPECT_EQ(m, 2.0);
    }
  }
  // An empty matrix succeeds without touching the pointer.
  EXPECT_EQ(cholesky_blocked(0, nullptr, 1), 0);
  // 2×2 [[4, ·], [2, 5]] = L·Lᵀ with L = [[2], [1, 2]]; the upper entry is not touched.
  double a2[] = {4, 99, 2, 5};
  EXPECT_EQ(cholesky_blocked(2, a2, 2), 0);
  // Only the lower triangle is read and written; the 99 above the diagonal survives.
  EXPECT_EQ((std::vector<double>(a2, a2 + 4)), (std::vector<double>{2, 99, 1, 2}));
  // [[1, ·], [2, 1]]: the second pivot 1 − 2² is negative.
  double b2[] = {1, 0, 2, 1};
  // 1 − 2² = −3 at the second pivot, so 2 is returned.
  EXPECT_EQ(cholesky_blocked(2, b2, 2), 2);
  // 3×3 with row stride 4: [[4], [2, 10], [4, 8, 21]] gives L = [[2], [1, 3], [2, 2, √13]]
  // (by hand: 10 − 1 = 9, 8 − 2 = 6, 21 − 4 = 17; then 6 / 3 = 2 and 17 − 4 = 13).
  double a3[] = {4, 99, 99, -1, 2, 10, 99, -1, 4, 8, 21, -1};
  // Stride 4 leaves a padding column of −1 that must stay unchanged, like the 99s above the
  // diagonal.
  EXPECT_EQ(cholesky_blocked(3, a3, 4), 0);
  EXPECT_EQ((std::vector<double>(a3, a3 + 12)),
            (std::vector<double>{2, 99, 99, -1, 1, 3, 99, -1, 2, 2, std::sqrt(13.0), -1}));
  // The first bad pivot, 1-based: the second ([[1], [1, 1], [0, 0, 1]]) and the third.
  double b3[] = {1, 0, 0, 1, 1, 0, 0, 0, 1};
  // [[1], [1, 1], [0, 0, 1]]: the second pivot is 1 − 1² = 0, which is not positive.
  EXPECT_EQ(cholesky_blocked(3, b3, 3), 2);
  double c3[] = {1, 0, 0, 0, 1, 0, 0, 0, -1};
  // The first two pivots are 1; the third, −1, is reported as 3.
  EXPECT_EQ(cholesky_blocked(3, c3, 3), 3);
}

}  // namespace
}  // namespace velmor::methods::lisp
