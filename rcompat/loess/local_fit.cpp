// The local regression at one point (tricube weights, QR then SVD with a
// pseudoinverse), direct fits at many points with their operator, and the
// partial-sort selection shared with the tree build and the robustness
// routines.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>

#include "core/fma_clones.hpp"
#include "rcompat/loess/kernel.hpp"
#include "rcompat/loess/runtime.hpp"

namespace {

constexpr int kMaxParams = 15;  // room of the fixed-size solve arrays

void warn(int code) { loesswarn_(&code); }

// The loops of a local fit that run over all points or all neighbours,
// with a fused multiply-add per point: compiled with and without the
// instruction (core/fma_clones.hpp). They throw nothing.

// Squared distances to q over dd columns of the n points in the order of
// psi: dist[pos] belongs to point psi[pos]. The selection then reads its keys
// in place instead of through psi, which at a million points was most of its
// time (a cache miss per comparison); the sums are the same as by point.
VELMOR_FMA_CLONES void squared_distances(const double* x, int n, int dd, const double* q, const int* psi,
                                         double* dist) {
  if (dd < 1) {
    for (int i = 0; i < n; ++i) dist[i] = 0.0;
    return;
  }
  for (int j = 1; j <= dd; ++j) {
    const double qj = q[j - 1];
    const double* column = x + static_cast<long>(j - 1) * n;
    if (j == 1) {
      for (int i = 0; i < n; ++i) {
        double t = column[psi[i] - 1] - qj;
        dist[i] = std::fma(t, t, 0.0);
      }
      continue;
    }
    for (int i = 0; i < n; ++i) {
      double t = column[psi[i] - 1] - qj;
      dist[i] = std::fma(t, t, dist[i]);
    }
  }
}

// w holds sqrt(distance / radius) of the nf neighbours; it becomes the square
// roots of their robustness weights times the tricube weights.
VELMOR_FMA_CLONES void tricube_roots(int nf, const int* psi, const double* rw, double* w) {
  for (int i = 0; i < nf; ++i) {
    double wi = w[i];
    double t = std::fma(-(wi * wi), wi, 1.0);
    w[i] = std::sqrt(rw[psi[i] - 1] * (t * t * t));
  }
}

// Each of the k columns of the nf x k design scaled to unit length; colnor
// gets the lengths (1 for a zero column, which stays as it is).
VELMOR_FMA_CLONES void equilibrate_columns(double* b, int nf, int k, double* colnor) {
  for (int j = 0; j < k; ++j) {
    double* column = b + static_cast<long>(j) * nf;
    double sum = 0.0;
    for (int i = 0; i < nf; ++i) sum = std::fma(column[i], column[i], sum);
    colnor[j] = std::sqrt(sum);
    if (colnor[j] > 0.0) {
      for (int i = 0; i < nf; ++i) column[i] /= colnor[j];
    } else {
      colnor[j] = 1.0;
    }
  }
}

void warn_values(const char* text, double* values, int count) {
  int inc = 1;
  ehg184_(text, values, &count, &inc, static_cast<int>(std::strlen(text)));
}

}  // namespace

namespace {

// The selection of ehg106_: positions il..ir reordered by swaps so that
// position K holds the K-th smallest key, smaller keys before it and larger
// after. key(pos) reads the key now at a position; swap(a, b) exchanges two.
template <class Key, class Swap>
void select_positions(int il, int ir, int K, const Key& key, const Swap& swap) {
  int l = il, r = ir;
  while (l < r) {
    double t = key(K);
    int i = l, j = r;
    swap(l, K);
    if (t < key(r)) swap(l, r);
    while (i < j) {
      swap(i, j);
      i += 1;
      j -= 1;
      while (key(i) < t) i += 1;
      while (t < key(j)) j -= 1;
    }
    if (key(l) == t) {
      swap(l, j);
    } else {
      j += 1;
      swap(r, j);
    }
    if (j <= K) l = j + 1;
    if (K <= j) r = j - 1;
  }
}

// The selection with the keys beside the positions (key[pos - 1] is the key
// of pi[pos - 1]) and moved with them: the same comparisons and swaps as
// through pi, so the same permutation.
void select_keyed(int il, int ir, int K, double* key, int* pi) {
  select_positions(
      il, ir, K, [key](int pos) { return key[pos - 1]; },
      [key, pi](int a, int b) {
        std::swap(pi[a - 1], pi[b - 1]);
        std::swap(key[a - 1], key[b - 1]);
      });
}

}  // namespace

void ehg106_(int* il, int* ir, int* k, int* nk, double* p, int* pi, int* /*n*/) {
  const long stride = *nk;
  select_positions(
      *il, *ir, *k, [p, pi, stride](int pos) { return p[(pi[pos - 1] - 1) * stride]; },
      [pi](int a, int b) { std::swap(pi[a - 1], pi[b - 1]); });
}

void ehg127_(double* q, int* n, int* d, int* nf, double* f, double* x, int* psi, double* y, double* rw,
             int* /*kernel*/, int* k, double* dist, double* eta, double* b, int* od, double* w, double* rcond,
             int* sing, double* sigma, double* u, double* e, double* dgamma, double* qraux, double* work,
             double* tol, int* dd, int* tdeg, int* cdeg, double* s) {
  const int N = *n, D = *d, NF = *nf, DD = *dd;
  auto X = [&](int i, int j) { return x[static_cast<long>(j - 1) * N + (i - 1)]; };
  auto B = [&](int i, int j) -> double& { return b[static_cast<long>(j - 1) * NF + (i - 1)]; };
  auto U = [&](int i, int j) -> double& { return u[(j - 1) * kMaxParams + (i - 1)]; };
  auto V = [&](int i, int j) -> double& { return e[(j - 1) * kMaxParams + (i - 1)]; };
  double colnor[kMaxParams];
  double g[kMaxParams];

  // dist is left in the order of psi (callers use it as scratch only).
  velmor_loess_poll();
  squared_distances(x, N, DD, q, psi, dist);
  velmor_loess_poll();
  select_keyed(1, N, NF, dist, psi);
  double rho = dist[NF - 1] * (*f > 1.0 ? *f : 1.0);
  if (rho <= 0.0) warn(120);

  // Tricube weights, kept as their square roots.
  for (int i = 1; i <= NF; ++i) w[i - 1] = std::sqrt(dist[i - 1] / rho);
  tricube_roots(NF, psi, rw, w);
  bool all_zero = true;
  for (int i = 1; i <= NF; ++i)
    if (w[i - 1] != 0.0) {
      all_zero = false;
      break;
    }
  if (all_zero) {
    warn_values("at ", q, DD);
    warn_values("radius ", &rho, 1);
    warn(121);
  }

  // Design matrix: intercept, linear terms, then per predictor its square
  // (when kept) and its cross products with the later predictors.
  int column = 1;
  for (int i = 1; i <= NF; ++i) B(i, column) = w[i - 1];
  if (*tdeg >= 1) {
    for (int j = 1; j <= D; ++j) {
      if (cdeg[j - 1] < 1) continue;
      if (column == kMaxParams) loess_fatal_code(105);
      column += 1;
      for (int i = 1; i <= NF; ++i) B(i, column) = w[i - 1] * (X(psi[i - 1], j) - q[j - 1]);
    }
  }
  if (*tdeg >= 2) {
    for (int j = 1; j <= D; ++j) {
      if (cdeg[j - 1] < 1) continue;
      if (cdeg[j - 1] >= 2) {
        if (column == kMaxParams) loess_fatal_code(105);
        column += 1;
        for (int i = 1; i <= NF; ++i) {
          double t = X(psi[i - 1], j) - q[j - 1];
          B(i, column) = w[i - 1] * (t * t);
        }
      }
      for (int i2 = j + 1; i2 <= D; ++i2) {
        if (cdeg[i2 - 1] < 1) continue;
        if (column == kMaxParams) loess_fatal_code(105);
        column += 1;
        for (int i = 1; i <= NF; ++i)
          B(i, column) = (w[i - 1] * (X(psi[i - 1], j) - q[j - 1])) * (X(psi[i - 1], i2) - q[i2 - 1]);
      }
    }
    *k = column;
  }
  const int K = *k;
  if (K > kMaxParams || K < 1) loess_fatal_code(105);
  for (int i = 1; i <= NF; ++i) eta[i - 1] = w[i - 1] * y[psi[i - 1] - 1];

  equilibrate_columns(b, NF, K, colnor);

  velmor_loess_poll();
  int job = 0, info = 0;
  velmor_loess_dqrdc_(b, nf, nf, k, qraux, nullptr, work, &job);
  velmor_loess_poll();
  job = 1000;
  velmor_loess_dqrsl_(b, nf, nf, k, qraux, eta, work, eta, eta, work, work, &job, &info);
  for (int j = 1; j <= K; ++j)
    for (int i = 1; i <= K; ++i) U(i, j) = i <= j ? B(i, j) : 0.0;
  int ld = kMaxParams;
  job = 21;
  velmor_loess_dsvdc_(u, &ld, k, k, sigma, g, u, &ld, e, &ld, work, &job, &info);
  if (info != 0) warn(182);

  *tol = sigma[0] * 2.220446049250313e-14;
  double ratio = sigma[K - 1] / sigma[0];
  if (!(*rcond <= ratio)) *rcond = ratio;
  if (sigma[K - 1] <= *tol) {
    *sing += 1;
    if (*sing == 1) {
      warn_values("pseudoinverse used at", q, D);
      double radius = std::sqrt(rho);
      warn_values("neighborhood radius", &radius, 1);
      warn_values("reciprocal condition number ", rcond, 1);
    } else if (*sing == 2) {
      warn_values("There are other near singularities as well.", &rho, 1);
    }
  }

  // Undo the equilibration in V.
  for (int j = 1; j <= K; ++j)
    for (int c = 1; c <= K; ++c) V(j, c) /= colnor[j - 1];
  for (int j = 1; j <= K; ++j) {
    if (*tol < sigma[j - 1]) {
      double sum = 0.0;
      for (int r = 1; r <= K; ++r) sum = std::fma(U(r, j), eta[r - 1], sum);
      dgamma[j - 1] = sum / sigma[j - 1];
    } else {
      dgamma[j - 1] = 0.0;
    }
  }
  for (int j = 0; j <= *od; ++j) {
    if (j < K) {
      double sum = 0.0;
      for (int c = 1; c <= K; ++c) sum = std::fma(V(j + 1, c), dgamma[c - 1], sum);
      s[j] = sum;
    } else {
      s[j] = 0.0;
    }
  }
}

void ehg136_(double* u, int* lm, int* m, int* n, int* d, int* nf, double* f, double* x, int* psi, double* y,
             double* rw, int* kernel, int* k, double* dist, double* eta, double* b, int* od, double* o, int* ihat,
             double* w, double* rcond, int* sing, int* dd, int* tdeg, int* cdeg, double* s) {
  const int M = *m, N = *n, D = *d, NF = *nf, OD = *od;
  const long LM = *lm;
  double q[8];
  double sigma[kMaxParams], U[kMaxParams * kMaxParams], V[kMaxParams * kMaxParams];
  double dgamma[kMaxParams], qraux[kMaxParams], work[kMaxParams];
  double tol = 0.0;
  if (*k >= NF) warn(104);
  if (*k > kMaxParams) loess_fatal_code(105);
  if (D > 8) loess_fatal_code(101);
  for (int i = 1; i <= N; ++i) psi[i - 1] = i;
  for (int l = 1; l <= M; ++l) {
    for (int j = 1; j <= D; ++j) q[j - 1] = u[(j - 1) * LM + (l - 1)];
    ehg127_(q, n, d, nf, f, x, psi, y, rw, kernel, k, dist, eta, b, od, w, rcond, sing, sigma, U, V, dgamma, qraux,
            work, &tol, dd, tdeg, cdeg, &s[static_cast<long>(l - 1) * (OD + 1)]);
    const int K = *k;
    int info = 0;
    if (*ihat == 1) {
      if (M != N) warn(123);
      int i = 0;
      for (int pos = 1; pos <= NF - 1; ++pos)
        if (psi[pos - 1] == l) {
          i = pos;
          break;
        }
      if (i == 0) {
        warn(123);
        i = NF;
      }
      for (int r = 1; r <= NF; ++r) eta[r - 1] = 0.0;
      eta[i - 1] = w[i - 1];
      velmor_loess_poll();
      int job = 1000;
      velmor_loess_dqrsl_(b, nf, nf, k, qraux, eta, work, eta, eta, work, work, &job, &info);
      for (int c = 1; c <= K; ++c) {
        double sum = 0.0;
        for (int r = 1; r <= K; ++r) sum = std::fma(eta[r - 1], U[(c - 1) * kMaxParams + (r - 1)], sum);
        dgamma[c - 1] = tol < sigma[c - 1] ? sum / sigma[c - 1] : 0.0;
      }
      double sum = 0.0;
      for (int c = 1; c <= K; ++c) sum = std::fma(V[(c - 1) * kMaxParams], dgamma[c - 1], sum);
      o[l - 1] = sum;
    } else if (*ihat == 2) {
      for (int j = 1; j <= N; ++j) o[static_cast<std::int64_t>(j - 1) * M + (l - 1)] = 0.0;
      for (int c = 1; c <= K; ++c) {
        for (int r = 1; r <= NF; ++r) eta[r - 1] = 0.0;
        for (int r = 1; r <= K; ++r) eta[r - 1] = U[(c - 1) * kMaxParams + (r - 1)];
        velmor_loess_poll();
        int job = 10000;
        velmor_loess_dqrsl_(b, nf, nf, k, qraux, eta, eta, work, work, work, work, &job, &info);
        double scale = tol < sigma[c - 1] ? 1.0 / sigma[c - 1] : 0.0;
        for (int r = 1; r <= NF; ++r) eta[r - 1] = eta[r - 1] * (scale * w[r - 1]);
        const double vc = V[(c - 1) * kMaxParams];
        for (int r = 1; r <= NF; ++r) {
          double& target = o[static_cast<std::int64_t>(psi[r - 1] - 1) * M + (l - 1)];
          target = std::fma(vc, eta[r - 1], target);
        }
      }
    }
  }
}

void lowesf_(double* xx, double* yy, double* ww, int* iv, double* v, int* m, double* z, double* l, int* ihat,
             double* s) {
  auto IV = [iv](int i) -> int& { return iv[i - 1]; };
  if (!(171 <= IV(28) && IV(28) <= 174)) warn(171);
  IV(28) = 172;
  if (IV(14) < IV(19)) warn(186);
  int od = 0;
  ehg136_(z, m, m, &IV(3), &IV(2), &IV(19), &v[0], xx, &IV(IV(22)), yy, ww, &IV(20), &IV(29), &v[IV(15) - 1],
          &v[IV(16) - 1], &v[IV(18) - 1], &od, l, ihat, &v[IV(26) - 1], &v[3], &IV(30),
          &IV(33), &IV(32), &IV(41), s);
}
