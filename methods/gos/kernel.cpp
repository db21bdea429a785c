// The similarity kernel: a serial path for one κ and a parallel path that
// shares the exponent work of a point among every κ of a list. Both do the
// same floating-point operations in the same order wherever a value reaches
// the result, so they agree bit for bit.
#include "methods/gos/kernel.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <stdexcept>

#include "core/context.hpp"
#include "core/error.hpp"
#include "core/stage_progress.hpp"
#include "core/thread_pool.hpp"
#include "rcompat/rinterface.hpp"
#include "rcompat/sequence.hpp"
#include "rcompat/summary.hpp"

namespace velmor::methods::gos {

// The six uncertainty levels, ascending; uncertainties_of relies on that order, because it orders
// the values only from the position of kZeta[0] upward.
const std::array<double, 6> kZeta = {0.9, 0.95, 0.99, 0.995, 0.999, 1.0};

namespace {

// Points handed to one parallel_for task. Each task writes only the columns p of its own range, so
// tasks share no output slot; they share only the progress counter.
constexpr std::int64_t kPointsPerTask = 16;
// Below this an exponent is not trusted to order its exponential, so every
// covariate is evaluated.
constexpr double kExpCut = -700.0;
// An exponent more than this above the smallest is taken to give a strictly larger exponential, so
// its exponential is not evaluated.
constexpr double kExpMargin = 1e-12;

// Every matrix must hold exactly rows × cols values. The training and prediction matrices must
// share their covariate count, and y needs one value per training row; otherwise invalid_argument
// is thrown before any work.
void check_shapes(const Matrix& train, std::span<const double> y, const Matrix& points) {
  if (train.cols != points.cols || y.size() != train.rows ||
      train.values.size() != train.rows * static_cast<std::size_t>(train.cols) ||
      points.values.size() != points.rows * static_cast<std::size_t>(points.cols)) {
    throw std::invalid_argument("gos kernel: matrices of mismatched shapes");
  }
}

// Exponents of covariate i between prediction point p and every training
// sample: l[j] = -(d_j^2) / h with the bandwidth from S = sum of d_j^2.
void covariate_exponents(const Matrix& train, const Matrix& points, std::size_t p, std::int32_t i, double sigma,
                         std::vector<double>& squares, double* l) {
  // In column-major layout, covariate i of all n training samples is one contiguous run starting
  // at i * n.
  const std::size_t n = train.rows;
  const double* column = train.values.data() + static_cast<std::size_t>(i) * n;
  const double xp = points.at(p, i);
  for (std::size_t j = 0; j < n; ++j) {
    const double d = xp - column[j];
    squares[j] = d * d;
  }
  // The bandwidth divides S by the number of prediction points, not training samples. For example,
  // sigma 2, S 400 and 4 points give t = 4 / sqrt(100) = 0.4, h = 0.32 and l[j] = -d_j^2 / 0.32.
  const double s = r::sum(squares, false);
  const double t = (sigma * sigma) / std::sqrt(s / static_cast<double>(points.rows));
  const double h = (t * t) * 2.0;
  for (std::size_t j = 0; j < n; ++j) l[j] = -squares[j] / h;
}

// The type-7 combination of the lo-th and hi-th smallest values at g.
double type7(double x_lo, double x_hi, double g, double lo) {
  // Interpolation happens only when g has a fractional part and both neighbours are defined and
  // differ. Equal neighbours return x_lo itself, so no rounding from h * x + (1 - h) * x enters.
  if (lo < g && !std::isnan(x_hi) && !std::isnan(x_lo) && x_hi != x_lo) {
    const double h = g - lo;
    const double a = h * x_hi;
    const double b = (1.0 - h) * x_lo;
    return a + b;
  }
  return x_lo;
}

// The 1-based type-7 position 1 + (v - 1) p, with p clamped to [0, 1]. For v = 11 and p = 0.9, g =
// 10. An empty set gives position 1.
double quantile_position(std::size_t v, double p) {
  const double spread = v > 0 ? static_cast<double>(v - 1) : 0.0;
  return 1.0 + spread * std::clamp(p, 0.0, 1.0);
}

// The six uncertainties from the kept similarities: one partial selection at
// the lowest level, then a sort of the part above it, which holds every
// level's order statistics.
void uncertainties_of(std::vector<double>& kept, std::array<std::vector<double>, 6>& out, std::size_t point) {
  // An empty kept set gives every level 1 - R_NaReal at this point and skips the selection.
  const std::size_t v = kept.size();
  if (v == 0) {
    for (auto& u : out) u[point] = 1.0 - R_NaReal;
    return;
  }
  // The 0-based lower index of the lowest level. Every higher level has a lower index at least
  // this large and an upper index at most v, so only the tail from here needs ordering. For v =
  // 11, first = 9, and level 1 reads index 10.
  const auto first = static_cast<std::size_t>(std::floor(quantile_position(v, kZeta[0]))) - 1;
  std::nth_element(kept.begin(), kept.begin() + static_cast<std::ptrdiff_t>(first), kept.end());
  std::sort(kept.begin() + static_cast<std::ptrdiff_t>(first), kept.end());
  for (std::size_t k = 0; k < kZeta.size(); ++k) {
    const double g = quantile_position(v, kZeta[k]);
    const double lo = std::floor(g);
    const double hi = std::ceil(g);
    const double q =
        type7(kept[static_cast<std::size_t>(lo) - 1], kept[static_cast<std::size_t>(hi) - 1], g, lo);
    out[k][point] = 1.0 - q;
  }
}

}  // namespace

// Zero returns exactly 1. For |l| <= 2^-26, the term dropped from 1 + l is at most l^2 / 2 <=
// 2^-53.
double exp_near_zero(double l) {
  if (l == 0.0) return 1.0;
  if (std::fabs(l) <= 0x1p-26) return 1.0 + l;
  const double e = std::exp(l);
  // When both are NaN, the input NaN is returned rather than the one exp produced, so its payload
  // survives.
  return std::isnan(e) && std::isnan(l) ? l : e;
}

void similarity_nan_error() {
  throw_error(VELMOR_E_INVALID_INPUT,
              "GOS: a similarity is undefined (NaN), so quantile() fails as in R: missing values and NaN's not "
              "allowed if 'na.rm' is FALSE. Usually a covariate is constant (standard deviation 0) or has "
              "non-finite values; remove it.",
              "GOS:相似度无定义(NaN),与 R 一样 quantile() 报错:na.rm 为 FALSE 时不允许缺失值或 NaN。"
              "通常是某个协变量为常数(标准差为 0)或含非有限值;请去掉该协变量。");
}

// One scratch buffer is refilled per covariate: the training column first, then the prediction
// column. A matrix with no columns gives an empty vector.
std::vector<double> covariate_sd(const Matrix& train, const Matrix& points) {
  std::vector<double> out(static_cast<std::size_t>(std::max(train.cols, 0)));
  std::vector<double> both(train.rows + points.rows);
  for (std::int32_t i = 0; i < train.cols; ++i) {
    const auto c = static_cast<std::size_t>(i);
    std::copy_n(train.values.begin() + static_cast<std::ptrdiff_t>(c * train.rows), train.rows, both.begin());
    std::copy_n(points.values.begin() + static_cast<std::ptrdiff_t>(c * points.rows), points.rows,
                both.begin() + static_cast<std::ptrdiff_t>(train.rows));
    out[c] = r::sd(both, false);
  }
  return out;
}

// Reorders values: nth_element puts the lo-th smallest at index lo - 1, with every later element
// no smaller.
double quantile_select(std::vector<double>& values, double p) {
  const std::size_t v = values.size();
  const double g = quantile_position(v, p);
  const double lo = std::floor(g);
  const double hi = std::ceil(g);
  // With the clamped position this triggers only for an empty vector, where g = 1 exceeds v = 0,
  // and it returns R_NaReal.
  if (lo < 1.0 || lo > static_cast<double>(v)) return R_NaReal;
  const auto at = static_cast<std::size_t>(lo) - 1;
  std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(at), values.end());
  const double x_lo = values[at];
  // Since every element after `at` is at least x_lo, their minimum is the next order statistic,
  // which is the hi-th smallest because hi = lo + 1.
  const double x_hi =
      hi > lo ? *std::min_element(values.begin() + static_cast<std::ptrdiff_t>(at) + 1, values.end()) : x_lo;
  return type7(x_lo, x_hi, g, lo);
}

// Rows are copied in the listed order, and repeats are allowed. A row index past the matrix throws
// out_of_range during the copy.
Matrix select_rows(const Matrix& m, std::span<const std::size_t> rows) {
  Matrix out;
  out.rows = rows.size();
  out.cols = m.cols;
  out.values.resize(out.rows * static_cast<std::size_t>(std::max(m.cols, 0)));
  for (std::int32_t c = 0; c < m.cols; ++c) {
    const std::size_t base = static_cast<std::size_t>(c) * out.rows;
    for (std::size_t k = 0; k < rows.size(); ++k) {
      // Checked for each column pass, so the throw can come after earlier columns were filled.
      if (rows[k] >= m.rows) throw std::out_of_range("gos select_rows: row outside the matrix");
      out.values[base + k] = m.at(rows[k], c);
    }
  }
  return out;
}

Prediction gos_predict(const Matrix& train, std::span<const double> y, const Matrix& points, Context& ctx,
                       double kappa) {
  check_shapes(train, y, points);
  const std::size_t n = train.rows;
  const std::size_t m = points.rows;
  const std::vector<double> sigma = covariate_sd(train, points);
  Prediction out;
  out.predictions.resize(m);
  for (auto& u : out.uncertainties) u.resize(m);
  std::vector<double> squares(n), exponents(n), similarity(n), kept, weighted;
  // The threshold is the (1 - κ) quantile, keeping about the top κ share. With n = 100 and κ =
  // 0.05, g = 95.05 and samples 96 to 100 in rank order pass, plus any ties. κ = 1 gives p = 0 and
  // keeps every sample.
  const double threshold_p[] = {1.0 - kappa};
  for (std::size_t p = 0; p < m; ++p) {
    ctx.check_cancel();
    for (std::int32_t i = 0; i < train.cols; ++i) {
      covariate_exponents(train, points, p, i, sigma[static_cast<std::size_t>(i)], squares, exponents.data());
      for (std::size_t j = 0; j < n; ++j) {
        const double s = exp_near_zero(exponents[j]);
        // The similarity is the minimum over covariates of each covariate's exponential. A NaN
        // from either side is stored as R_NaReal, so the check below catches it.
        if (i == 0) {
          similarity[j] = s;
        } else if (std::isnan(similarity[j]) || std::isnan(s)) {
          similarity[j] = R_NaReal;
        } else {
          similarity[j] = std::min(similarity[j], s);
        }
      }
    }
    for (double s : similarity) {
      if (std::isnan(s)) similarity_nan_error();
    }
    // Each prediction point gets its own threshold from the full similarity vector, which is left
    // in sample order for pairing with y.
    const double q = r::quantile7(similarity, threshold_p, false)[0];
    kept.clear();
    weighted.clear();
    for (std::size_t j = 0; j < n; ++j) {
      if (similarity[j] >= q) {
        kept.push_back(similarity[j]);
        weighted.push_back(similarity[j] * y[j]);
      }
    }
    // A weighted mean of the kept responses. If every kept similarity is 0, this is 0 / 0 and the
    // point's prediction is NaN; run_gos counts and warns about those.
    out.predictions[p] = r::sum(weighted, false) / r::sum(kept, false);
    const std::vector<double> u = r::quantile7(kept, kZeta, false);
    for (std::size_t k = 0; k < kZeta.size(); ++k) out.uncertainties[k][p] = 1.0 - u[k];
  }
  return out;
}

KappaPredictions gos_fast(const Matrix& train, std::span<const double> y, const Matrix& points,
                          std::span<const double> kappas, int uncertainty_index, Context& ctx,
                          StageProgress* progress) {
  check_shapes(train, y, points);
  // A non-negative index must name a κ of the list. A negative one means no uncertainties are
  // computed.
  if (uncertainty_index >= 0 && static_cast<std::size_t>(uncertainty_index) >= kappas.size()) {
    throw std::out_of_range("gos_fast: uncertainty index outside the κ list");
  }
  const std::size_t n = train.rows;
  const std::size_t m = points.rows;
  const auto K = static_cast<std::size_t>(std::max(train.cols, 0));
  const std::vector<double> sigma = covariate_sd(train, points);
  std::vector<double> probs(kappas.size());
  for (std::size_t k = 0; k < kappas.size(); ++k) probs[k] = 1.0 - kappas[k];
  KappaPredictions out;
  out.predictions.assign(kappas.size(), std::vector<double>(m));
  if (uncertainty_index >= 0) {
    for (auto& u : out.uncertainties) u.resize(m);
  }
  // This cast is only compared when uncertainty_index >= 0, so a negative index never selects a κ.
  const auto wanted = static_cast<std::size_t>(uncertainty_index);
  std::atomic<std::int64_t> done{0};

  parallel_for(ctx, static_cast<std::int64_t>(m), kPointsPerTask, [&](std::int64_t begin, std::int64_t end) {
    // Per-task scratch: all K exponent rows of the current point, laid out as exponents[i * n +
    // j].
    std::vector<double> exponents(n * K), squares(n), similarity(n), selection, kept;
    for (auto p = static_cast<std::size_t>(begin); p < static_cast<std::size_t>(end); ++p) {
      ctx.check_cancel();
      for (std::size_t i = 0; i < K; ++i) {
        covariate_exponents(train, points, p, static_cast<std::int32_t>(i), sigma[i], squares,
                            exponents.data() + i * n);
      }
      for (std::size_t j = 0; j < n; ++j) {
        // Because exp is monotone, the smallest exponent marks the smallest similarity. It is
        // found first, and any NaN exponent is noted along the way.
        double l_min = exponents[j];
        bool undefined = std::isnan(l_min);
        for (std::size_t i = 1; i < K; ++i) {
          const double l = exponents[i * n + j];
          undefined = undefined || std::isnan(l);
          if (l < l_min) l_min = l;
        }
        // A NaN exponent for any covariate fails as gos_predict does, where exp keeps the NaN into
        // the minimum.
        if (undefined) similarity_nan_error();
        // One exponential per sample unless another exponent is too close
        // to the smallest (or all are tiny) to be sure of the order.
        double s = exp_near_zero(l_min);
        for (std::size_t i = 0; i < K; ++i) {
          const double l = exponents[i * n + j];
          // Another exponent is evaluated only when it lies within kExpMargin of the smallest, or
          // when the smallest is below kExpCut. Otherwise its exponential is taken to be larger
          // and cannot lower s.
          if (l != l_min && !(l_min >= kExpCut && l > l_min + kExpMargin)) s = std::min(s, exp_near_zero(l));
        }
        similarity[j] = s;
      }
      for (std::size_t k = 0; k < probs.size(); ++k) {
        // A fresh copy for each κ, because quantile_select reorders its argument while similarity
        // must stay aligned with y.
        selection = similarity;
        const double q = quantile_select(selection, probs[k]);
        const bool with_uncertainty = uncertainty_index >= 0 && k == wanted;
        if (with_uncertainty) kept.clear();
        double weight = 0.0;
        double weighted = 0.0;
        // Kept similarities and weighted responses are summed in sample order, matching the order
        // gos_predict collects them.
        for (std::size_t j = 0; j < n; ++j) {
          if (similarity[j] >= q) {
            weight += similarity[j];
            weighted += similarity[j] * y[j];
            if (with_uncertainty) kept.push_back(similarity[j]);
          }
        }
        out.predictions[k][p] = weighted / weight;
        if (with_uncertainty) uncertainties_of(kept, out.uncertainties, p);
      }
    }
    // The operator += returns the new total. The task that completes the last points reports
    // nothing, leaving the final progress value to the caller.
    const std::int64_t d = done += end - begin;
    if (progress != nullptr && d < static_cast<std::int64_t>(m)) {
      progress->report(static_cast<double>(d), static_cast<double>(m));
    }
  });
  return out;
}

}  // namespace velmor::methods::gos
