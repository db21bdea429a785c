// Tree build with the local fits at its vertices, the diagonal of the
// interpolated operator, the vertex operators, and the rows of the
// interpolated operator at new points.
#include <cmath>
#include <cstdint>

#include "rcompat/loess/blas.hpp"
#include "rcompat/loess/kernel.hpp"
#include "rcompat/loess/runtime.hpp"

namespace {

// Bounds k, the number of local parameters: U and V use it as their leading dimension, so a larger
// k is fatal below.
constexpr int kMaxParams = 15;

// loesswarn_ takes its code by pointer, so the address of the by-value argument is passed.
void warn(int code) { loesswarn_(&code); }

struct Workspace {
  int* iv;
  double* v;
  int& IV(int i) const { return iv[i - 1]; }
  // A slot holds a 1-based offset: if IV(7) is 101, region(7) is &iv[100]; real does the same in
  // v.
  int* region(int slot) const { return &iv[IV(slot) - 1]; }
  double* real(int slot) const { return &v[IV(slot) - 1]; }
};

// Offsets into the vertex operators: lf(j, i, p) and lq(i, p).
inline std::int64_t lf_at(int j, int i, int p, int nvmax, int d) {
  // Component j (0..d) varies fastest, then vertex, then position, computed in 64 bits. With nvmax
  // = 10 and d = 2, lf_at(1, 3, 2) = (1 * 10 + 2) * 3 + 1 = 37.
  return (static_cast<std::int64_t>(p - 1) * nvmax + (i - 1)) * (d + 1) + j;
}
// Vertex fastest, then position: with nvmax = 10, lq_at(3, 2) = 12.
inline std::int64_t lq_at(int i, int p, int nvmax) { return static_cast<std::int64_t>(p - 1) * nvmax + (i - 1); }

}  // namespace

// Vertex fits with od = d: value and gradient at every vertex, and on
// request the diagonal of the interpolated operator and the vertex operators.
// phi shares the distance region.
void ehg139_(double* vert, int* nvmax, int* nv, int* n, int* d, int* nf, double* f, double* x, int* pi, int* psi,
             double* y, double* rw, int* trL, int* kernel, int* k, double* dist, double* phi, double* eta, double* b,
             int* od, double* wts, double* diagl, double* vval2, int* ncmax, int* vc, int* a, double* xi, int* lo,
             int* hi, int* c, int* /*vhit*/, double* rcond, int* sing, int* dd, int* tdeg, int* cdeg, int* lq,
             double* lf, int* setLf, double* vval) {
  const int D = *d, N = *n, NF = *nf, NV = *nv, NVMAX = *nvmax;
  // q and point hold at most 8 coordinates.
  if (D > 8) loess_fatal_code(101);
  double sigma[kMaxParams], U[kMaxParams * kMaxParams], V[kMaxParams * kMaxParams];
  double dgamma[kMaxParams], qraux[kMaxParams], work[kMaxParams];
  double tol = 0.0;
  double q[8], point[8];
  int leaf[kMaxLeaves];

  if (*k >= NF) warn(104);
  if (*k > kMaxParams) loess_fatal_code(105);
  // diagl is accumulated with +=, and ehg128_ interpolates from all of vval2, which must be zero
  // outside the vertex being probed.
  if (*trL != 0) {
    for (int i = 0; i < N; ++i) diagl[i] = 0.0;
    for (std::int64_t i = 0; i < static_cast<std::int64_t>(D + 1) * NV; ++i) vval2[i] = 0.0;
  }
  // Set once, not per vertex; after each ehg127_ call its first NF entries are read as the
  // observation numbers in that vertex's fit.
  for (int i = 1; i <= N; ++i) psi[i - 1] = i;
  for (int l = 1; l <= NV; ++l) {
    // vert is column-major with NVMAX rows.
    for (int j = 1; j <= D; ++j) q[j - 1] = vert[static_cast<std::int64_t>(j - 1) * NVMAX + (l - 1)];
    // sigma, U, V, qraux, b, wts and tol as left by this call are read by the operator code below.
    ehg127_(q, n, d, nf, f, x, psi, y, rw, kernel, k, dist, eta, b, od, wts, rcond, sing, sigma, U, V, dgamma, qraux,
            work, &tol, dd, tdeg, cdeg, &vval[static_cast<std::int64_t>(l - 1) * (D + 1)]);
    const int K = *k;
    int info = 0;
    if (*trL != 0) {
      // phi becomes the inverse of psi, 0 for observations outside the fit. It shares storage with
      // dist, so it is written only after ehg127_ returns, and held as double.
      for (int i = 0; i < N; ++i) phi[i] = 0.0;
      for (int i = 1; i <= NF; ++i) phi[psi[i - 1] - 1] = i;
      int nleaf = 0;
      ehg137_(q, leaf, &nleaf, d, ncmax, a, xi, lo, hi);
      for (int ileaf = 0; ileaf < nleaf; ++ileaf) {
        for (int ii = lo[leaf[ileaf] - 1]; ii <= hi[leaf[ileaf] - 1]; ++ii) {
          const int obs = pi[ii - 1];
          const int i = static_cast<int>(phi[obs - 1]);
          if (i == 0) continue;
          if (psi[i - 1] != obs) warn(194);
          // wts[i-1] times the unit vector at position i: a response of 1 at obs and 0 elsewhere.
          for (int r = 0; r < NF; ++r) eta[r] = 0.0;
          eta[i - 1] = wts[i - 1];
          velmor_loess_poll();
          int job = 1000;
          // Under dqrsl's job digits, 1000 asks only for Q-transpose times eta, written back into
          // eta.
          velmor_loess_dqrsl_(b, nf, nf, k, qraux, eta, work, eta, eta, work, work, &job, &info);
          // dgamma = Sigma^+ U^T eta, with U(r, j) at (j-1)*kMaxParams + (r-1); singular values at
          // or below tol give 0 instead of a division.
          for (int j = 1; j <= K; ++j) {
            if (tol < sigma[j - 1]) {
              double sum = 0.0;
              for (int r = 1; r <= K; ++r) sum = std::fma(U[(j - 1) * kMaxParams + (r - 1)], eta[r - 1], sum);
              dgamma[j - 1] = sum / sigma[j - 1];
            } else {
              dgamma[j - 1] = 0.0;
            }
          }
          // own = V * dgamma, vertex l's value and gradient for that unit response; every other
          // vertex slice is zero here.
          double* own = &vval2[static_cast<std::int64_t>(l - 1) * (D + 1)];
          for (int j = 1; j <= D + 1; ++j) {
            double sum = 0.0;
            if (j <= K)
              for (int cc = 1; cc <= K; ++cc) sum = std::fma(V[(cc - 1) * kMaxParams + (j - 1)], dgamma[cc - 1], sum);
            own[j - 1] = sum;
          }
          for (int j = 1; j <= D; ++j) point[j - 1] = x[static_cast<std::int64_t>(j - 1) * N + (obs - 1)];
          // Interpolating at obs's own point from this single nonzero vertex gives vertex l's
          // share of diagonal entry obs.
          diagl[obs - 1] += ehg128_(point, d, ncmax, vc, a, xi, lo, hi, c, vert, nvmax, vval2);
          // Cleared so the next probe starts from an all-zero vval2.
          for (int j = 0; j <= D; ++j) own[j] = 0.0;
        }
      }
    }
    if (*setLf != 0) {
      if (K < D + 1) warn(196);
      // lq records the observation at each position, through which ehg191_ and ehg192_ find y and
      // rows.
      for (int p = 1; p <= NF; ++p) lq[lq_at(l, p, NVMAX)] = psi[p - 1];
      for (int p = 1; p <= NF; ++p)
        for (int j = 0; j <= D; ++j) lf[lf_at(j, l, p, NVMAX, D)] = 0.0;
      // lf(j, l, p) accumulates V(j+1, cc) / sigma_cc * wts_p * (Q u_cc)_p over the singular
      // components cc, the weight of y at psi[p] in component j of vertex l.
      for (int cc = 1; cc <= K; ++cc) {
        for (int r = 0; r < NF; ++r) eta[r] = 0.0;
        for (int r = 1; r <= K; ++r) eta[r - 1] = U[(cc - 1) * kMaxParams + (r - 1)];
        velmor_loess_poll();
        // Job 10000 asks only for Q times eta, written back into eta.
        int job = 10000;
        velmor_loess_dqrsl_(b, nf, nf, k, qraux, eta, eta, work, work, work, work, &job, &info);
        double scale = tol < sigma[cc - 1] ? 1.0 / sigma[cc - 1] : 0.0;
        for (int p = 1; p <= NF; ++p) eta[p - 1] = eta[p - 1] * (scale * wts[p - 1]);
        for (int p = 1; p <= NF; ++p)
          for (int j = 0; j <= D; ++j) {
            double& target = lf[lf_at(j, l, p, NVMAX, D)];
            // Components from K on are reset to zero on every pass.
            target = j < K ? std::fma(V[(cc - 1) * kMaxParams + j], eta[p - 1], target) : 0.0;
          }
      }
    }
  }
}

// Builds the tree and fits its vertices.
void ehg131_(double* x, double* y, double* rw, int* trL, double* diagl, int* kernel, int* k, int* n, int* d, int* nc,
             int* ncmax, int* vc, int* nv, int* nvmax, int* nf, double* f, int* a, int* c, int* hi, int* lo, int* pi,
             int* psi, double* vert, int* vhit, double* vval, double* xi, double* dist, double* eta, double* b,
             int* fc, double* fd, double* wts, double* vval2, double* rcond, int* sing, int* dd, int* tdeg, int* cdeg,
             int* lq, double* lf, int* setLf) {
  const int D = *d, N = *n, VC = *vc, NVMAX = *nvmax;
  if (D > 8) loess_fatal_code(101);
  ehg126_(d, n, vc, x, vert, nvmax);
  *nv = VC;
  *nc = 1;
  for (int j = 1; j <= VC; ++j) {
    c[j - 1] = j;
    vhit[j - 1] = 0;
  }
  // fd is scaled in place by the length of vertex VC minus vertex 1.
  double delta[8];
  for (int j = 1; j <= D; ++j)
    delta[j - 1] = vert[static_cast<std::int64_t>(j - 1) * NVMAX + (VC - 1)] - vert[static_cast<std::int64_t>(j - 1) * NVMAX];
  int one = 1;
  *fd = *fd * velmor_loess_dnrm2_(d, delta, &one);
  for (int i = 1; i <= N; ++i) pi[i - 1] = i;
  int ll = 1, uu = N;
  ehg124_(&ll, &uu, d, n, nv, nc, ncmax, vc, x, pi, a, xi, lo, hi, c, vert, vhit, nvmax, fc, fd, dd);
  if (*trL != 0)
    for (std::int64_t i = 0; i < static_cast<std::int64_t>(D + 1) * *nv; ++i) vval2[i] = 0.0;
  int od = D;
  // dist goes in as both dist and phi, hence the shared storage in ehg139_.
  ehg139_(vert, nvmax, nv, n, d, nf, f, x, pi, psi, y, rw, trL, kernel, k, dist, dist, eta, b, &od, wts, diagl, vval2,
          ncmax, vc, a, xi, lo, hi, c, vhit, rcond, sing, dd, tdeg, cdeg, lq, lf, setLf, vval);
}

namespace {

// Call-order checks shared by the drivers that need a built tree; false
// when there is none to work on.
bool tree_is_built(const Workspace& w) {
  // Only state 173, set by lowesb_, lets a caller go on; 172 draws its own warning first.
  if (w.IV(28) == 172) warn(172);
  if (w.IV(28) != 173) {
    warn(173);
    return false;
  }
  return true;
}

bool operators_kept(const Workspace& w) {
  if (w.IV(26) == w.IV(34)) {
    warn(175);
    return false;
  }
  return true;
}

}  // namespace

void lowesb_(double* xx, double* yy, double* ww, double* diagl, int* infl, int* iv, double* v) {
  Workspace w{iv, v};
  // A repeated build warns but proceeds; the state is set before building.
  if (w.IV(28) == 173) warn(174);
  if (w.IV(28) != 172 && w.IV(28) != 171) warn(171);
  w.IV(28) = 173;
  int trL = *infl != 0 ? 1 : 0;
  int setLf = w.IV(27) != w.IV(25) ? 1 : 0;
  // With n = 100 and v[1] = 0.05, fc = floor(5.0) = 5.
  double fc_wanted = w.IV(3) * v[1];
  int fc = ifloor_(&fc_wanted);
  ehg131_(xx, yy, ww, &trL, diagl, &w.IV(20), &w.IV(29), &w.IV(3), &w.IV(2), &w.IV(5), &w.IV(17), &w.IV(4), &w.IV(6),
          &w.IV(14), &w.IV(19), &v[0], w.region(7), w.region(8), w.region(9), w.region(10), w.region(22), w.region(27),
          w.real(11), w.region(23), w.real(13), w.real(12), w.real(15), w.real(16), w.real(18), &fc, &v[2], w.real(26),
          w.real(24), &v[3], &w.IV(30), &w.IV(33), &w.IV(32), &w.IV(41), w.region(25), w.real(34), &setLf);
  const int nvmax = w.IV(14), ncmax = w.IV(17);
  // nvmax = 100, nv = 95, vc = 16 gives 100 < 103 and the message; the trailing 34 is the text's
  // length.
  if (static_cast<double>(nvmax) < w.IV(6) + static_cast<double>(w.IV(4)) / 2.0) {
    int count = 1, inc = 1, value = nvmax;
    ehg183_("k-d tree limited by memory; nvmax=", &value, &count, &inc, 34);
  } else if (ncmax < w.IV(5) + 2) {
    int count = 1, inc = 1, value = ncmax;
    ehg183_("k-d tree limited by memory. ncmax=", &value, &count, &inc, 34);
  }
}

void lowesl_(int* iv, double* v, int* m, double* z, double* l) {
  Workspace w{iv, v};
  if (!tree_is_built(w) || !operators_kept(w)) return;
  ehg191_(m, z, l, &w.IV(2), &w.IV(3), &w.IV(19), &w.IV(6), &w.IV(17), &w.IV(4), w.region(7), w.real(12),
          w.region(10), w.region(9), w.region(8), w.real(11), &w.IV(14), w.real(24), w.real(34), w.region(25));
}

void lowesr_(double* yy, int* iv, double* v) {
  Workspace w{iv, v};
  if (!tree_is_built(w) || !operators_kept(w)) return;
  ehg192_(yy, &w.IV(2), &w.IV(3), &w.IV(19), &w.IV(6), &w.IV(14), w.real(13), w.real(34), w.region(25));
}

void ehg191_(int* m, double* z, double* l, int* d, int* n, int* nf, int* nv, int* ncmax, int* vc, int* a, double* xi,
             int* lo, int* hi, int* c, double* v, int* nvmax, double* vval2, double* lf, int* lq) {
  const int M = *m, D = *d, N = *n, NF = *nf, NV = *nv, NVMAX = *nvmax;
  double point[8];
  for (int j = 1; j <= N; ++j) {
    for (std::int64_t i = 0; i < static_cast<std::int64_t>(D + 1) * NV; ++i) vval2[i] = 0.0;
    for (int i = 1; i <= NV; ++i) {
      if (i % 1024 == 0) velmor_loess_poll();
      // j is planted at position 1 as a sentinel so the downward search stops there at worst;
      // after restoring, the test below tells a real match from the sentinel.
      int& first = lq[lq_at(i, 1, NVMAX)];
      const int saved = first;
      first = j;  // stop for the downward search
      int p = NF;
      while (lq[lq_at(i, p, NVMAX)] != j) --p;
      first = saved;
      // When j is not in vertex i's fit, that vertex contributes zero.
      if (lq[lq_at(i, p, NVMAX)] == j)
        for (int q = 0; q <= D; ++q) vval2[static_cast<std::int64_t>(i - 1) * (D + 1) + q] = lf[lf_at(q, i, p, NVMAX, D)];
    }
    for (int r = 1; r <= M; ++r) {
      if (r % 1024 == 0) velmor_loess_poll();
      // z and l are column-major with M rows.
      for (int q = 1; q <= D; ++q) point[q - 1] = z[static_cast<std::int64_t>(q - 1) * M + (r - 1)];
      l[static_cast<std::int64_t>(j - 1) * M + (r - 1)] = ehg128_(point, d, ncmax, vc, a, xi, lo, hi, c, v, nvmax, vval2);
    }
  }
}

void ehg192_(double* y, int* d, int* /*n*/, int* nf, int* nv, int* nvmax, double* vval, double* lf, int* lq) {
  const int D = *d, NF = *nf, NV = *nv, NVMAX = *nvmax;
  // Each vertex value is summed over its NF positions, weighted by y at the observation lq names.
  for (std::int64_t i = 0; i < static_cast<std::int64_t>(D + 1) * NV; ++i) vval[i] = 0.0;
  for (int i = 1; i <= NV; ++i)
    for (int p = 1; p <= NF; ++p) {
      const double yi = y[lq[lq_at(i, p, NVMAX)] - 1];
      for (int q = 0; q <= D; ++q) {
        double& target = vval[static_cast<std::int64_t>(i - 1) * (D + 1) + q];
        target = std::fma(yi, lf[lf_at(q, i, p, NVMAX, D)], target);
      }
    }
}
