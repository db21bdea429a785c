/*
 * Least squares as R computes it. velmor_dqrdc2 turns x in place into R above the diagonal and
 * Householder vectors below it, moving near-dependent columns to the end. velmor_dqrsl applies the
 * stored reflections to one right-hand side, and velmor_dqrls chains the two for each column of y.
 * cdqrls checks sizes and finiteness, copies the inputs and packages the output. lm_fit and lsfit
 * build on cdqrls: lm_fit puts coefficients back in column order, and lsfit handles missing rows
 * and weights first.
 */
#include "rcompat/least_squares.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>

#include "core/error.hpp"
#include "rcompat/loess/blas.hpp"
#include "rcompat/rinterface.hpp"

// ---------------------------------------------------------------------------
// The QR routines keep LINPACK's 1-based indexing through X(i, j).
namespace {

// The Fortran-convention BLAS take every argument by address, so the unit stride lives in one
// constant whose address is passed.
const int kOne = 1;

// Each wrapper takes n by value and passes its address, always with stride 1, so callers pass
// plain counts.
double nrm2(int n, const double* x) { return dnrm2_(&n, x, &kOne); }
double dot(int n, const double* x, const double* y) { return ddot_(&n, x, &kOne, y, &kOne); }
void axpy(int n, double a, const double* x, double* y) { daxpy_(&n, &a, x, &kOne, y, &kOne); }
void scal(int n, double a, double* x) { dscal_(&n, &a, x, &kOne); }
void copy(int n, const double* x, double* y) { dcopy_(&n, x, &kOne, y, &kOne); }

// A 1-based view of a column-major matrix with leading dimension n. With n = 4, X(2, 3) is x[1 + 4
// * 2] = x[9]. The ptrdiff_t cast keeps n * (j - 1) from overflowing int.
struct Cols {
  double* x;
  int n;
  double& operator()(int i, int j) const { return x[(i - 1) + static_cast<std::ptrdiff_t>(n) * (j - 1)]; }
  double* at(int i, int j) const { return &(*this)(i, j); }
};

// Applies the j-th Householder reflection to v(j..n).
void reflect(const Cols& X, int n, int j, const double* qraux, double* v) {
  // Below the diagonal, column j holds the reflection vector, but its leading element lives in
  // qraux[j - 1] while the diagonal holds R's entry. The two are swapped for the duration of the
  // call and then put back.
  const double diag = X(j, j);
  X(j, j) = qraux[j - 1];
  // v += t u with t = -(u . v) / u1. The division needs qraux[j - 1] != 0, so every caller skips
  // zero entries.
  const double t = -dot(n - j + 1, X.at(j, j), v + (j - 1)) / X(j, j);
  axpy(n - j + 1, t, X.at(j, j), v + (j - 1));
  X(j, j) = diag;
}

}  // namespace

extern "C" void velmor_dqrdc2(double* x, int n, int p, double tol, int* k, double* qraux, int* jpvt,
                              double* work) {
  const Cols X{x, n};
  double* work1 = work;      // current column norms
  double* work2 = work + p;  // initial column norms (1 for a zero column)
  // Without rows there is nothing to measure: the arrays stay as given.
  for (int j = 1; n >= 1 && j <= p; ++j) {
    // qraux starts as each column's full norm and is later downdated to the norm of the part below
    // the current row.
    qraux[j - 1] = nrm2(n, X.at(1, j));
    work1[j - 1] = qraux[j - 1];
    // A zero column gets an initial norm of 1, so the test in the pivoting loop still compares
    // against tol and not against 0.
    work2[j - 1] = qraux[j - 1] == 0.0 ? 1.0 : qraux[j - 1];
  }

  // Columns kk..p are the ones moved out; kk - 1 bounds the rank.
  int kk = p + 1;
  const int lup = std::min(n, p);
  for (int l = 1; l <= lup; ++l) {
    // A column whose remaining norm fell below tol times its initial norm
    // moves to the end; the rest shift left.
    while (l < kk && qraux[l - 1] < tol * work2[l - 1]) {
      // Column l moves to position p and the columns after it shift left. With p = 4 and l = 2,
      // the order becomes 1, 3, 4, 2.
      for (int i = 1; i <= n; ++i) {
        const double t = X(i, l);
        for (int j = l + 1; j <= p; ++j) X(i, j - 1) = X(i, j);
        X(i, p) = t;
      }
      // Each rotation moves entry l - 1 to the end, matching the column shift, so jpvt still names
      // each column's original number.
      std::rotate(jpvt + (l - 1), jpvt + l, jpvt + p);
      std::rotate(qraux + (l - 1), qraux + l, qraux + p);
      std::rotate(work1 + (l - 1), work1 + l, work1 + p);
      std::rotate(work2 + (l - 1), work2 + l, work2 + p);
      // The loop stops once l reaches kk, so columns already moved to the end are not tested
      // again.
      --kk;
    }
    // On the last row there is nothing below the diagonal to eliminate, so no reflection is built.
    if (l == n) continue;

    double nrmxl = nrm2(n - l + 1, X.at(l, l));
    if (nrmxl == 0.0) continue;
    // nrmxl takes the diagonal's sign, so the scaled diagonal is non-negative and 1 + X(l, l) lies
    // in [1, 2] without cancellation.
    if (X(l, l) != 0.0) nrmxl = std::copysign(nrmxl, X(l, l));
    scal(n - l + 1, 1.0 / nrmxl, X.at(l, l));
    X(l, l) = 1.0 + X(l, l);

    // Each later column is reflected, and then its remaining norm is downdated to exclude row l.
    for (int j = l + 1; j <= p; ++j) {
      const double t = -dot(n - l + 1, X.at(l, l), X.at(l, j)) / X(l, l);
      axpy(n - l + 1, t, X.at(l, l), X.at(l, j));
      if (qraux[j - 1] == 0.0) continue;
      // The new remaining norm is the old one times sqrt(1 - r^2), where r is the share taken by
      // the entry just eliminated.
      const double r = std::fabs(X(l, j)) / qraux[j - 1];
      double tt = std::fma(-r, r, 1.0);
      if (!(tt > 0.0)) tt = 0.0;  // also a NaN
      // When less than 1e-6 of the squared norm remains, the downdate has lost too much accuracy.
      // The norm is then recomputed from rows l+1..n and becomes the new reference in work1.
      if (tt < 1e-6) {
        qraux[j - 1] = nrm2(n - l, X.at(l + 1, j));
        work1[j - 1] = qraux[j - 1];
      } else {
        qraux[j - 1] = qraux[j - 1] * std::sqrt(tt);
      }
    }
    // qraux keeps the reflection's leading element, and the diagonal becomes R's entry -nrmxl.
    qraux[l - 1] = X(l, l);
    X(l, l) = -nrmxl;
  }
  *k = std::min(kk - 1, n);
}

extern "C" void velmor_dqrsl(double* x, int n, int k, const double* qraux, const double* y, double* qy,
                             double* qty, double* b, double* rsd, double* xb, int job, int* info) {
  const Cols X{x, n};
  *info = 0;
  // Job is read digit by digit. For 1110: no qy; qty, b and rsd are computed; no xb. qty is
  // computed whenever any of the four lower digits is non-zero, because b, rsd and xb are all
  // derived from it.
  const bool cqy = job / 10000 != 0;
  const bool cqty = job % 10000 != 0;
  const bool cb = (job % 1000) / 100 != 0;
  const bool cr = (job % 100) / 10 != 0;
  const bool cxb = job % 10 != 0;
  // When k == n, the last column has no reflection, so at most n - 1 reflections are applied.
  const int ju = std::min(k, n - 1);

  // With no reflection to apply (n == 1 or k == 0), only the first element of each requested
  // output is set.
  if (ju == 0) {
    if (cqy) qy[0] = y[0];
    if (cqty) qty[0] = y[0];
    if (cxb) xb[0] = y[0];
    if (cb) {
      if (X(1, 1) == 0.0) {
        *info = 1;
      } else {
        b[0] = y[0] / X(1, 1);
      }
    }
    if (cr) rsd[0] = 0.0;
    return;
  }

  if (cqy) copy(n, y, qy);
  if (cqty) copy(n, y, qty);
  // Q y applies the reflections from last to first, and Q^T y from first to last; each reflection
  // is its own inverse.
  if (cqy)
    for (int j = ju; j >= 1; --j)
      if (qraux[j - 1] != 0.0) reflect(X, n, j, qraux, qy);
  if (cqty)
    for (int j = 1; j <= ju; ++j)
      if (qraux[j - 1] != 0.0) reflect(X, n, j, qraux, qty);

  // The first k entries of qty give b and xb, and the rest give rsd. Each is padded with zeros so
  // that applying Q later yields the fitted values and the residuals.
  if (cb) copy(k, qty, b);
  if (cxb) copy(k, qty, xb);
  if (cr && k < n) copy(n - k, qty + k, rsd + k);
  if (cxb) std::fill(xb + k, xb + n, 0.0);
  if (cr) std::fill(rsd, rsd + k, 0.0);

  if (cb) {
    // Back substitution on R. It stops at the first zero diagonal and reports its 1-based index in
    // info, leaving the earlier entries of b unsolved.
    for (int j = k; j >= 1; --j) {
      if (X(j, j) == 0.0) {
        *info = j;
        break;
      }
      b[j - 1] /= X(j, j);
      if (j > 1) axpy(j - 1, -b[j - 1], X.at(1, j), b);
    }
  }
  // Both rsd and xb are mapped back through Q by applying the reflections in reverse order.
  if (cr || cxb) {
    for (int j = ju; j >= 1; --j) {
      if (qraux[j - 1] == 0.0) continue;
      if (cr) reflect(X, n, j, qraux, rsd);
      if (cxb) reflect(X, n, j, qraux, xb);
    }
  }
}

extern "C" void velmor_dqrls(double* x, int n, int p, const double* y, int ny, double tol, double* b, double* rsd,
                             double* qty, int* k, int* jpvt, double* qraux, double* work) {
  velmor_dqrdc2(x, n, p, tol, k, qraux, jpvt, work);
  const std::ptrdiff_t nn = n, pp = p;
  if (*k > 0) {
    for (int c = 0; c < ny; ++c) {
      int info = 0;
      // The calls use job 1110, so the qy and xb slots, which alias rsd, are never written.
      velmor_dqrsl(x, n, *k, qraux, y + nn * c, rsd + nn * c, qty + nn * c, b + pp * c, rsd + nn * c,
                   rsd + nn * c, 1110, &info);
    }
  } else {
    // With rank 0 no column was decomposed, so the residuals are y unchanged.
    std::copy(y, y + nn * ny, rsd);
  }
  // Coefficients from position rank to p - 1 are zeroed in every response column.
  for (int c = 0; c < ny; ++c) std::fill(b + pp * c + *k, b + pp * c + p, 0.0);
}

// ---------------------------------------------------------------------------
namespace velmor::models {

namespace {

bool all_finite(const double* v, std::size_t count) {
  return std::all_of(v, v + count, [](double a) { return std::isfinite(a); });
}

std::string plural(std::int64_t count, const char* one, const char* many) {
  return std::to_string(count) + (count == 1 ? one : many);
}

}  // namespace

QrFit cdqrls(const double* x, std::size_t x_count, std::int32_t n, std::int32_t p, const double* y,
             std::size_t y_count, double tol) {
  // The size product is formed in 64 bits so that large n and p cannot wrap.
  if (n < 0 || p < 0 || static_cast<std::uint64_t>(n) * static_cast<std::uint64_t>(p) != x_count ||
      y_count != static_cast<std::size_t>(n)) {
    throw_error(VELMOR_E_INVALID_INPUT, "least squares: the matrix and the response do not match.",
                "最小二乘：矩阵与响应变量的大小不匹配。");
  }
  if (!all_finite(x, x_count)) throw_error(VELMOR_E_INVALID_INPUT, "NA/NaN/Inf in 'x'", "'x' 中有 NA/NaN/Inf");
  if (!all_finite(y, y_count)) throw_error(VELMOR_E_INVALID_INPUT, "NA/NaN/Inf in 'y'", "'y' 中有 NA/NaN/Inf");

  QrFit z;
  z.n = n;
  z.p = p;
  // The copies are overwritten in place. residuals and effects start as y, so with rank 0 the
  // effects stay equal to y.
  z.qr.assign(x, x + x_count);
  z.coefficients.assign(static_cast<std::size_t>(p), 0.0);
  z.residuals.assign(y, y + y_count);
  z.effects.assign(y, y + y_count);
  z.pivot.resize(static_cast<std::size_t>(p));
  // Pivot starts as the identity 1..p. Any entry that differs afterwards marks a moved column.
  for (std::int32_t j = 0; j < p; ++j) z.pivot[j] = j + 1;
  z.qraux.assign(static_cast<std::size_t>(p), 0.0);
  z.tol = tol;
  std::vector<double> work(2 * static_cast<std::size_t>(p), 0.0);
  int rank = 0;
  velmor_dqrls(z.qr.data(), n, p, y, 1, tol, z.coefficients.data(), z.residuals.data(), z.effects.data(), &rank,
               z.pivot.data(), z.qraux.data(), work.data());
  z.rank = rank;
  for (std::int32_t j = 0; j < p; ++j)
    if (z.pivot[j] != j + 1) z.pivoted = true;
  return z;
}

LmFit lm_fit(const double* x, std::size_t x_count, std::int32_t n, std::int32_t p, const double* y,
             std::size_t y_count, double tol) {
  if (n == 0) throw_error(VELMOR_E_INVALID_INPUT, "0 (non-NA) cases", "没有（非 NA 的）观测");
  LmFit fit;
  // With no columns: the residuals are y, and the fitted values are y * 0, so a NaN or infinite y
  // yields NaN. The degrees of freedom equal the number of responses, and tol is reported as 1e-7
  // whatever was passed.
  if (p == 0) {
    fit.residuals.assign(y, y + y_count);
    fit.fitted_values.resize(y_count);
    for (std::size_t i = 0; i < y_count; ++i) fit.fitted_values[i] = y[i] * 0.0;
    fit.df_residual = static_cast<std::int32_t>(y_count);
    fit.qr.tol = 1e-7;
    return fit;
  }
  if (n < 0 || y_count != static_cast<std::size_t>(n)) {
    throw_error(VELMOR_E_INVALID_INPUT, "incompatible dimensions", "维数不相容");
  }

  QrFit z = cdqrls(x, x_count, n, p, y, y_count, tol);
  fit.coefficients = z.coefficients;
  // Positions from rank onward hold the columns pivoted to the end, and they become R's NA.
  for (std::int32_t j = z.rank; j < p; ++j) fit.coefficients[j] = R_NaReal;
  if (z.pivoted) {
    std::vector<double> ordered(fit.coefficients.size());
    // Coefficient i belongs to original column pivot[i]. For pivot {1, 3, 2}, {b1, b3, NA} becomes
    // {b1, NA, b3}.
    for (std::int32_t i = 0; i < p; ++i) ordered[z.pivot[i] - 1] = fit.coefficients[i];
    fit.coefficients = std::move(ordered);
  }
  fit.residuals = z.residuals;
  fit.effects = z.effects;
  fit.fitted_values.resize(static_cast<std::size_t>(n));
  for (std::int32_t i = 0; i < n; ++i) fit.fitted_values[i] = y[i] - fit.residuals[i];
  fit.rank = z.rank;
  fit.df_residual = n - z.rank;
  fit.qr = std::move(z);
  return fit;
}

LsfitResult lsfit(const double* x, std::size_t x_count, std::int32_t n, std::int32_t p, const double* y,
                  std::size_t y_count, const double* wt, std::size_t wt_count, bool intercept, double tolerance) {
  if (n < 0 || p < 0 || static_cast<std::uint64_t>(n) * static_cast<std::uint64_t>(p) != x_count) {
    throw_error(VELMOR_E_INVALID_INPUT, "lsfit: the matrix has the wrong size.", "lsfit：矩阵大小不对。");
  }
  // An intercept adds one column, and p == INT32_MAX would overflow pp.
  if (intercept && p == INT32_MAX) {
    throw_error(VELMOR_E_INVALID_INPUT, "lsfit: the matrix has the wrong size.", "lsfit：矩阵大小不对。");
  }
  const bool weighted = wt != nullptr && wt_count != 0;
  const std::int32_t pp = p + (intercept ? 1 : 0);
  const std::size_t nn = static_cast<std::size_t>(n);
  // The design matrix: a column of ones in front with an intercept.
  std::vector<double> X;
  X.reserve(nn * static_cast<std::size_t>(pp));
  // The design matrix is built before the length check, so a short y is reported only after the
  // copy.
  if (intercept) X.assign(nn, 1.0);
  X.insert(X.end(), x, x + x_count);

  if (y_count != nn || (weighted && wt_count != nn)) {
    throw_error(VELMOR_E_INVALID_INPUT, "lsfit: not all arguments have the same length", "lsfit：参数的长度不一致");
  }

  LsfitResult out;
  std::vector<std::size_t> complete;
  for (std::size_t i = 0; i < nn; ++i) {
    // isnan catches R's NA as well, while infinite values keep their row. A row is kept only when
    // y, its weight and every design entry are present.
    bool ok = !std::isnan(y[i]) && !(weighted && std::isnan(wt[i]));
    for (std::int32_t j = 0; ok && j < pp; ++j) ok = !std::isnan(X[i + nn * j]);
    if (ok) complete.push_back(i);
  }
  const std::int64_t deleted = static_cast<std::int64_t>(nn - complete.size());
  if (deleted > 0) {
    out.warnings.push_back({plural(deleted, " missing value deleted", " missing values deleted"),
                            "删除了 " + std::to_string(deleted) + " 个缺失值"});
  }

  const std::int32_t N = static_cast<std::int32_t>(complete.size());
  // The error counts complete rows against design columns, intercept included.
  if (N < pp) {
    throw_error(VELMOR_E_INVALID_INPUT,
                "only " + plural(N, " case", " cases") + ", but " + plural(pp, " variable", " variables"),
                "只有 " + std::to_string(N) + " 个观测，却有 " + std::to_string(pp) + " 个变量");
  }
  const std::size_t Nn = static_cast<std::size_t>(N);
  std::vector<double> Xc(Nn * static_cast<std::size_t>(pp)), yc(Nn), wc;
  for (std::size_t r = 0; r < Nn; ++r) {
    yc[r] = y[complete[r]];
    for (std::int32_t j = 0; j < pp; ++j) Xc[r + Nn * j] = X[complete[r] + nn * j];
  }

  std::vector<double> inv;
  std::vector<std::size_t> zero_rows;
  std::vector<double> zero_X, zero_y;  // unweighted rows of weight 0, row by row
  if (weighted) {
    wc.resize(Nn);
    for (std::size_t r = 0; r < Nn; ++r) wc[r] = wt[complete[r]];
    if (std::any_of(wc.begin(), wc.end(), [](double w) { return w < 0.0; })) {
      throw_error(VELMOR_E_INVALID_INPUT, "negative weights not allowed", "不允许负权重");
    }
    inv.resize(Nn);
    for (std::size_t r = 0; r < Nn; ++r) {
      // Rows are scaled by sqrt(w). A zero-weight row is saved unscaled first, because scaling
      // turns it into zeros that do not affect the fit.
      const double s = std::sqrt(wc[r]);
      if (wc[r] == 0.0) {
        zero_rows.push_back(r);
        for (std::int32_t j = 0; j < pp; ++j) zero_X.push_back(Xc[r + Nn * j]);
        zero_y.push_back(yc[r]);
      }
      for (std::int32_t j = 0; j < pp; ++j) Xc[r + Nn * j] *= s;
      yc[r] *= s;
      // inv undoes the scaling on the residuals. It is 1 for zero weights to avoid dividing by 0.
      inv[r] = 1.0 / (wc[r] == 0.0 ? 1.0 : s);
    }
  }

  QrFit z = cdqrls(Xc.data(), Xc.size(), N, pp, yc.data(), yc.size(), tolerance);
  std::vector<double> r = z.residuals;
  if (weighted) {
    // Rows of weight 0 get their unweighted y minus their prediction, with
    // the given column order paired with the pivoted coefficients as R does.
    for (std::size_t z_i = 0; z_i < zero_rows.size(); ++z_i) {
      double s = 0.0;
      for (std::int32_t j = 0; j < pp; ++j) {
        const double prod = zero_X[z_i * static_cast<std::size_t>(pp) + j] * z.coefficients[j];
        s = s + prod;
      }
      r[zero_rows[z_i]] = zero_y[z_i] - s;
    }
    // Residuals return to the unweighted scale. Zero-weight rows, with inv 1, keep their
    // unweighted value.
    for (std::size_t i = 0; i < Nn; ++i) r[i] *= inv[i];
  }

  // Rows dropped as incomplete get NA, and the others are placed back at their input positions.
  out.residuals.assign(nn, R_NaReal);
  for (std::size_t i = 0; i < Nn; ++i) out.residuals[complete[i]] = r[i];
  out.coefficients = z.coefficients;
  // Any rank below pp, the intercept included, means a dropped column.
  if (z.rank != pp) out.warnings.push_back({"'X' matrix was collinear", "'X' 矩阵共线"});
  if (weighted) {
    out.wt.assign(nn, R_NaReal);
    for (std::size_t i = 0; i < Nn; ++i) out.wt[complete[i]] = wc[i];
  }
  out.intercept = intercept;
  out.qr = std::move(z);
  return out;
}

std::vector<double> r_matvec(const double* X, std::size_t x_count, std::int32_t n, std::int32_t p, const double* b,
                             std::size_t b_count) {
  // Sizes are checked although callers pass matching ones: a mismatch would
  // read outside the arrays.
  if (n < 0 || p < 0 || x_count < static_cast<std::uint64_t>(n) * static_cast<std::uint64_t>(p) ||
      b_count < static_cast<std::size_t>(p)) {
    throw_error(VELMOR_E_INVALID_INPUT, "least squares: the matrix and the coefficients do not match.",
                "最小二乘：矩阵与系数的大小不匹配。");
  }
  // With p == 0, every entry of the result is 0.
  std::vector<double> out(static_cast<std::size_t>(n));
  for (std::int32_t i = 0; i < n; ++i) {
    double s = 0.0;
    for (std::int32_t j = 0; j < p; ++j) {
      // The sum runs j = 0..p-1 in order, keeping the rounding sequence fixed.
      const double prod = X[i + static_cast<std::ptrdiff_t>(n) * j] * b[j];
      s = s + prod;
    }
    out[i] = s;
  }
  return out;
}

}  // namespace velmor::models
