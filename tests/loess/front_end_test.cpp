// The loess front end against R's loess and predict.loess, its statistics
// and robustness routines, its error table, cancellation and threads.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "core/context.hpp"
#include "core/error.hpp"
#include "fixture.hpp"
#include "rcompat/loess/kernel.hpp"
#include "rcompat/loess/loess.hpp"
#include "rcompat/loess/runtime.hpp"

#include "support/errors.hpp"

namespace {

using loess_test::Cases;
using loess_test::close;
using loess_test::expect_close;
namespace lo = velmor::loess;

// Each name's second character is its number of predictors, which problem() reads to pick the
// shared data set, so "d3_interp" uses data3. Every name must have its options, flags, fitted
// values and statistics in the fixture file.
const char* const kCases[] = {
    "d1_interp_exact", "d1_interp_approx", "d1_interp_stat_exact", "d1_direct_deg1", "d1_direct_deg0",
    "d1_direct_exact", "d1_symmetric", "d1_symmetric_direct", "d1_weights", "d1_deg0_interp",
    "d2_interp", "d2_interp_deg1_approx", "d2_interp_exact", "d2_direct_exact", "d2_direct_raw",
    "d2_symmetric", "d2_dropsq", "d2_parametric", "d2_interp_raw", "d1_tiny_span", "d2_collinear", "d2_memory",
    "d3_interp", "d3_direct_exact", "d4_interp", "d4_interp_exact",
};

// x and newdata hold the d predictors one column after another: all n values of the first, then
// all n of the second, and so on. An empty w is passed as no weights.
struct Problem {
  std::vector<double> x, y, w, newdata;
  int d = 1;
  lo::Options options;
};

// d is the digit after the leading 'd', so only one-digit dimensions work: "d2_dropsq" gives '2' -
// '0' = 2 and reads data2.x, data2.y and data2.new.
Problem problem(const std::string& name) {
  const Cases& c = Cases::get();
  Problem p;
  p.d = name[1] - '0';
  const std::string data = "data" + std::to_string(p.d);
  p.x = c.at(data + ".x");
  p.y = c.at(data + ".y");
  p.newdata = c.at(data + ".new");
  // The weights always come from data1.w, whatever d is, so only a case whose y has data1's length
  // can set the weighted flag.
  if (c.at(name + ".weighted")[0] == 1) p.w = c.at("data1.w");
  // Overwrites the second predictor column with the rounded first column. This makes x2 =
  // round(x1), a nearly collinear pair, and it needs d of at least 2 so that x holds 2n values.
  if (c.at(name + ".collinear")[0] == 1) {
    const std::size_t n = p.y.size();
    for (std::size_t i = 0; i < n; ++i) p.x[n + i] = std::nearbyint(p.x[i]);
  }
  // The options field is a fixed-order vector: span, degree, family, normalize, surface,
  // statistics, trace_hat, cell, iterations. Flags are stored as 0 or 1 and tested with == 1.
  const auto& o = c.at(name + ".options");
  p.options.span = o[0];
  p.options.degree = static_cast<int>(o[1]);
  p.options.family = static_cast<int>(o[2]);
  p.options.normalize = o[3] == 1;
  p.options.surface = static_cast<int>(o[4]);
  p.options.statistics = static_cast<int>(o[5]);
  p.options.trace_hat = static_cast<int>(o[6]);
  p.options.cell = o[7];
  p.options.iterations = static_cast<int>(o[8]);
  // One 0/1 value per predictor; an empty fixture field leaves both vectors empty, which fit()
  // accepts as the default.
  for (double v : c.at(name + ".parametric")) p.options.parametric.push_back(v == 1);
  for (double v : c.at(name + ".drop_square")) p.options.drop_square.push_back(v == 1);
  return p;
}

// With no Context, nothing can cancel the fit.
lo::Fit fit_of(const Problem& p, velmor::Context* context = nullptr) {
  return lo::fit(p.x, p.d, p.y, p.w, p.options, context);
}

// The collinear case solves nearly singular local fits by pseudoinverse:
// singular values just above the cut amplify last-bit differences by their
// ratio to the largest, about 1e4 here, so it gets a tolerance of its own.
double tolerance_of(const std::string& name) { return name == "d2_collinear" ? 1e-8 : 1e-11; }

// Every block the kernel allocated must be gone once a front-end call returns, whether it returned
// a fit or threw.
void expect_no_blocks() { EXPECT_TRUE(lo::detail::state().blocks.empty()); }

// Surface 0 is the interpolating surface, so only those cases export a k-d tree to compare. Direct
// fits skip the tree checks.
TEST(LoessFit, EqualsR) {
  const Cases& c = Cases::get();
  for (const std::string name : kCases) {
    SCOPED_TRACE(name);
    Problem p = problem(name);
    lo::Fit f = fit_of(p);
    expect_no_blocks();
    const double rel = tolerance_of(name);
    expect_close(f.fitted, c.at(name + ".fitted"), "fitted", rel);
    EXPECT_EQ(f.warnings, loess_test::r_warnings(name + ".fit"));
    const auto& st = c.at(name + ".stats");
    // The braced list follows the order of R's stats field: enp, s, one.delta, two.delta,
    // trace.hat.
    expect_close({f.enp, f.s, f.one_delta, f.two_delta, f.trace_hat}, st, "enp, s, one.delta, two.delta, trace.hat", rel);
    expect_close(f.robust, c.at(name + ".robust"), "robust", rel);
    // The divisor and the cut values xi are held to 1e-14, much tighter than the fit's tolerance.
    expect_close(f.divisor, c.at(name + ".divisor"), "divisor", 1e-14);
    if (p.options.surface == 0) {
      const auto& par = c.at(name + ".kd_parameter");
      // parameter has 7 integers; index 3 is the cell count and index 4 the vertex count. These
      // and the split codes in a must match R exactly, since any difference changes the tree's
      // shape.
      for (int i = 0; i < 7; ++i) EXPECT_EQ(f.kd.parameter[i], static_cast<int>(par[i])) << "parameter " << i;
      const auto& a = c.at(name + ".kd_a");
      ASSERT_EQ(f.kd.a.size(), a.size());
      for (std::size_t i = 0; i < a.size(); ++i) EXPECT_EQ(f.kd.a[i], static_cast<int>(a[i]));
      expect_close(f.kd.xi, c.at(name + ".kd_xi"), "xi", 1e-14);
      expect_close(f.kd.vval, c.at(name + ".kd_vval"), "vval", rel);
    }
  }
}

// Interpolating fits are predicted through predict_se, which also yields standard errors, residual
// scale and df. Direct fits can only go through predict, because predict_se refuses them.
TEST(LoessPredict, EqualsRWithNaOutside) {
  const Cases& c = Cases::get();
  for (const std::string name : kCases) {
    SCOPED_TRACE(name);
    Problem p = problem(name);
    lo::Fit f = fit_of(p);
    const double rel = tolerance_of(name);
    const auto& want = c.at(name + ".predict");
    std::vector<std::string> warnings;
    if (p.options.surface == 0) {
      lo::Prediction pr = lo::predict_se(f, p.newdata, &warnings, nullptr);
      expect_no_blocks();
      expect_close(pr.fit, want, "fit", rel);
      for (std::size_t i = 0; i < want.size(); ++i)
        if (std::isnan(want[i])) {
          EXPECT_TRUE(velmor_is_na_real(pr.fit[i])) << i;
        }
      expect_close(pr.se_fit, c.at(name + ".predict_se"), "se.fit", rel);
      const auto& sd = c.at(name + ".predict_scale_df");
      // The fixture holds the residual scale first and the degrees of freedom second.
      EXPECT_TRUE(close(pr.residual_scale, sd[0], rel)) << pr.residual_scale << " vs " << sd[0];
      EXPECT_TRUE(close(pr.df, sd[1], rel)) << pr.df << " vs " << sd[1];
    } else {
      expect_close(lo::predict(f, p.newdata, &warnings, nullptr), want, "fit", rel);
    }
    EXPECT_EQ(warnings, loess_test::r_warnings(name + ".predict"));
  }
}

TEST(LoessPredict, MissingNewDataGiveNa) {
  // The two names are used only for their two-predictor data; each is fitted in turn and then
  // predicted at the same three rows.
  for (const char* name : {"d2_interp", "d2_direct_raw"}) {
    Problem p = problem(name);
    lo::Fit f = fit_of(p);
    // With d = 2, the first three values are the first column and the last three the second.
    std::vector<double> nd = {1.0, velmor_na_real(), std::nan(""), 0.5, 1.0, 1.0};  // rows (1,0.5) (NA,1) (NaN,1)
    std::vector<double> got = lo::predict(f, nd, nullptr, nullptr);
    EXPECT_TRUE(std::isfinite(got[0])) << name;
    EXPECT_TRUE(velmor_is_na_real(got[1])) << name;
    EXPECT_TRUE(velmor_is_na_real(got[2])) << name;
  }
}

// Exact equality, not close(): evaluating the saved tree at the data must reproduce the fitted
// values bit for bit.
TEST(LoessFit, SavedTreePredictsTheFittedValues) {
  Problem p = problem("d2_interp");
  lo::Fit f = fit_of(p);
  std::vector<double> at = lo::predict(f, p.x, nullptr, nullptr);
  for (std::size_t i = 0; i < at.size(); ++i) EXPECT_EQ(at[i], f.fitted[i]) << i;
}

// Points on a 3 x 3 grid: neighbouring cells are cut at the same values, so
// a split near the end of the build creates one vertex and reuses another.
// The restored tree's vertex table has exactly nv rows and must take that
// split without a spare row. R 4.2 builds nc = 21 cells and nv = 19 vertices
// here (loess(y ~ x1 + x2, span = 0.3)$kd$parameter) and predicts the fitted
// values at the data.
TEST(LoessFit, GridDataRestoreWithoutASpareVertexRow) {
  // Both predictors take only the values 0, 1 and 2, so the 30 points fall on 9 grid points with
  // repeats.
  const std::vector<double> x1 = {2, 0, 1, 0, 0, 2, 2, 2, 2, 2, 1, 0, 1, 1, 1, 2, 2, 2, 2, 1, 1, 0, 1, 1, 0, 2, 1, 2, 0, 1};
  const std::vector<double> x2 = {0, 1, 1, 2, 0, 0, 0, 2, 2, 0, 0, 1, 2, 2, 1, 1, 1, 2, 2, 2, 1, 1, 1, 2, 1, 0, 2, 2, 2, 1};
  const std::vector<double> y = {9.33, 3.79, 4.97, 8.66, 8.78, 8.68, 1.26, 2.54, 2.69, 4.8, 3.63, 0.85, 7.11, 0.43, 7.71,
                                 3.95, 8.4,  4.41, 5.03, 3.27, 3.63, 7,    5.68, 6.45, 3.48, 9.16, 6.82, 6.33, 4.09, 0.78};
  // The predictors are stacked column by column: x1's 30 values, then x2's.
  std::vector<double> x = x1;
  x.insert(x.end(), x2.begin(), x2.end());
  lo::Options o;
  o.span = 0.3;
  // All options are the defaults except span, and the empty weights mean unweighted.
  lo::Fit f = lo::fit(x, 2, y, {}, o, nullptr);
  EXPECT_EQ(f.kd.parameter[3], 21);
  EXPECT_EQ(f.kd.parameter[4], 19);
  std::vector<double> at = lo::predict(f, x, nullptr, nullptr);
  for (std::size_t i = 0; i < at.size(); ++i) EXPECT_EQ(at[i], f.fitted[i]) << i;
}

TEST(LoessStatistics, ApproximateTrace) {
  struct Case {
    int tau, d;
    double span, want;
  };
  // g1 = 1.09875 for d = 1; b = 1 + (g1 - span)/span = 1.465 at span 0.75;
  // span 1.5 leaves b = 1, so trL is the parameter count.
  const Case cases[] = {{2, 1, 0.75, 2.93}, {3, 1, 0.75, 4.395}, {2, 1, 1.5, 2.0}, {3, 1, 1.5, 3.0}};
  for (const Case& c : cases) {
    int tau = c.tau, d = c.d;
    double span = c.span, trl = 0;
    ehg196_(&tau, &d, &span, &trl);
    // The allowed error is one step to the next double above want, so trL must agree to the last
    // bit or nearly.
    EXPECT_LE(std::fabs(trl - c.want), std::nextafter(c.want, 10.0) - c.want) << c.tau << " " << c.span;
  }
}

TEST(LoessStatistics, CorrectionCurvePassesThroughItsKnots) {
  const double knots[10] = {-0.005, 0.1204, 0.2017, 0.2815, 0.3705, 0.4536, 0.5591, 0.7132, 0.8751, 1.005};
  const double values[10] = {-0.090572, 0.095807, 0.026152, -0.031926, -0.053718,
                             -0.06417,  -0.058387, -0.020636, 0.040172, -0.010856};
  for (int i = 0; i < 10; ++i) {
    double z = knots[i];
    // Exact equality: at each knot the curve must return its tabulated value unchanged.
    EXPECT_EQ(ehg176_(&z), values[i]) << z;
  }
}

TEST(LoessStatistics, ChernobylWarningsClampZ) {
  // z clamped to 1 (trL below k) or 0 (trL above n) makes the exponent's
  // product 0, so both deltas are n - trL exactly.
  struct Case {
    double trl;
    std::string warning;
  };
  for (const Case& c : {Case{1.5, "Chernobyl! trL<k 1.5"}, Case{200.0, "Chernobyl! trL>n 200"}}) {
    // ehg141_ appends its warning straight to the shared list, so the list is cleared first for
    // the size check to see only this call's warning.
    velmor::loess::detail::state().warnings.clear();
    double trl = c.trl, d1 = 0, d2 = 0;
    int n = 100, deg = 2, k = 3, d = 1, nsing = 0, dk = 0;
    ehg141_(&trl, &n, &deg, &k, &d, &nsing, &dk, &d1, &d2);
    EXPECT_EQ(dk, 3);
    // Traced: 100 - 1.5 = 98.5, and 100 - 200 = -100.
    EXPECT_EQ(d1, 100 - c.trl);
    EXPECT_EQ(d2, 100 - c.trl);
    ASSERT_EQ(velmor::loess::detail::state().warnings.size(), 1u);
    EXPECT_EQ(velmor::loess::detail::state().warnings[0], c.warning);
  }
  // Leaves the shared warning list empty for any later test in the same process.
  velmor::loess::detail::state().warnings.clear();
}

TEST(LoessStatistics, ExactDeltasOfTheIdentity) {
  int n = 4;
  std::vector<double> L(16, 0.0), LL(16, 0.0);
  // Index i * 5 = i * 4 + i is the diagonal of a 4 x 4 matrix, so L is the identity. Then I - L is
  // zero, and trL is 4 while both deltas are 0.
  for (int i = 0; i < 4; ++i) L[i * 5] = 1.0;
  double trl, d1, d2;
  lowesc_(&n, L.data(), LL.data(), &trl, &d1, &d2);
  EXPECT_EQ(trl, 4.0);
  EXPECT_EQ(d1, 0.0);
  EXPECT_EQ(d2, 0.0);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(L[i], i % 5 == 0 ? 1.0 : 0.0);  // restored
}

TEST(LoessStatistics, RobustnessWeights) {
  struct Case {
    std::vector<double> residuals;
    double cmad;
  };
  // n = 5: six times the third smallest |residual|; n = 6: three times the
  // third plus fourth.
  const Case cases[] = {{{1, -3, 2, 0.5, -10}, 6 * 2}, {{1, -3, 2, 0.5, -10, 4}, 3 * (2 + 3)}};
  for (const Case& c : cases) {
    int n = static_cast<int>(c.residuals.size());
    std::vector<double> res = c.residuals, rw(n);
    std::vector<int> pi(n);
    lowesw_(res.data(), &n, rw.data(), pi.data());
    for (int i = 0; i < n; ++i) {
      double r = std::fabs(c.residuals[i]) / c.cmad;
      // This is the bisquare with two cut-offs, computed as (1 - r^2)^2 through fma to match the
      // kernel's rounding. For example, residual -3 over 12 gives r = 0.25 and (1 - 0.0625)^2 =
      // 0.87890625.
      double want = r > 0.999 ? 0.0 : r > 0.001 ? std::pow(std::fma(-r, r, 1.0), 2) : 1.0;
      EXPECT_EQ(rw[i], want) << i;
    }
  }
  // exactly 0.999 cmad keeps its weight, just above gets 0; all zero: weights 1
  {
    int n = 5;
    // The three 1.0 values make the third smallest |residual| 1, so the ends sit at and just above
    // the cut.
    std::vector<double> res = {0.999 * 6, 1.0, 1.0, 1.0, -std::nextafter(0.999 * 6, 10.0)}, rw(5);
    std::vector<int> pi(5);
    lowesw_(res.data(), &n, rw.data(), pi.data());  // cmad = 6 * 1
    EXPECT_GT(rw[0], 0.0);
    EXPECT_EQ(rw[4], 0.0);
    std::vector<double> zeros(5, 0.0);
    // With every residual 0, the cmad is 0, yet every expected weight is 1.
    lowesw_(zeros.data(), &n, rw.data(), pi.data());
    for (double v : rw) EXPECT_EQ(v, 1.0);
  }
  {
    // pseudovalues with a mad of 0 are NaN
    int n = 3;
    // y equals yhat, so every residual is 0 and the mad is 0.
    std::vector<double> y = {1, 2, 3}, yhat = y, pw(3, 1.0), rw(3, 1.0), out(3);
    std::vector<int> pi(3);
    lowesp_(&n, y.data(), yhat.data(), pw.data(), rw.data(), pi.data(), out.data());
    for (double v : out) EXPECT_TRUE(std::isnan(v));
  }
}

TEST(LoessFit, StatisticsNone) {
  Problem p = problem("d1_interp_exact");
  // statistics = 2 skips the statistics. The trace and deltas stay 0 and s comes out infinite,
  // values the test pins exactly.
  p.options.statistics = 2;
  lo::Fit f = fit_of(p);
  EXPECT_EQ(f.trace_hat, 0.0);
  EXPECT_EQ(f.one_delta, 0.0);
  EXPECT_EQ(f.enp, -60.0);
  EXPECT_TRUE(std::isinf(f.s));
}

TEST(LoessFit, KernelWarningsTravelWithTheFit) {
  // n = 10, span 0.3: nf = 3 neighbours for 3 parameters.
  std::vector<double> x(10), y(10);
  for (int i = 0; i < 10; ++i) {
    x[i] = i;
    y[i] = std::sin(i);
  }
  lo::Options o;
  o.span = 0.3;
  o.surface = 1;
  // surface = 1 fits directly at every point, and the kernel's warning must come back in
  // f.warnings.
  lo::Fit f = lo::fit(x, 1, y, {}, o, nullptr);
  ASSERT_FALSE(f.warnings.empty());
  EXPECT_EQ(f.warnings[0], "span too small.   fewer data values than degrees of freedom.");
}

TEST(LoessFit, ErrorTable) {
  struct Case {
    const char* what;
    int d;
    std::vector<double> x, y, w;
    std::function<void(lo::Options&)> change;
    int status;
    std::string en, zh;
  };
  // x8 is two columns for y4 when d = 2, but twice too long for d = 1.
  const std::vector<double> x4 = {1, 2, 3, 4}, y4 = {1, 3, 2, 4}, x8 = {1, 2, 3, 4, 2, 1, 4, 3};
  const double nan = std::nan(""), inf = INFINITY;
  auto none = [](lo::Options&) {};
  // In this table, status 1 marks argument checks, status 2 marks non-finite x or y, and status 6
  // marks the kernel-style "foreign function call" messages.
  const std::vector<Case> cases = {
      {"d 5", 5, std::vector<double>(20, 1.0), y4, {}, none, 1, "loess: only 1-4 predictors are allowed.", "loess:只允许 1–4 个自变量。"},
      {"d 0", 0, {}, y4, {}, none, 1, "loess: only 1-4 predictors are allowed.", "loess:只允许 1–4 个自变量。"},
      {"empty y", 1, {}, {}, {}, none, 1, "loess: invalid 'x' or 'y'.", "loess:x 或 y 无效。"},
      {"x length", 1, x8, y4, {}, none, 1, "loess: invalid 'x' or 'y'.", "loess:x 或 y 无效。"},
      {"weights", 1, x4, y4, {1, 1}, none, 1, "loess: weights differ in length from y.", "loess:权重与 y 的长度不一致。"},
      {"x NaN", 1, {1, nan, 3, 4}, y4, {}, none, 2, "loess: x contains missing or infinite values.", "loess:x 含有缺失值或无穷值。"},
      {"y Inf", 1, x4, {1, inf, 3, 4}, {}, none, 2, "loess: y contains missing or infinite values.", "loess:y 含有缺失值或无穷值。"},
      {"degree 3", 1, x4, y4, {}, [](lo::Options& o) { o.degree = 3; }, 1, "loess: 'degree' must be 0, 1 or 2.", "loess:degree 必须为 0、1 或 2。"},
      {"degree -1", 1, x4, y4, {}, [](lo::Options& o) { o.degree = -1; }, 1, "loess: 'degree' must be 0, 1 or 2.", "loess:degree 必须为 0、1 或 2。"},
      {"parametric length", 2, x8, y4, {}, [](lo::Options& o) { o.parametric = {true}; }, 1,
       "loess: 'parametric' and 'drop.square' need one value per predictor.", "loess:parametric 与 drop.square 需要每个自变量一个值。"},
      {"iterations", 1, x4, y4, {}, [](lo::Options& o) { o.family = 1; o.iterations = 0; }, 1,
       "loess: invalid 'iterations'.", "loess:iterations 无效。"},
      {"drop square degree 1", 2, x8, y4, {}, [](lo::Options& o) { o.degree = 1; o.drop_square = {true, false}; }, 1,
       "loess: specified the square of a factor predictor to be dropped when degree = 1.", "loess:degree = 1 时不能去掉自变量的平方项。"},
      {"drop square one predictor", 1, x4, y4, {}, [](lo::Options& o) { o.drop_square = {true}; }, 1,
       "loess: specified the square of a predictor to be dropped with only one numeric predictor.", "loess:只有一个自变量时不能去掉其平方项。"},
      {"all parametric", 1, x4, y4, {}, [](lo::Options& o) { o.parametric = {true}; }, 1,
       "loess: specified parametric for all predictors.", "loess:不能所有自变量都设为参数项。"},
      {"NaN weight", 1, x4, y4, {1, nan, 1, 1}, none, 6, "loess: NA/NaN/Inf in foreign function call (arg 3).", "loess:外部函数调用中有 NA/NaN/Inf(参数 3)。"},
      {"too few rows to scale", 2, {1, 2}, {1}, {}, none, 6, "loess: NA/NaN/Inf in foreign function call (arg 2).", "loess:外部函数调用中有 NA/NaN/Inf(参数 2)。"},
  };
  for (const Case& c : cases) {
    lo::Options o;
    // Each change edits default Options; none keeps the defaults.
    c.change(o);
    SCOPED_TRACE(c.what);
    EXPECT_VELMOR_ERROR(lo::fit(c.x, c.d, c.y, c.w, o, nullptr), c.status, c.en, c.zh);
    // A refused fit must also leave no tracked blocks behind.
    expect_no_blocks();
  }
  // gaussian family ignores iterations
  lo::Options o;
  o.iterations = 0;
  o.span = 2.0;
  // iterations = 0 is refused with family 1, but the default family replaces it with 1. A span of
  // 2.0 keeps four points from tripping the too-small-span check.
  EXPECT_EQ(lo::fit(x4, 1, y4, {}, o, nullptr).iterations, 1);

  Problem p = problem("d2_interp");
  lo::Fit f = fit_of(p);
  // Five values cannot split into whole rows of two predictors, so predict reports the wrong
  // column count.
  std::vector<double> five(5, 1.0);
  EXPECT_VELMOR_ERROR(lo::predict(f, five, nullptr, nullptr), 1, "loess: new data have the wrong number of columns.",
                      "loess:新数据的列数不对。");
  // Empty new data gives empty results from both calls rather than an error.
  EXPECT_TRUE(lo::predict(f, {}, nullptr, nullptr).empty());
  lo::Prediction empty = lo::predict_se(f, {}, nullptr, nullptr);
  EXPECT_TRUE(empty.fit.empty() && empty.se_fit.empty());

  Problem q = problem("d1_direct_deg1");
  lo::Fit g = fit_of(q);
  EXPECT_VELMOR_ERROR(lo::predict_se(g, q.newdata, nullptr, nullptr), 1,
                      "loess: standard errors are available only for surface = \"interpolate\".",
                      "loess:只有 surface = \"interpolate\" 时才能计算标准误。");
  // a tampered saved tree is refused before the kernel reads it
  f.kd.a.pop_back();
  // Once shortened, a no longer matches the cell count, and the call fails with status 6 and
  // leaves no blocks.
  EXPECT_EQ(velmor::testing::status_of([&] { lo::predict(f, p.newdata, nullptr, nullptr); }), 6);
  expect_no_blocks();
}

TEST(LoessFit, CancellationGivesStatus5AndFreesEverything) {
  Problem p = problem("d1_symmetric");
  // The callback always returns true, so the first poll cancels.
  velmor::Context context(1, velmor::Mode::normal, [](double, const char*) { return true; });
  EXPECT_VELMOR_ERROR(fit_of(p, &context), 5, "Cancelled by the user.", "已被用户取消。");
  expect_no_blocks();
  // The shared state's context must be reset, or a later call would poll a Context that no longer
  // exists.
  EXPECT_EQ(lo::detail::state().context, nullptr);
}

TEST(LoessFit, ThreadsRunIndependentFits) {
  const char* names[] = {"d1_interp_exact", "d2_interp_exact", "d1_symmetric", "d2_direct_exact"};
  std::vector<lo::Fit> serial;
  for (const char* n : names) serial.push_back(fit_of(problem(n)));
  // The vector is sized before any thread starts, so each thread writes only its own slot and
  // nothing reallocates while they run.
  std::vector<lo::Fit> parallel(4);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) threads.emplace_back([&, t] { parallel[t] = fit_of(problem(names[t])); });
  for (auto& t : threads) t.join();
  for (int t = 0; t < 4; ++t) {
    // Bitwise equality with the serial run shows one fit's kernel state does not leak into another
    // running at the same time.
    EXPECT_EQ(parallel[t].fitted, serial[t].fitted) << names[t];
    EXPECT_EQ(parallel[t].one_delta, serial[t].one_delta) << names[t];
    EXPECT_EQ(parallel[t].warnings, serial[t].warnings) << names[t];
  }
}

}  // namespace

namespace {

// Degenerate inputs end in a fit or in a velmor::Error, never in a crash or
// an access outside an array (this test matters most under the sanitizers).
TEST(LoessFit, DegenerateInputsFailCleanly) {
  struct Case {
    const char* what;
    int d;
    std::vector<double> x, y;
    std::function<void(lo::Options&)> change;
  };
  std::vector<double> ramp(20), same(20, 3.0), wave(20);
  for (int i = 0; i < 20; ++i) {
    ramp[i] = i;
    wave[i] = std::sin(i);
  }
  // ramp2 is two columns (ramp, then wave), and same2 is two constant columns.
  std::vector<double> ramp2 = ramp, same2 = same;
  ramp2.insert(ramp2.end(), wave.begin(), wave.end());
  same2.insert(same2.end(), same.begin(), same.end());
  auto none = [](lo::Options&) {};
  const std::vector<Case> cases = {
      {"one observation", 1, {1}, {2}, none},
      {"one observation, wide span", 1, {1}, {2}, [](lo::Options& o) { o.span = 2; }},
      {"two observations", 1, {1, 2}, {2, 1}, [](lo::Options& o) { o.span = 1; }},
      {"three rows scaled", 2, {1, 2, 3, 3, 1, 2}, {1, 2, 3}, none},
      {"constant x", 1, same, wave, none},
      {"constant x, exact", 1, same, wave, [](lo::Options& o) { o.statistics = 1; }},
      {"constant x in two", 2, same2, wave, [](lo::Options& o) { o.normalize = false; }},
      {"constant y, symmetric", 1, ramp, same, [](lo::Options& o) { o.family = 1; }},
      {"huge span", 1, ramp, wave, [](lo::Options& o) { o.span = 1e300; }},
      {"cell 0", 2, ramp2, wave, [](lo::Options& o) { o.cell = 0; o.normalize = false; }},
      {"huge cell", 1, ramp, wave, [](lo::Options& o) { o.cell = 1e300; }},
      {"negative cell", 1, ramp, wave, [](lo::Options& o) { o.cell = -1; }},
      {"degree 0 exact", 2, ramp2, wave, [](lo::Options& o) { o.degree = 0; o.statistics = 1; }},
      {"surface 2", 1, ramp, wave, [](lo::Options& o) { o.surface = 2; }},
  };
  // A successful fit passes; only a thrown error's status is checked. The real check is that
  // nothing crashes and no block remains.
  for (const Case& c : cases) {
    lo::Options o;
    c.change(o);
    try {
      lo::Fit f = lo::fit(c.x, c.d, c.y, {}, o, nullptr);
      // Takes the first d values of x as one point to predict at.
      std::vector<double> at(c.x.begin(), c.x.begin() + c.d);
      lo::predict(f, at, nullptr, nullptr);
      // predict_se is called only for surface 0, since it refuses any other surface.
      if (f.options.surface == 0) lo::predict_se(f, at, nullptr, nullptr);
    } catch (const velmor::Error& e) {
      EXPECT_TRUE(e.status() == 1 || e.status() == 2 || e.status() == 6) << c.what << ": " << e.en();
    }
    expect_no_blocks();
  }
}

// A Fit changed after fitting into options that fit() refuses is refused
// before the kernel sizes anything by them.
TEST(LoessPredict, RefusesAFitWithOptionsFitWouldRefuse) {
  Problem p = problem("d2_direct_raw");
  const lo::Fit good = fit_of(p);
  // Each change leaves the fit's arrays valid and breaks only one option. An out-of-range degree,
  // both predictors parametric and surface 3 are all outside what fit() accepts.
  const std::vector<std::function<void(lo::Fit&)>> changes = {
      [](lo::Fit& f) { f.options.degree = 5; },
      [](lo::Fit& f) { f.options.degree = -1; },
      [](lo::Fit& f) { f.options.parametric = {true, true}; },
      [](lo::Fit& f) { f.options.surface = 3; },
  };
  for (std::size_t i = 0; i < changes.size(); ++i) {
    // Each change works on a fresh copy, so one edit never carries into the next.
    lo::Fit f = good;
    changes[i](f);
    SCOPED_TRACE("change " + std::to_string(i));
    // All four changes are refused with the same status 1 and the same message.
    EXPECT_VELMOR_ERROR(lo::predict(f, p.newdata, nullptr, nullptr), 1, "loess: invalid fit object.", "loess:拟合对象无效。");
    expect_no_blocks();
  }
}

}  // namespace
