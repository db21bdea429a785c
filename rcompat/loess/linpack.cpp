// The kernel's own copies of LINPACK's DQRDC, DQRSL and DSVDC, as far as the
// local fits use them. Column-major arrays, 1-based indices through the
// macros below, every argument by address as in the Fortran originals.
#include <algorithm>
#include <cmath>

#include "rcompat/loess/blas.hpp"
#include "rcompat/loess/kernel.hpp"

namespace {

// Unit stride, kept in a variable because the BLAS routines here take every argument by address.
const int kOne = 1;

// Fortran's SIGN: the size of a with the sign of b, with b = 0 counting as positive. So sign_of(3,
// -2) is -3 and sign_of(-3, 0) is 3.
inline double sign_of(double a, double b) { return b >= 0 ? std::fabs(a) : -std::fabs(a); }

// An element whose neighbours' magnitudes sum to test is negligible unless it
// changes that sum by more than a relative 1e-15 (a NaN counts as negligible).
inline bool negligible(double test, double ztest) {
  // The 1e-100 keeps a zero test from dividing by zero. Test 0 with ztest 0 gives 0 and is
  // negligible; test 0 with a nonzero neighbour gives a huge quotient and is not.
  return !(std::fabs(ztest - test) / (test + 1e-100) > 1e-15);
}

}  // namespace

// Householder QR without pivoting (job 0); pivoting is never asked for.
void velmor_loess_dqrdc_(double* x, int* ldx, int* n, int* p, double* qraux, int* /*jpvt*/, double* /*work*/,
                         int* /*job*/) {
  // For each column l, the Householder vector is stored from the diagonal down, with its leading
  // element also in qraux, and the diagonal is replaced by R's entry. A column (3, 4) gives nrmxl
  // 5, vector (1.6, 0.8) and diagonal -5.
  const long ld = *ldx;
  auto X = [&](int i, int j) -> double& { return x[(j - 1) * ld + (i - 1)]; };
  const int lup = std::min(*n, *p);
  for (int l = 1; l <= lup; ++l) {
    // A zero qraux marks a column with no reflection: the last row has nothing below it, and a
    // zero column needs none.
    qraux[l - 1] = 0.0;
    if (l == *n) continue;
    int len = *n - l + 1;
    double nrmxl = velmor_loess_dnrm2_(&len, &X(l, l), &kOne);
    if (nrmxl == 0.0) continue;
    // Matching the diagonal's sign puts the scaled diagonal in [0, 1], so adding 1 never cancels.
    if (X(l, l) != 0.0) nrmxl = sign_of(nrmxl, X(l, l));
    double scale = 1.0 / nrmxl;
    velmor_loess_dscal_(&len, &scale, &X(l, l), &kOne);
    X(l, l) = 1.0 + X(l, l);
    for (int j = l + 1; j <= *p; ++j) {
      // The scaled vector v has squared length 2*v1, so the reflection of column j is x_j minus
      // (v.x_j / v1) times v.
      double t = -velmor_loess_ddot_(&len, &X(l, l), &kOne, &X(l, j), &kOne) / X(l, l);
      velmor_loess_daxpy_(&len, &t, &X(l, l), &kOne, &X(l, j), &kOne);
    }
    qraux[l - 1] = X(l, l);
    X(l, l) = -nrmxl;
  }
}

// Applies Q (job 10000) or its transpose (job 1000) from DQRDC's factors;
// the other outputs of LINPACK's DQRSL are never asked for.
void velmor_loess_dqrsl_(double* x, int* ldx, int* n, int* k, double* qraux, double* y, double* qy, double* qty,
                         double* /*b*/, double* /*rsd*/, double* /*xb*/, int* job, int* info) {
  const long ld = *ldx;
  auto X = [&](int i, int j) -> double& { return x[(j - 1) * ld + (i - 1)]; };
  *info = 0;
  // Job 1000 asks for Q'y only, 10000 for Qy only, and 11000 for both.
  const bool cqy = *job / 10000 != 0;
  const bool cqty = *job % 10000 != 0;
  // ju counts the reflections; a one-row problem has none, so y is only copied.
  const int ju = std::min(*k, *n - 1);
  if (ju == 0) {
    if (cqy) qy[0] = y[0];
    if (cqty) qty[0] = y[0];
    return;
  }
  if (cqy) velmor_loess_dcopy_(n, y, &kOne, qy, &kOne);
  if (cqty) velmor_loess_dcopy_(n, y, &kOne, qty, &kOne);
  // The leading element is put back on the diagonal, where DQRDC left R's entry, for the length of
  // the reflection, then restored.
  auto reflect = [&](int j, double* target) {
    if (qraux[j - 1] == 0.0) return;
    int len = *n - j + 1;
    double temp = X(j, j);
    X(j, j) = qraux[j - 1];
    double t = -velmor_loess_ddot_(&len, &X(j, j), &kOne, &target[j - 1], &kOne) / X(j, j);
    velmor_loess_daxpy_(&len, &t, &X(j, j), &kOne, &target[j - 1], &kOne);
    X(j, j) = temp;
  };
  // Q is H1 H2 ... H_ju, so Qy applies the reflections from last to first and Q'y from first to
  // last.
  if (cqy)
    for (int j = ju; j >= 1; --j) reflect(j, qy);
  if (cqty)
    for (int j = 1; j <= ju; ++j) reflect(j, qty);
}

// Singular value decomposition: bidiagonalisation, then implicit-shift QR
// sweeps (at most 30 per singular value). x and u may be the same array.
void velmor_loess_dsvdc_(double* x, int* ldx, int* n, int* p, double* s, double* e, double* u, int* ldu, double* v,
                         int* ldv, double* work, int* job, int* info) {
  const long lx = *ldx, lu_ = *ldu, lv = *ldv;
  auto X = [&](int i, int j) -> double& { return x[(j - 1) * lx + (i - 1)]; };
  auto U = [&](int i, int j) -> double& { return u[(j - 1) * lu_ + (i - 1)]; };
  auto V = [&](int i, int j) -> double& { return v[(j - 1) * lv + (i - 1)]; };
  auto S = [&](int i) -> double& { return s[i - 1]; };
  auto E = [&](int i) -> double& { return e[i - 1]; };
  auto W = [&](int i) -> double& { return work[i - 1]; };
  const int N = *n, P = *p;
  const int maxit = 30;
  // The tens digit of job chooses U: 0 gives none, 1 gives all n columns, and above 1 gives the
  // first min(n, p). The units digit asks for V. Job 21 gives min(n, p) columns of U, plus V.
  const int jobu = (*job % 100) / 10;
  const int ncu = jobu > 1 ? std::min(N, P) : N;
  const bool wantu = jobu != 0;
  const bool wantv = *job % 10 != 0;

  *info = 0;
  // The nct left reflections clear columns below the diagonal, and the nrt right reflections clear
  // rows beyond the superdiagonal. The result leaves S as the diagonal and E as the superdiagonal
  // of a bidiagonal matrix.
  const int nct = std::min(N - 1, P);
  const int nrt = std::max(0, std::min(P - 2, N));
  const int lu = std::max(nct, nrt);
  for (int l = 1; l <= lu; ++l) {
    const int lp1 = l + 1;
    if (l <= nct) {
      int len = N - l + 1;
      S(l) = velmor_loess_dnrm2_(&len, &X(l, l), &kOne);
      if (S(l) != 0.0) {
        if (X(l, l) != 0.0) S(l) = sign_of(S(l), X(l, l));
        double scale = 1.0 / S(l);
        velmor_loess_dscal_(&len, &scale, &X(l, l), &kOne);
        X(l, l) = 1.0 + X(l, l);
      }
      S(l) = -S(l);
    }
    for (int j = lp1; j <= P; ++j) {
      if (l <= nct && S(l) != 0.0) {
        int len = N - l + 1;
        double t = -velmor_loess_ddot_(&len, &X(l, l), &kOne, &X(l, j), &kOne) / X(l, l);
        velmor_loess_daxpy_(&len, &t, &X(l, l), &kOne, &X(l, j), &kOne);
      }
      E(j) = X(l, j);
    }
    if (wantu && l <= nct)
      for (int i = l; i <= N; ++i) U(i, l) = X(i, l);
    if (l <= nrt) {
      int len = P - l;
      E(l) = velmor_loess_dnrm2_(&len, &E(lp1), &kOne);
      if (E(l) != 0.0) {
        if (E(lp1) != 0.0) E(l) = sign_of(E(l), E(lp1));
        double scale = 1.0 / E(l);
        velmor_loess_dscal_(&len, &scale, &E(lp1), &kOne);
        E(lp1) = 1.0 + E(lp1);
      }
      E(l) = -E(l);
      if (lp1 <= N && E(l) != 0.0) {
        // The right reflection reaches rows l+1..N through work: first W = X*E, then each column j
        // gets W times -E(j)/E(l+1) added.
        for (int i = lp1; i <= N; ++i) W(i) = 0.0;
        int rows = N - l;
        for (int j = lp1; j <= P; ++j) velmor_loess_daxpy_(&rows, &E(j), &X(lp1, j), &kOne, &W(lp1), &kOne);
        for (int j = lp1; j <= P; ++j) {
          double t = -E(j) / E(lp1);
          velmor_loess_daxpy_(&rows, &t, &W(lp1), &kOne, &X(lp1, j), &kOne);
        }
      }
      if (wantv)
        for (int i = lp1; i <= P; ++i) V(i, l) = E(i);
    }
  }

  // m is the bidiagonal's order; the entries no reflection produced are taken from x or set to
  // zero. For N = 5 and P = 3, m is 3, and only E(2) = X(2, 3) and E(3) = 0 are set here.
  int m = std::min(P, N + 1);
  const int nctp1 = nct + 1, nrtp1 = nrt + 1;
  if (nct < P) S(nctp1) = X(nctp1, nctp1);
  if (N < m) S(m) = 0.0;
  if (nrtp1 < m) E(nrtp1) = X(nrtp1, m);
  E(m) = 0.0;

  if (wantu) {
    for (int j = nctp1; j <= ncu; ++j) {
      for (int i = 1; i <= N; ++i) U(i, j) = 0.0;
      U(j, j) = 1.0;
    }
    // U is formed backward from the stored vectors, so that each reflection acts only on columns
    // already formed. V is formed the same way.
    for (int l = nct; l >= 1; --l) {
      if (S(l) != 0.0) {
        int len = N - l + 1;
        for (int j = l + 1; j <= ncu; ++j) {
          double t = -velmor_loess_ddot_(&len, &U(l, l), &kOne, &U(l, j), &kOne) / U(l, l);
          velmor_loess_daxpy_(&len, &t, &U(l, l), &kOne, &U(l, j), &kOne);
        }
        double minus_one = -1.0;
        velmor_loess_dscal_(&len, &minus_one, &U(l, l), &kOne);
        U(l, l) = 1.0 + U(l, l);
        for (int i = 1; i <= l - 1; ++i) U(i, l) = 0.0;
      } else {
        for (int i = 1; i <= N; ++i) U(i, l) = 0.0;
        U(l, l) = 1.0;
      }
    }
  }
  if (wantv) {
    for (int l = P; l >= 1; --l) {
      const int lp1 = l + 1;
      if (l <= nrt && E(l) != 0.0) {
        int len = P - l;
        for (int j = lp1; j <= P; ++j) {
          double t = -velmor_loess_ddot_(&len, &V(lp1, l), &kOne, &V(lp1, j), &kOne) / V(lp1, l);
          velmor_loess_daxpy_(&len, &t, &V(lp1, l), &kOne, &V(lp1, j), &kOne);
        }
      }
      for (int i = 1; i <= P; ++i) V(i, l) = 0.0;
      V(l, l) = 1.0;
    }
  }

  const int mm = m;
  int iter = 0;
  // Each time s(m) converges, m shrinks by one, so entries above m are final. If maxit QR steps
  // pass without convergence, info returns m.
  while (m != 0) {
    if (iter >= maxit) {
      *info = m;
      return;
    }
    // Find the negligible elements: kase 1 deflates a negligible s(m),
    // 2 splits at a negligible s(l), 3 takes a QR step, 4 has converged.
    int l = 0, kase = 0;
    // l ends as the largest index below m whose E(l) is negligible, or as 0. l = m-1 means s(m)
    // stands alone.
    for (int ll = 1; ll <= m; ++ll) {
      l = m - ll;
      if (l == 0) break;
      double test = std::fabs(S(l)) + std::fabs(S(l + 1));
      double ztest = test + std::fabs(E(l));
      if (negligible(test, ztest)) {
        E(l) = 0.0;
        break;
      }
    }
    if (l == m - 1) {
      kase = 4;
    } else {
      int ls = l;
      for (int lls = l + 1; lls <= m + 1; ++lls) {
        ls = m - lls + l + 1;
        if (ls == l) break;
        double test = 0.0;
        if (ls != m) test += std::fabs(E(ls));
        if (ls != l + 1) test += std::fabs(E(ls - 1));
        double ztest = test + std::fabs(S(ls));
        if (negligible(test, ztest)) {
          S(ls) = 0.0;
          break;
        }
      }
      if (ls == l) {
        kase = 3;
      } else if (ls == m) {
        kase = 1;
      } else {
        kase = 2;
        l = ls;
      }
    }
    l += 1;

    double cs = 0.0, sn = 0.0, f = 0.0, t1 = 0.0;
    switch (kase) {
      // With s(m) zero, E(m-1) is chased up and out by rotations, and V's columns are rotated
      // alike.
      case 1: {
        f = E(m - 1);
        E(m - 1) = 0.0;
        for (int k = m - 1; k >= l; --k) {
          t1 = S(k);
          velmor_loess_drotg_(&t1, &f, &cs, &sn);
          S(k) = t1;
          if (k != l) {
            f = -sn * E(k - 1);
            E(k - 1) = cs * E(k - 1);
          }
          if (wantv) velmor_loess_drot_(p, &V(1, k), &kOne, &V(1, m), &kOne, &cs, &sn);
        }
        break;
      }
      // With s(l-1) zero, E(l-1) is chased along the rows to the right, and U's columns are
      // rotated alike.
      case 2: {
        f = E(l - 1);
        E(l - 1) = 0.0;
        for (int k = l; k <= m; ++k) {
          t1 = S(k);
          velmor_loess_drotg_(&t1, &f, &cs, &sn);
          S(k) = t1;
          f = -sn * E(k);
          E(k) = cs * E(k);
          if (wantu) velmor_loess_drot_(n, &U(1, k), &kOne, &U(1, l - 1), &kOne, &cs, &sn);
        }
        break;
      }
      case 3: {
        // Dividing by the largest entry keeps the squares below from overflowing. The shift from
        // the trailing 2 by 2 block is formed as c/(b + sign(b)*sqrt(b*b + c)), so no subtraction
        // cancels.
        double scale = std::max({std::fabs(S(m)), std::fabs(S(m - 1)), std::fabs(E(m - 1)), std::fabs(S(l)),
                                 std::fabs(E(l))});
        double sm = S(m) / scale, smm1 = S(m - 1) / scale, emm1 = E(m - 1) / scale;
        double sl = S(l) / scale, el = E(l) / scale;
        double b = ((smm1 + sm) * (smm1 - sm) + emm1 * emm1) / 2.0;
        double c = (sm * emm1) * (sm * emm1);
        double shift = 0.0;
        if (b != 0.0 || c != 0.0) {
          shift = std::sqrt(b * b + c);
          if (b < 0.0) shift = -shift;
          shift = c / (b + shift);
        }
        f = (sl + sm) * (sl - sm) + shift;
        double g = sl * el;
        // Each step applies one right rotation (to V) and one left rotation (to U), chasing the
        // bulge g down the bidiagonal.
        for (int k = l; k <= m - 1; ++k) {
          velmor_loess_drotg_(&f, &g, &cs, &sn);
          if (k != l) E(k - 1) = f;
          f = cs * S(k) + sn * E(k);
          E(k) = cs * E(k) - sn * S(k);
          g = sn * S(k + 1);
          S(k + 1) = cs * S(k + 1);
          if (wantv) velmor_loess_drot_(p, &V(1, k), &kOne, &V(1, k + 1), &kOne, &cs, &sn);
          velmor_loess_drotg_(&f, &g, &cs, &sn);
          S(k) = f;
          f = cs * E(k) + sn * S(k + 1);
          S(k + 1) = -sn * E(k) + cs * S(k + 1);
          g = sn * E(k + 1);
          E(k + 1) = cs * E(k + 1);
          if (wantu && k < N) velmor_loess_drot_(n, &U(1, k), &kOne, &U(1, k + 1), &kOne, &cs, &sn);
        }
        E(m - 1) = f;
        iter += 1;
        break;
      }
      default: {  // convergence: make s(l) non-negative and move it into order
        // A negative s(l), say -2, becomes 2, and column l of V is negated so that the product is
        // unchanged.
        if (!(S(l) >= 0.0)) {
          S(l) = -S(l);
          double minus_one = -1.0;
          if (wantv) velmor_loess_dscal_(p, &minus_one, &V(1, l), &kOne);
        }
        // s(l) then moves down past smaller values, so S ends in descending order. For example,
        // (1, 3) at l = 1 becomes (3, 1), with the columns of U and V swapped alike.
        while (l != mm && !(S(l) >= S(l + 1))) {
          std::swap(S(l), S(l + 1));
          if (wantv && l < P) velmor_loess_dswap_(p, &V(1, l), &kOne, &V(1, l + 1), &kOne);
          if (wantu && l < N) velmor_loess_dswap_(n, &U(1, l), &kOne, &U(1, l + 1), &kOne);
          l += 1;
        }
        // iter counts QR steps for the current singular value only.
        iter = 0;
        m -= 1;
        break;
      }
    }
  }
}
