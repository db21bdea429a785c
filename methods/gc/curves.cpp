// Curves of GC against the variable, quantile-bin means and the curve through
// them. Curve fits degrade instead of failing: a loess error selects a
// straight line, a later error no curve; a cancellation always goes through.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

#include "core/context.hpp"
#include "core/error.hpp"
#include "methods/gc/engine.hpp"
#include "rcompat/least_squares.hpp"
#include "rcompat/loess/loess.hpp"
#include "rcompat/rmath.hpp"
#include "rcompat/sequence.hpp"
#include "rcompat/summary.hpp"

namespace velmor::methods::gc {
namespace {

// The same rank-detection tolerance is used for the line fit and for the column solves of its
// band.
constexpr double kLmTolerance = 1e-7;

// `points` values from the smallest to the largest x, NaN passed over.
std::vector<double> grid_over(std::span<const double> x, int points) {
  // Starting at ±infinity and comparing with < and > skips NaN, since every comparison with NaN is
  // false.
  double lo = std::numeric_limits<double>::infinity();
  double hi = -lo;
  for (double v : x) {
    if (v < lo) lo = v;
    if (v > hi) hi = v;
  }
  return r::seq_default_length_out(lo, hi, static_cast<double>(points));
}

loess::Options curve_options(bool exact_trace) {
  loess::Options o;
  o.span = 0.75;
  o.degree = 2;
  o.family = 0;
  o.normalize = true;
  o.surface = 0;
  o.statistics = 0;
  // trace_hat is the only option that varies; fit_bin_curve always asks for the exact trace.
  o.trace_hat = exact_trace ? 0 : 1;
  o.cell = 0.2;
  o.iterations = 4;
  return o;
}

// Runs step(); false when it failed with an Error other than a cancellation,
// which always goes through.
template <class Step>
bool succeeds(Step&& step) {
  // Cancelled is caught before Error, so a cancellation is rethrown rather than turned into false.
  // Exceptions other than these two pass through unchanged.
  try {
    step();
    return true;
  } catch (const Cancelled&) {
    throw;
  } catch (const Error&) {
    return false;
  }
}

// Loess of y on x, or nothing when loess refuses the data or fails.
std::optional<loess::Fit> try_loess(std::span<const double> x, std::span<const double> y, bool exact_trace,
                                    Context* ctx) {
  // fit stays empty when loess::fit throws an Error, which sends the callers to the straight line.
  std::optional<loess::Fit> fit;
  succeeds([&] { fit = loess::fit(x, 1, y, {}, curve_options(exact_trace), ctx); });
  return fit;
}

struct Pairs {
  std::vector<double> x, y;
};

models::LmFit line_fit(std::span<const double> x, std::span<const double> y) {
  const std::size_t n = x.size();
  // The design is column-major, n rows by 2: first the intercept ones, then x, so x={2,5} gives
  // {1,1,2,5}.
  std::vector<double> design(2 * n, 1.0);
  std::copy(x.begin(), x.end(), design.begin() + static_cast<std::ptrdiff_t>(n));
  return models::lm_fit(design.data(), design.size(), static_cast<std::int32_t>(n), 2, y.data(), y.size(),
                        kLmTolerance);
}

// The grid's design in pivot order, the first `rank` columns only: 1 for the
// intercept, the grid value for the slope.
std::vector<double> grid_design(const models::LmFit& fit, std::span<const double> grid) {
  const auto m = grid.size();
  const auto rank = static_cast<std::size_t>(fit.rank);
  std::vector<double> X(m * rank);
  for (std::size_t p = 0; p < rank; ++p) {
    // Pivot entries are 1-based original column numbers, and 1 is the intercept. With rank 1 and
    // pivot {2,1}, only the x column is kept.
    const bool intercept = fit.qr.pivot.at(p) == 1;
    for (std::size_t i = 0; i < m; ++i) X[i + m * p] = intercept ? 1.0 : grid[i];
  }
  return X;
}

// predict.lm on a possibly rank-deficient fit: only the pivoted columns
// within the rank take part.
std::vector<double> line_at(const models::LmFit& fit, std::span<const double> grid) {
  const auto rank = static_cast<std::size_t>(fit.rank);
  std::vector<double> beta(rank);
  // The coefficients are read in the order of pivot, so beta lines up with the columns grid_design
  // returns.
  for (std::size_t p = 0; p < rank; ++p) beta[p] = fit.coefficients.at(static_cast<std::size_t>(fit.qr.pivot[p] - 1));
  const std::vector<double> X = grid_design(fit, grid);
  return models::r_matvec(X.data(), X.size(), static_cast<std::int32_t>(grid.size()), static_cast<std::int32_t>(rank),
                          beta.data(), beta.size());
}

std::vector<double> all_na(std::size_t n) { return std::vector<double>(n, velmor_na_real()); }

}  // namespace

std::vector<double> fit_line(std::span<const double> x, std::span<const double> y, std::span<const double> grid) {
  return line_at(line_fit(x, y), grid);
}

LineBand fit_line_band(std::span<const double> x, std::span<const double> y, std::span<const double> grid) {
  const models::LmFit fit = line_fit(x, y);
  LineBand out;
  out.fit = line_at(fit, grid);
  std::vector<double> squares(fit.residuals.size());
  for (std::size_t i = 0; i < squares.size(); ++i) squares[i] = fit.residuals[i] * fit.residuals[i];
  const double df = static_cast<double>(fit.df_residual);
  // The residual variance is the residual sum of squares divided by the residual degrees of
  // freedom.
  const double res_var = r::sum(squares, false) / df;

  // R's inverse column by column: the least-squares solution of R b = e_j,
  // un-pivoted, as qr.solve gives it.
  const auto rank = static_cast<std::size_t>(fit.rank);
  const auto n = static_cast<std::size_t>(fit.qr.n);
  std::vector<double> R(rank * rank, 0.0);
  for (std::size_t j = 0; j < rank; ++j) {
    // The upper triangle of R is taken from the compact QR, whose leading dimension is n, into a
    // rank-by-rank matrix.
    for (std::size_t i = 0; i <= j; ++i) R[i + rank * j] = fit.qr.qr.at(i + n * j);
  }
  const std::vector<double> X = grid_design(fit, grid);
  const auto m = grid.size();
  std::vector<double> ip(m, 0.0);
  const auto r32 = static_cast<std::int32_t>(rank);
  // Each pass solves for column j of R's inverse and adds res_var·(X·column)² to ip. After all
  // passes, ip holds the diagonal of res_var·X R⁻¹ R⁻ᵀ Xᵀ, the variance of the fitted line at each
  // grid point.
  for (std::size_t j = 0; j < rank; ++j) {
    std::vector<double> e(rank, 0.0);
    e[j] = 1.0;
    const models::QrFit q = models::cdqrls(R.data(), R.size(), r32, r32, e.data(), e.size(), kLmTolerance);
    std::vector<double> column(rank);
    // The solve's coefficients are in its own pivot order, so they are placed back at their
    // original positions.
    for (std::size_t p = 0; p < rank; ++p) column[static_cast<std::size_t>(q.pivot.at(p) - 1)] = q.coefficients[p];
    const std::vector<double> v =
        models::r_matvec(X.data(), X.size(), static_cast<std::int32_t>(m), r32, column.data(), column.size());
    for (std::size_t i = 0; i < m; ++i) ip[i] = ip[i] + res_var * (v[i] * v[i]);
  }
  // The two-sided 95% band is fit ± t·sqrt(ip); with df 10, t ≈ 2.228.
  const double t = rmath::qt(0.975, df, true, false);
  out.lower.resize(m);
  out.upper.resize(m);
  for (std::size_t i = 0; i < m; ++i) {
    const double h = t * std::sqrt(ip[i]);
    out.lower[i] = out.fit[i] - h;
    out.upper[i] = out.fit[i] + h;
  }
  return out;
}

CurveFit fit_curve(std::span<const double> x, std::span<const double> gc, bool exact, int points, Context* ctx) {
  CurveFit out;
  // The grid spans every x, including x values whose GC is missing.
  out.x = grid_over(x, points);
  // The pairs without NaN; the inputs themselves when none is dropped (at a
  // million points the copies cost more than the curve's evaluation).
  const std::size_t n = std::min(x.size(), gc.size());
  std::size_t complete = 0;
  for (std::size_t i = 0; i < n; ++i) complete += !std::isnan(gc[i]) && !std::isnan(x[i]);
  Pairs kept;
  if (complete < n) {
    kept.x.reserve(complete);
    kept.y.reserve(complete);
    for (std::size_t i = 0; i < n; ++i) {
      if (std::isnan(gc[i]) || std::isnan(x[i])) continue;
      kept.x.push_back(x[i]);
      kept.y.push_back(gc[i]);
    }
  }
  // When no pair was dropped, the inputs are used directly, trimmed to the shorter length n.
  const std::span<const double> kx = complete < n ? std::span<const double>(kept.x) : x.first(n);
  const std::span<const double> ky = complete < n ? std::span<const double>(kept.y) : gc.first(n);
  // A loess failure falls back to the line. A failure of the loess prediction or of the line
  // leaves out.ok false, and no line is tried after a failed prediction.
  const std::optional<loess::Fit> fit = try_loess(kx, ky, exact, ctx);
  out.ok = succeeds([&] {
    if (fit) {
      std::vector<std::string> warnings = fit->warnings;
      out.gc = loess::predict(*fit, out.x, &warnings, ctx);
      out.warnings = std::move(warnings);
      out.method = "loess";
    } else {
      out.gc = fit_line(kx, ky, out.x);
      out.method = "lm";
    }
  });
  if (!out.ok) {
    // Anything a failed step left behind, including its warnings, is replaced by an all-NA curve.
    out.gc = all_na(out.x.size());
    out.method = "none";
    out.warnings.clear();
  }
  return out;
}

BinMeans compute_bin_means(std::span<const double> x, std::span<const double> gc) {
  std::vector<double> probs(21);
  // The probabilities 0, 0.05, …, 1 give 21 breaks and at most 20 intervals.
  for (int i = 0; i <= 20; ++i) probs[static_cast<std::size_t>(i)] = static_cast<double>(i) * 0.05;
  // R's sort leaves missing quantiles out (none arise from a present value).
  std::vector<double> breaks = r::drop_nan(r::quantile7(x, probs, true));
  std::sort(breaks.begin(), breaks.end());
  // Tied quantiles collapse into one break, so heavily tied x gives fewer bins. Fewer than two
  // distinct breaks, as when every x is equal, returns empty bins.
  breaks.erase(std::unique(breaks.begin(), breaks.end()), breaks.end());
  BinMeans out;
  if (breaks.size() < 2) return out;
  // Both flags are true, so intervals are closed on the right and the first also includes its
  // lower end; an x outside the breaks or missing gets NA.
  const std::vector<std::int32_t> codes = r::bincode(x, breaks, true, true);
  const std::size_t intervals = breaks.size() - 1;
  std::vector<std::vector<double>> xs(intervals), gs(intervals);
  for (std::size_t i = 0; i < codes.size(); ++i) {
    const std::int32_t c = codes[i];
    if (c == na_integer || c < 1 || static_cast<std::size_t>(c) > intervals) continue;
    xs[static_cast<std::size_t>(c) - 1].push_back(x[i]);
    // A row with missing GC still counts toward the bin's x mean, so a bin can have an x mean, n
    // of 0 and a GC of NA.
    if (i < gc.size() && !std::isnan(gc[i])) gs[static_cast<std::size_t>(c) - 1].push_back(gc[i]);
  }
  const double na = velmor_na_real();
  for (std::size_t j = 0; j < intervals; ++j) {
    // Intervals with no rows are skipped, so bin numbers can have gaps.
    if (xs[j].empty()) continue;
    const auto n = static_cast<std::int32_t>(gs[j].size());
    const double g = n > 0 ? r::mean(gs[j], false) : na;
    // The half-width is t(0.975, n−1)·sd/√n; with n=4 and sd=0.2, 3.182·0.2/2 ≈ 0.318.
    const double hw = n >= 2 ? rmath::qt(0.975, static_cast<double>(n - 1), true, false) * r::sd(gs[j], false) /
                                   std::sqrt(static_cast<double>(n))
                             : na;
    out.bin.push_back(static_cast<std::int32_t>(j + 1));
    out.n.push_back(n);
    out.x.push_back(r::mean(xs[j], false));
    out.gc.push_back(g);
    out.half_width.push_back(hw);
    // When hw is NA, both bounds become NA through the arithmetic.
    out.lower.push_back(g - hw);
    out.upper.push_back(g + hw);
  }
  return out;
}

BinCurve fit_bin_curve(const BinMeans& bins, int points, Context* ctx) {
  BinCurve out;
  // Without bins the curve is empty, with ok and band left false.
  if (bins.x.empty()) {
    out.method = "none";
    return out;
  }
  out.x = grid_over(bins.x, points);
  Pairs kept;
  for (std::size_t j = 0; j < bins.x.size(); ++j) {
    // Bins whose GC mean is NA are left out of the fit, but the grid still spans their x.
    if (std::isnan(bins.gc[j])) continue;
    kept.x.push_back(bins.x[j]);
    kept.y.push_back(bins.gc[j]);
  }
  const std::optional<loess::Fit> fit = try_loess(kept.x, kept.y, true, ctx);
  out.ok = succeeds([&] {
    if (fit) {
      std::vector<std::string> warnings = fit->warnings;
      const loess::Prediction pred = loess::predict_se(*fit, out.x, &warnings, ctx);
      // The t quantile uses the loess prediction's own degrees of freedom.
      const double t = rmath::qt(0.975, pred.df, true, false);
      out.gc = pred.fit;
      out.lower.resize(out.x.size());
      out.upper.resize(out.x.size());
      for (std::size_t i = 0; i < out.x.size(); ++i) {
        const double h = t * pred.se_fit.at(i);
        out.lower[i] = pred.fit.at(i) - h;
        out.upper[i] = h + pred.fit.at(i);
      }
      out.warnings = std::move(warnings);
      out.method = "loess";
    } else {
      // The line fallback brings its own predict.lm band.
      LineBand band = fit_line_band(kept.x, kept.y, out.x);
      out.gc = std::move(band.fit);
      out.lower = std::move(band.lower);
      out.upper = std::move(band.upper);
      out.method = "lm";
    }
  });
  if (!out.ok) {
    out.gc = all_na(out.x.size());
    out.lower = all_na(out.x.size());
    out.upper = all_na(out.x.size());
    out.method = "none";
    out.warnings.clear();
  }
  const double na = velmor_na_real();
  // A point that lost either bound loses both. band turns true at the first point keeping both, so
  // a failed fit, whose bounds are all NA, leaves it false.
  for (std::size_t i = 0; i < out.x.size(); ++i) {
    if (std::isnan(out.lower[i]) || std::isnan(out.upper[i])) {
      out.lower[i] = na;
      out.upper[i] = na;
    } else {
      out.band = true;
    }
  }
  return out;
}

}  // namespace velmor::methods::gc
