// Curves and bins of GC against the variable: base R's loess, quantile bins,
// t intervals and predict.lm bands, and how the fits degrade.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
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
// Relative tolerance against R: its loess and lm run the same LINPACK and
// loess kernels, but Debian's R sums in long double and links its own BLAS.
constexpr double kCurveTol = 1e-10;

// The curve data of the fixture script: w and the calculator GC of w with
// rows 3 and 50 (1-based) missing.
struct CurveData {
  // x and gc are parallel, one entry per point; a missing GC stays at its position as NA.
  std::vector<double> x, gc;
};

CurveData curve_data() {
  const GcPoints p = gc_points();
  std::vector<double> g = column(read_csv("gc/complexity.csv"), 4);
  g[2] = velmor_na_real();
  g[49] = velmor_na_real();
  return {p.w, g};
}

// near_or_both_nan accepts NA against NA. Checking sizes first stops the loop before indexing past
// the shorter vector.
void expect_near_all(const std::vector<double>& got, const std::vector<double>& want, const char* what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_TRUE(near_or_both_nan(got[i], want[i], kCurveTol)) << what << " " << i << ": " << got[i] << " vs " << want[i];
  }
}

TEST(GcCurve, LoessOnAllPointsMatchesRWithEitherTrace) {
  const CurveData d = curve_data();
  const auto rows = read_csv("gc/curve.csv");
  // by_mode is indexed by the bool exact: slot 0 holds the approximate trace, slot 1 the exact.
  std::vector<double> by_mode[2];
  for (const bool exact : {false, true}) {
    const methods::gc::CurveFit c = methods::gc::fit_curve(d.x, d.gc, exact, 200, nullptr);
    EXPECT_EQ(c.method, "loess");
    EXPECT_TRUE(c.ok);
    expect_near_all(c.x, column(rows, 0), "grid");
    // Column 1 of curve.csv holds the exact-trace fit and column 2 the approximate one.
    expect_near_all(c.gc, column(rows, exact ? 1 : 2), exact ? "exact trace" : "approximate trace");
    by_mode[exact] = c.gc;
  }
  // The trace changes the fit's statistics, never the interpolated curve.
  EXPECT_TRUE(same_bits(by_mode[0], by_mode[1]));
}

TEST(GcBins, QuantileBinsMatchR) {
  const CurveData d = curve_data();
  const auto rows = read_csv("gc/bins.csv");
  // compute_bin_means receives the raw pairs, including the two NA GC values.
  const methods::gc::BinMeans b = methods::gc::compute_bin_means(d.x, d.gc);
  ASSERT_EQ(b.bin.size(), rows.size());
  for (std::size_t j = 0; j < rows.size(); ++j) {
    EXPECT_EQ(b.bin[j], std::stoi(rows[j][0]));
    EXPECT_EQ(b.n[j], std::stoi(rows[j][1]));
  }
  expect_near_all(b.x, column(rows, 2), "x");
  expect_near_all(b.gc, column(rows, 3), "gc");
  expect_near_all(b.half_width, column(rows, 4), "half_width");
  for (std::size_t j = 0; j < b.x.size(); ++j) {
    // lower and upper must equal gc ∓ half_width bit for bit, with no tolerance.
    EXPECT_EQ(b.lower[j], b.gc[j] - b.half_width[j]);
    EXPECT_EQ(b.upper[j], b.gc[j] + b.half_width[j]);
  }
}

TEST(GcBinCurve, LoessWithBandMatchesR) {
  const CurveData d = curve_data();
  const auto rows = read_csv("gc/bin_curve.csv");
  const methods::gc::BinCurve c = methods::gc::fit_bin_curve(methods::gc::compute_bin_means(d.x, d.gc), 200, nullptr);
  EXPECT_EQ(c.method, "loess");
  EXPECT_TRUE(c.ok);
  EXPECT_TRUE(c.band);
  expect_near_all(c.x, column(rows, 0), "grid");
  expect_near_all(c.gc, column(rows, 1), "fit");
  expect_near_all(c.lower, column(rows, 2), "lower");
  expect_near_all(c.upper, column(rows, 3), "upper");
}

TEST(GcLine, ConfidenceBandMatchesPredictLm) {
  const auto rows = read_csv("gc/line_band.csv");
  std::vector<std::vector<std::string>> bins_rows, constant_rows;
  // Rows of line_band.csv split on their first field: "bins" rows go to the bin-means case and
  // every other row to the constant case. The remaining four fields are grid, fit, lower and
  // upper.
  for (const auto& r : rows) (r[0] == "bins" ? bins_rows : constant_rows).push_back({r[1], r[2], r[3], r[4]});
  const methods::gc::BinMeans b = methods::gc::compute_bin_means(curve_data().x, curve_data().gc);
  struct Case {
    const char* name;
    std::vector<double> x, y;
    const std::vector<std::vector<std::string>>* want;
  };
  const Case cases[] = {
      {"bin means", b.x, b.gc, &bins_rows},
      // All x equal: rank 1, the line is the intercept (R drops the slope).
      {"constant x", {2.5, 2.5, 2.5, 2.5, 2.5, 2.5}, {0.1, 0.4, 0.35, 0.2, 0.6, 0.3}, &constant_rows},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<double> grid = column(*c.want, 0);
    const methods::gc::LineBand band = methods::gc::fit_line_band(c.x, c.y, grid);
    expect_near_all(band.fit, column(*c.want, 1), "fit");
    expect_near_all(band.lower, column(*c.want, 2), "lower");
    expect_near_all(band.upper, column(*c.want, 3), "upper");
    // fit_line on the same grid must give the same bits as the band's fit.
    EXPECT_TRUE(same_bits(methods::gc::fit_line(c.x, c.y, grid), band.fit));
  }
}

TEST(GcBins, EdgeCases) {
  struct Case {
    const char* name;
    std::vector<double> x, gc;
    std::vector<std::int32_t> bins, n;
    std::vector<double> half_width;  // NaN: R's NA
  };
  std::vector<double> even, even_gc;
  // x = 1..20 with GC 0.05 x: each value falls in its own bin with n 1, which leaves no half
  // width.
  for (int i = 1; i <= 20; ++i) {
    even.push_back(i);
    even_gc.push_back(0.05 * i);
  }
  std::vector<std::int32_t> one_to_20, ones(20, 1);
  for (int i = 1; i <= 20; ++i) one_to_20.push_back(i);
  const std::vector<Case> cases = {
      {"20 even values", even, even_gc, one_to_20, ones, std::vector<double>(20, kNaN)},
      // Ties merge quantiles; intervals 2, 4 and 5 hold no row (R: 1 0 8 0 0 1).
      {"ties leave gaps",
       {0, 5, 5, 5, 5, 5, 5, 5, 5, 10},
       {0.1, 0.2, 0.2, 0.2, 0.2, 0.2, 0.2, 0.2, 0.2, 0.9},
       {1, 3, 6},
       {1, 8, 1},
       {kNaN, 0.0, kNaN}},
      // A bin whose GC is missing keeps its x and counts no GC (R: 14
      // intervals, rows in 1, 7 and 14).
      {"missing GC", {0, 5, 5, 10}, {0.1, kNaN, kNaN, 0.9}, {1, 7, 14}, {1, 0, 1}, {kNaN, kNaN, kNaN}},
      {"one value", {3, 3, 3}, {0.1, 0.2, 0.3}, {}, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const methods::gc::BinMeans b = methods::gc::compute_bin_means(c.x, c.gc);
    EXPECT_EQ(b.bin, c.bins);
    EXPECT_EQ(b.n, c.n);
    ASSERT_EQ(b.half_width.size(), c.half_width.size());
    for (std::size_t j = 0; j < b.half_width.size(); ++j) {
      if (std::isnan(c.half_width[j])) {
        EXPECT_TRUE(velmor_is_na_real(b.half_width[j])) << j;
        EXPECT_TRUE(std::isnan(b.lower[j]) && std::isnan(b.upper[j])) << j;
      } else {
        EXPECT_EQ(b.half_width[j], c.half_width[j]) << j;
      }
      // A bin that counts no GC must carry an NA mean.
      if (b.n[j] == 0) {
        EXPECT_TRUE(velmor_is_na_real(b.gc[j]));
      }
    }
  }
}

TEST(GcBinCurve, OutcomesByBins) {
  struct Case {
    const char* name;
    methods::gc::BinMeans bins;
    const char* method;
    bool ok, band;
    std::size_t grid;
  };
  methods::gc::BinMeans two_one_kept;  // two bins, one without GC: a line through one point
  two_one_kept.bin = {1, 2};
  two_one_kept.n = {3, 0};
  two_one_kept.x = {1.0, 2.0};
  two_one_kept.gc = {0.4, velmor_na_real()};
  methods::gc::BinMeans two;  // loess fits two points as R does, but has no standard errors
  two.bin = {1, 2};
  two.n = {3, 3};
  two.x = {1.0, 2.0};
  two.gc = {0.4, 0.7};
  methods::gc::BinMeans none_kept = two;
  none_kept.gc = {velmor_na_real(), velmor_na_real()};
  // Any non-empty bins yield a 200-point grid, even when nothing is fitted; empty bins yield no
  // grid at all.
  const Case cases[] = {
      {"no bins", methods::gc::BinMeans{}, "none", false, false, 0},
      {"line through one mean", two_one_kept, "lm", true, false, 200},
      {"two means", two, "none", false, false, 200},
      {"no mean", none_kept, "none", false, false, 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const methods::gc::BinCurve bc = methods::gc::fit_bin_curve(c.bins, 200, nullptr);
    EXPECT_EQ(bc.method, c.method);
    EXPECT_EQ(bc.ok, c.ok);
    EXPECT_EQ(bc.band, c.band);
    ASSERT_EQ(bc.x.size(), c.grid);
    ASSERT_EQ(bc.gc.size(), c.grid);
    for (std::size_t i = 0; i < c.grid; ++i) {
      // No case here has a band, so both bounds are NA at every grid point.
      EXPECT_TRUE(velmor_is_na_real(bc.lower[i]) && velmor_is_na_real(bc.upper[i])) << i;
      if (c.ok) {
        // The single kept mean 0.4 gives a flat line at that value.
        EXPECT_EQ(bc.gc[i], 0.4) << i;
      } else {
        EXPECT_TRUE(velmor_is_na_real(bc.gc[i])) << i;
      }
    }
  }
}

TEST(GcLine, TwoPointsLeaveNoDegreesOfFreedom) {
  const std::vector<double> grid = {1.0, 1.5, 2.0};
  const methods::gc::LineBand band = methods::gc::fit_line_band(std::vector<double>{1.0, 2.0}, std::vector<double>{0.4, 0.7}, grid);
  // The line through (1, 0.4) and (2, 0.7) is 0.55 at 1.5. Two points leave no residual degrees of
  // freedom, so every bound is NaN.
  EXPECT_NEAR(band.fit[1], 0.55, 1e-15);
  for (std::size_t i = 0; i < grid.size(); ++i) EXPECT_TRUE(std::isnan(band.lower[i]) && std::isnan(band.upper[i]));
}

TEST(GcCurve, DegradesToALineThenToNothing) {
  struct Case {
    const char* name;
    std::vector<double> x, gc;
    const char* method;
    bool ok;
  };
  const Case cases[] = {
      // One pair left: loess refuses it ("span is too small"), the line is its value.
      {"one pair", {1, 2, 3, 4}, {kNaN, 0.3, kNaN, kNaN}, "lm", true},
      {"all GC missing", {1, 2, 3, 4}, {kNaN, kNaN, kNaN, kNaN}, "none", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const methods::gc::CurveFit f = methods::gc::fit_curve(c.x, c.gc, false, 200, nullptr);
    EXPECT_EQ(f.method, c.method);
    EXPECT_EQ(f.ok, c.ok);
    // Neither fallback records a warning.
    EXPECT_TRUE(f.warnings.empty());
    ASSERT_EQ(f.x.size(), 200u);
    // The grid spans the full range of x, 1 to 4, even where GC is missing.
    EXPECT_EQ(f.x.front(), 1.0);
    EXPECT_EQ(f.x.back(), 4.0);
    for (double v : f.gc) {
      if (c.ok) {
        EXPECT_EQ(v, 0.3);
      } else {
        EXPECT_TRUE(velmor_is_na_real(v));
      }
    }
  }
}

TEST(GcCurve, CancellationInsideLoessIsNotAFallback) {
  const CurveData d = curve_data();
  const methods::gc::BinMeans bins = methods::gc::compute_bin_means(d.x, d.gc);
  // For each cancel position, both fit_curve and fit_bin_curve must raise status 5 with the cancel
  // message instead of degrading to a line or to nothing.
  for (const int at : {1, 2}) {
    CancelAt c1(at), c2(at);
    SCOPED_TRACE(at);
    EXPECT_VELMOR_ERROR(methods::gc::fit_curve(d.x, d.gc, true, 200, &c1.ctx()), 5, "Cancelled by the user.", "已被用户取消。");
    EXPECT_VELMOR_ERROR(methods::gc::fit_bin_curve(bins, 200, &c2.ctx()), 5, "Cancelled by the user.", "已被用户取消。");
  }
}

}  // namespace
