// Least squares as R fits it: R's modified LINPACK QR routines (dqrdc2 with
// limited column pivoting and a rank decision by tolerance, dqrsl, and the
// driver dqrls) over the reference BLAS, and on top of them R's Cdqrls,
// lm.fit and lsfit.
//
// Matrices are column-major with a leading dimension equal to their row
// count: element (i, j) at i + n * j (0-based).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "rcompat/rwarning.hpp"

extern "C" {
// R's dqrdc2: x (n*p) becomes R and the Householder vectors; jpvt (1..p in)
// gives the initial column number of each column after pivoting; *k the rank;
// work holds 2*p doubles of scratch.
void velmor_dqrdc2(double* x, int n, int p, double tol, int* k, double* qraux, int* jpvt, double* work);
// LINPACK's dqrsl for one right-hand side y. The decimal digits of job ask
// for qy, qty, b, rsd and xb (ten-thousands down). x(j, j) is changed and put
// back while a reflection is applied, so x is not const.
void velmor_dqrsl(double* x, int n, int k, const double* qraux, const double* y, double* qy, double* qty,
                  double* b, double* rsd, double* xb, int job, int* info);
// R's dqrls: the decomposition, then for each of the ny columns of y the
// coefficients b (p*ny), residuals rsd and effects qty (n*ny).
void velmor_dqrls(double* x, int n, int p, const double* y, int ny, double tol, double* b, double* rsd,
                  double* qty, int* k, int* jpvt, double* qraux, double* work);
}

namespace velmor::models {

// The list R's Cdqrls returns, for one response.
struct QrFit {
  std::int32_t n = 0;
  std::int32_t p = 0;
  std::vector<double> qr;
  std::vector<double> coefficients;  // pivoted column order, 0 beyond the rank
  std::vector<double> residuals;
  std::vector<double> effects;
  std::int32_t rank = 0;
  std::vector<std::int32_t> pivot;  // 1-based
  std::vector<double> qraux;
  double tol = 0.0;
  bool pivoted = false;
};

// R's lm.fit result.
struct LmFit {
  std::vector<double> coefficients;  // column order of x; aliased columns are R's NA
  std::vector<double> residuals;
  std::vector<double> fitted_values;
  std::vector<double> effects;
  std::int32_t rank = 0;
  std::int32_t df_residual = 0;
  QrFit qr;
};

// R's lsfit result.
struct LsfitResult {
  std::vector<double> coefficients;  // straight from the decomposition
  std::vector<double> residuals;     // one per input row, NA for deleted rows
  std::vector<double> wt;            // empty without weights
  bool intercept = false;
  QrFit qr;
  std::vector<RWarning> warnings;
};

QrFit cdqrls(const double* x, std::size_t x_count, std::int32_t n, std::int32_t p, const double* y,
             std::size_t y_count, double tol);

LmFit lm_fit(const double* x, std::size_t x_count, std::int32_t n, std::int32_t p, const double* y,
             std::size_t y_count, double tol);

// wt == nullptr or wt_count == 0 means no weights.
LsfitResult lsfit(const double* x, std::size_t x_count, std::int32_t n, std::int32_t p, const double* y,
                  std::size_t y_count, const double* wt, std::size_t wt_count, bool intercept, double tolerance);

// X b for an n-by-p X: the products rounded before each addition. The caller
// gives X with n*p values and b with p values.
std::vector<double> r_matvec(const double* X, std::size_t x_count, std::int32_t n, std::int32_t p, const double* b,
                             std::size_t b_count);

}  // namespace velmor::models
