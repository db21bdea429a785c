/*
 * Computes R's sum, mean, var, sd, cov and cor over double columns, following R's summation order
 * so results match to the rounding. cov_cor validates the columns through check_arguments, which
 * also maps the use code to a mode. It then drives one Engine: everything for mode 3, pairwise for
 * mode 2 and complete rows for the rest. The Engine fills a column-major x-by-y matrix preset to
 * NA with covariances. For correlations, to_correlation then divides them by standard deviations
 * and records any zero one. The scalar wrappers build one-column lists and read entry 0.
 */
#include "rcompat/summary.hpp"

#include <cmath>
#include <limits>

#include "core/error.hpp"
#include "rcompat/rinterface.hpp"

namespace velmor::r {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Comparisons with NaN are false, so NaN falls through; rounding beyond ±1 is cut back.
double clamp_cor(double r) {
  if (r >= 1.0) return 1.0;
  if (r <= -1.0) return -1.0;
  return r;  // NaN included
}

bool has_nan(std::span<const double> column) {
  for (double v : column)
    if (std::isnan(v)) return true;
  return false;
}

// Selects rows: all of them, or those whose flag is set.
struct Rows {
  const std::vector<unsigned char>* ok = nullptr;
  // A null flag vector selects every row; otherwise k must be below its size.
  bool take(std::size_t k) const { return ok == nullptr || (*ok)[k] != 0; }
};

// Two-pass mean over the selected rows; the correction pass only when the
// first mean is finite.
double two_pass_mean(std::span<const double> column, Rows rows, double count) {
  double s = 0.0;
  for (std::size_t k = 0; k < column.size(); ++k)
    if (rows.take(k)) s += column[k];
  // The second pass adds the mean residual t / count to correct the rounding of s / count; an
  // overflowed or NaN mean skips it.
  double m = s / count;
  if (std::isfinite(m)) {
    double t = 0.0;
    for (std::size_t k = 0; k < column.size(); ++k)
      if (rows.take(k)) t += column[k] - m;
    m = m + t / count;
  }
  return m;
}

// Sum of products of deviations over the selected rows, each fused.
double fused_cross_sum(std::span<const double> a, double ma, std::span<const double> b, double mb,
                       Rows rows) {
  double s = 0.0;
  for (std::size_t k = 0; k < a.size(); ++k)
    if (rows.take(k)) s = std::fma(a[k] - ma, b[k] - mb, s);
  return s;
}

// The cross-product sum over all rows of the "everything" mode: blocks of
// eight rows add rounded products, the rows after the last full block are
// fused (the order R's vectorised loop gives on a 64-bit Arm machine).
double everything_cross_sum(std::span<const double> a, double ma, std::span<const double> b, double mb) {
  const std::size_t n = a.size();
  // Example: n = 19 gives blocked = 16, so rows 0 to 15 add rounded products in order and rows 16
  // to 18 are fused.
  const std::size_t blocked = n - n % 8;
  double s = 0.0;
  for (std::size_t k = 0; k < blocked; ++k) {
    const double product = (a[k] - ma) * (b[k] - mb);
    s += product;
  }
  for (std::size_t k = blocked; k < n; ++k) s = std::fma(a[k] - ma, b[k] - mb, s);
  return s;
}

struct Checked {
  std::size_t n;
  int mode;  // 0..4 after mapping unknown codes to complete_obs
};

Checked check_arguments(const ColumnList& x, const ColumnList* y, CorUse use) {
  // Every column of x, and of y when given, must share the length of x[0].
  if (x.empty()) throw_error(VELMOR_E_INVALID_INPUT, "cov/cor: 'x' has no columns.", "cov/cor：x 没有列。");
  const std::size_t n = x[0].size();
  for (const auto& c : x)
    if (c.size() != n) {
      throw_error(VELMOR_E_INVALID_INPUT, "cov/cor: incompatible dimensions.", "cov/cor：维数不匹配。");
    }
  if (y != nullptr) {
    if (y->empty()) throw_error(VELMOR_E_INVALID_INPUT, "cov/cor: 'y' has no columns.", "cov/cor：y 没有列。");
    for (const auto& c : *y)
      if (c.size() != n) {
        throw_error(VELMOR_E_INVALID_INPUT, "cov/cor: incompatible dimensions.", "cov/cor：维数不匹配。");
      }
  }
  // Row counts must fit a 32-bit int.
  if (n > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
    throw_error(VELMOR_E_INVALID_INPUT, "cov/cor: too many observations.", "cov/cor：观测数过多。");
  }
  const auto code = static_cast<std::int32_t>(use);
  // With no rows, code 1 fails for lack of complete pairs, codes 3 and 4 go on to an all-NA
  // result, and every other code fails as empty.
  if (n == 0) {
    if (code == 1) {
      throw_error(VELMOR_E_INVALID_INPUT, "cov/cor: no complete element pairs.", "cov/cor：没有完整的观测对。");
    }
    if (code != 3 && code != 4) throw_error(VELMOR_E_INVALID_INPUT, "cov/cor: 'x' is empty.", "cov/cor：x 为空。");
  }
  // Codes outside 0 to 4 run as code 1.
  return {n, (code >= 0 && code <= 4) ? code : 1};
}

// The engine's state for one call: the two column lists (y is x without a
// second list) and the result matrix.
class Engine {
 public:
  // result_ is sized from y_, so it must stay declared after y_; without a second list y_ is bound
  // to x and the matrix is square.
  Engine(const ColumnList& x, const ColumnList* y, bool correlation)
      : x_(x), y_(y ? *y : x), symmetric_(y == nullptr), correlation_(correlation),
        result_(x.size() * y_.size(), R_NaReal) {}

  void everything(std::size_t n);
  void complete(std::size_t n, int mode);
  void pairwise();

  bool zero_sd() const { return zero_sd_; }
  std::vector<double> take() { return std::move(result_); }

 private:
  // Column-major: row i indexes x, column j indexes y.
  double& at(std::size_t i, std::size_t j) { return result_[i + j * x_.size()]; }

  // Fills the pairs (i, j), mirrored when there is no second list.
  template <class Entry>
  void fill_pairs(Entry entry) {
    for (std::size_t i = 0; i < x_.size(); ++i) {
      // Symmetric lists compute only the lower triangle with its diagonal and mirror each value.
      const std::size_t j_end = symmetric_ ? i + 1 : y_.size();
      for (std::size_t j = 0; j < j_end; ++j) {
        const double v = entry(i, j);
        at(i, j) = v;
        if (symmetric_) at(j, i) = v;
      }
    }
  }

  // Turns the covariances into correlations (modes other than pairwise).
  // sd_x and sd_y are the standard deviations to divide by; skip_x/skip_y
  // mark columns whose entries stay NA.
  void to_correlation(const std::vector<double>& sd_x, const std::vector<double>& sd_y,
                      const std::vector<char>& skip_x, const std::vector<char>& skip_y);

  const ColumnList& x_;
  const ColumnList& y_;
  bool symmetric_;
  bool correlation_;
  bool zero_sd_ = false;
  std::vector<double> result_;
};

void Engine::to_correlation(const std::vector<double>& sd_x, const std::vector<double>& sd_y,
                            const std::vector<char>& skip_x, const std::vector<char>& skip_y) {
  if (symmetric_) {
    for (std::size_t i = 0; i < x_.size(); ++i) {
      if (skip_x[i]) continue;
      for (std::size_t j = 0; j < i; ++j) {
        double v;
        // A zero standard deviation sets the flag and leaves NA instead of dividing by zero.
        if (sd_x[i] == 0.0 || sd_x[j] == 0.0) {
          zero_sd_ = true;
          v = R_NaReal;
        } else {
          v = clamp_cor(at(i, j) / (sd_x[i] * sd_x[j]));
        }
        at(i, j) = v;
        at(j, i) = v;
      }
    }
    // Every diagonal entry becomes exactly 1, whatever its column's skip flag.
    for (std::size_t i = 0; i < x_.size(); ++i) at(i, i) = 1.0;
    return;
  }
  for (std::size_t i = 0; i < x_.size(); ++i) {
    if (skip_x[i]) continue;
    for (std::size_t j = 0; j < y_.size(); ++j) {
      if (skip_y[j]) continue;
      if (sd_x[i] == 0.0 || sd_y[j] == 0.0) {
        zero_sd_ = true;
        at(i, j) = R_NaReal;
      } else {
        at(i, j) = clamp_cor(at(i, j) / (sd_x[i] * sd_y[j]));
      }
    }
  }
}

void Engine::everything(std::size_t n) {
  std::vector<char> marked_x(x_.size()), marked_y(y_.size());
  // A column holding any NaN is marked; its entries stay NA and its mean is NA.
  for (std::size_t i = 0; i < x_.size(); ++i) marked_x[i] = has_nan(x_[i]);
  for (std::size_t j = 0; j < y_.size(); ++j) marked_y[j] = has_nan(y_[j]);
  // n = 1 would divide by n - 1 = 0.
  if (n <= 1) return;  // every entry stays NA, the diagonal too
  const double count = static_cast<double>(n);
  auto means_of = [&](const ColumnList& cols, const std::vector<char>& marked) {
    std::vector<double> means(cols.size());
    for (std::size_t i = 0; i < cols.size(); ++i)
      means[i] = marked[i] ? R_NaReal : two_pass_mean(cols[i], Rows{}, count);
    return means;
  };
  const std::vector<double> mean_x = means_of(x_, marked_x);
  const std::vector<double> mean_y = symmetric_ ? mean_x : means_of(y_, marked_y);
  const double df = count - 1.0;
  fill_pairs([&](std::size_t i, std::size_t j) {
    if (marked_x[i] || marked_y[j]) return R_NaReal;
    return everything_cross_sum(x_[i], mean_x[i], y_[j], mean_y[j]) / df;
  });
  if (!correlation_) return;
  if (symmetric_) {
    std::vector<double> sd(x_.size());
    // Marked columns take their NA mean as the divisor, which is never equal to 0, so they cannot
    // set the zero flag.
    for (std::size_t i = 0; i < x_.size(); ++i) sd[i] = marked_x[i] ? mean_x[i] : std::sqrt(at(i, i));
    to_correlation(sd, sd, marked_x, marked_x);
    return;
  }
  auto sds_of = [&](const ColumnList& cols, const std::vector<double>& means, const std::vector<char>& marked) {
    std::vector<double> sd(cols.size(), R_NaReal);
    for (std::size_t i = 0; i < cols.size(); ++i)
      if (!marked[i]) sd[i] = std::sqrt(fused_cross_sum(cols[i], means[i], cols[i], means[i], Rows{}) / df);
    return sd;
  };
  to_correlation(sds_of(x_, mean_x, marked_x), sds_of(y_, mean_y, marked_y), marked_x, marked_y);
}

void Engine::complete(std::size_t n, int mode) {
  std::vector<unsigned char> row_ok(n, 1);
  const bool na_fail = mode == 0;
  // Both calls clear flags in the same row_ok, so a row survives only when complete in x and in y;
  // mode 0 throws on the first NaN instead.
  mark_complete_cases(static_cast<std::int64_t>(n), na_fail, row_ok, x_);
  if (!symmetric_) mark_complete_cases(static_cast<std::int64_t>(n), na_fail, row_ok, y_);
  std::size_t c = 0;
  for (unsigned char f : row_ok) c += f;
  // Mode 4 accepts having no complete row and keeps the all-NA result; the other modes fail.
  if (c == 0 && n >= 1 && mode != 4) {
    throw_error(VELMOR_E_INVALID_INPUT, "cov/cor: no complete element pairs.", "cov/cor：没有完整的观测对。");
  }
  // A single complete row would divide by c - 1 = 0.
  if (c <= 1) return;  // every entry stays NA
  const Rows rows{&row_ok};
  const double count = static_cast<double>(c);
  auto means_of = [&](const ColumnList& cols) {
    std::vector<double> means(cols.size());
    for (std::size_t i = 0; i < cols.size(); ++i) means[i] = two_pass_mean(cols[i], rows, count);
    return means;
  };
  const std::vector<double> mean_x = means_of(x_);
  const std::vector<double> mean_y = symmetric_ ? mean_x : means_of(y_);
  const double df = count - 1.0;
  fill_pairs([&](std::size_t i, std::size_t j) {
    return fused_cross_sum(x_[i], mean_x[i], y_[j], mean_y[j], rows) / df;
  });
  if (!correlation_) return;
  const std::vector<char> none_x(x_.size(), 0), none_y(y_.size(), 0);
  if (symmetric_) {
    std::vector<double> sd(x_.size());
    // The diagonal holds each column's variance over the complete rows, so its root is the
    // standard deviation.
    for (std::size_t i = 0; i < x_.size(); ++i) sd[i] = std::sqrt(at(i, i));
    to_correlation(sd, sd, none_x, none_x);
    return;
  }
  auto sds_of = [&](const ColumnList& cols, const std::vector<double>& means) {
    std::vector<double> sd(cols.size());
    for (std::size_t i = 0; i < cols.size(); ++i)
      sd[i] = std::sqrt(fused_cross_sum(cols[i], means[i], cols[i], means[i], rows) / df);
    return sd;
  };
  to_correlation(sds_of(x_, mean_x), sds_of(y_, mean_y), none_x, none_y);
}

void Engine::pairwise() {
  fill_pairs([&](std::size_t i, std::size_t j) {
    const auto a = x_[i];
    const auto b = y_[j];
    double sum_a = 0.0, sum_b = 0.0;
    // Each pair uses its own rows, those where both values are present, so different entries can
    // rest on different row counts.
    std::size_t m = 0;
    for (std::size_t k = 0; k < a.size(); ++k) {
      if (std::isnan(a[k]) || std::isnan(b[k])) continue;
      sum_a += a[k];
      sum_b += b[k];
      ++m;
    }
    if (m < 2) return R_NaReal;
    const double count = static_cast<double>(m);
    // One-pass means, with no correction pass.
    const double mean_a = sum_a / count, mean_b = sum_b / count;
    double sxy = 0.0, sxx = 0.0, syy = 0.0;
    for (std::size_t k = 0; k < a.size(); ++k) {
      if (std::isnan(a[k]) || std::isnan(b[k])) continue;
      const double da = a[k] - mean_a, db = b[k] - mean_b;
      sxy = std::fma(da, db, sxy);
      // Sums of squares are accumulated only when correlations are asked for.
      if (correlation_) {
        syy = std::fma(db, db, syy);
        sxx = std::fma(da, da, sxx);
      }
    }
    const double df = count - 1.0;
    if (!correlation_) return sxy / df;
    // Either variable is constant over the shared rows: the entry is NA and the flag is set.
    if (sxx == 0.0 || syy == 0.0) {
      zero_sd_ = true;
      return R_NaReal;
    }
    // Each standard deviation is rooted on its own before the product.
    return clamp_cor((sxy / df) / (std::sqrt(sxx / df) * std::sqrt(syy / df)));
  });
}

}  // namespace

double sum(std::span<const double> values, bool na_rm) {
  double s = 0.0;
  for (double v : values) {
    // Without na_rm a NaN propagates into the sum.
    if (na_rm && std::isnan(v)) continue;
    s += v;
  }
  return s;
}

double mean(std::span<const double> values, bool na_rm) {
  std::vector<double> kept;
  if (na_rm) {
    kept.reserve(values.size());
    for (double v : values)
      if (!std::isnan(v)) kept.push_back(v);
    values = kept;
  }
  // Reached with no values, or under na_rm when every value is NaN.
  if (values.empty()) return kNaN;  // 0/0, not NA
  const double n = static_cast<double>(values.size());
  const double s = sum(values, false);
  if (std::isfinite(s)) {
    const double m = s / n;
    double t = 0.0;
    for (double v : values) t += v - m;
    return m + t / n;
  }
  // The sum overflowed (or holds an infinity or NaN): average the scaled values.
  double m = 0.0;
  // Dividing each value first keeps the sum in range: {1e308, 1e308} sums to infinity, but the
  // halves add to 1e308 and the correction u is 0.
  for (double v : values) m += v / n;
  // An infinity or NaN among the values gives a non-finite m, returned as it is.
  if (!std::isfinite(m)) return m;
  double u = 0.0;
  for (double v : values) u += (v - m) / n;
  return m + u;
}

double mean(std::span<const std::int32_t> values, bool na_rm) {
  if (values.empty()) return kNaN;
  // R sums integers in long double and divides there once: the quotient is
  // rounded to double only at the end (s / count in double can differ by an ulp).
  long double s = 0.0L;
  std::int64_t count = 0;
  for (std::int32_t v : values) {
    // An NA returns NA at once unless na_rm; with na_rm and only NAs, count stays 0 and the
    // quotient is 0/0.
    if (v == na_integer) {
      if (!na_rm) return R_NaReal;
      continue;
    }
    s += static_cast<long double>(v);
    ++count;
  }
  return static_cast<double>(s / static_cast<long double>(count));
}

std::pair<double, std::int64_t> col_mean(std::span<const double> values, bool na_rm) {
  double s = 0.0;
  std::int64_t count = 0;
  for (double v : values) {
    if (na_rm && std::isnan(v)) continue;
    s += v;
    ++count;
  }
  // Unlike mean, one pass with no correction; the count of values used is returned too, and no
  // values give 0/0.
  return {s / static_cast<double>(count), count};
}

void mark_complete_cases(std::int64_t n, bool na_fail, std::vector<unsigned char>& row_ok,
                         const ColumnList& columns) {
  // A negative n counts as no rows; row_ok grows to n with set flags but never shrinks, and flags
  // already cleared stay cleared.
  const auto rows = static_cast<std::size_t>(n < 0 ? 0 : n);
  if (row_ok.size() < rows) row_ok.resize(rows, 1);
  for (const auto& column : columns) {
    // Rows past the end of a short column are not checked for that column.
    const std::size_t end = column.size() < rows ? column.size() : rows;
    for (std::size_t k = 0; k < end; ++k) {
      if (!std::isnan(column[k])) continue;
      if (na_fail) throw_error(VELMOR_E_INVALID_INPUT, "Missing observations in cov/cor.", "cov/cor 中有缺失值。");
      row_ok[k] = 0;
    }
  }
}

std::vector<double> cov_cor(const ColumnList& x, const ColumnList* y, CorUse use, bool correlation,
                            bool* zero_sd) {
  const Checked checked = check_arguments(x, y, use);
  Engine engine(x, y, correlation);
  switch (checked.mode) {
    case 3: engine.everything(checked.n); break;
    case 2: engine.pairwise(); break;
    // Modes 0, 1 and 4 all take complete rows; they differ only when a NaN is met or no row is
    // left.
    default: engine.complete(checked.n, checked.mode); break;
  }
  // zero_sd is optional; when given, it reports whether any correlation met a zero standard
  // deviation.
  if (zero_sd != nullptr) *zero_sd = engine.zero_sd();
  return engine.take();
}

double var(std::span<const double> values, bool na_rm) {
  const ColumnList x{values};
  // Entry 0 of the 1-by-1 matrix is the variance.
  return cov_cor(x, nullptr, na_rm ? CorUse::na_or_complete : CorUse::everything, false, nullptr)[0];
}

// An NA or NaN variance passes through the root.
double sd(std::span<const double> values, bool na_rm) { return std::sqrt(var(values, na_rm)); }

double cov(std::span<const double> x, std::span<const double> y, CorUse use) {
  const ColumnList xs{x}, ys{y};
  // With a second list the result is the single x-by-y entry.
  return cov_cor(xs, &ys, use, false, nullptr)[0];
}

double cor(std::span<const double> x, std::span<const double> y, CorUse use, bool* zero_sd) {
  const ColumnList xs{x}, ys{y};
  return cov_cor(xs, &ys, use, true, zero_sd)[0];
}

// Square column-major matrices of side x.size(); the two-list forms are x.size() by y.size().
std::vector<double> cov_matrix(const ColumnList& x, CorUse use) { return cov_cor(x, nullptr, use, false, nullptr); }

std::vector<double> cov_matrix(const ColumnList& x, const ColumnList& y, CorUse use) {
  return cov_cor(x, &y, use, false, nullptr);
}

std::vector<double> cor_matrix(const ColumnList& x, CorUse use, bool* zero_sd) {
  return cov_cor(x, nullptr, use, true, zero_sd);
}

std::vector<double> cor_matrix(const ColumnList& x, const ColumnList& y, CorUse use, bool* zero_sd) {
  return cov_cor(x, &y, use, true, zero_sd);
}

}  // namespace velmor::r
