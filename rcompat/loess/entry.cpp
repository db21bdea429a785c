// The kernel's entry points: each runs one whole sequence (set-up, drivers,
// statistics, release) on the calling thread's workspaces.
#include <cstdint>
#include <cstring>

#include "rcompat/loess/kernel.hpp"
#include "rcompat/loess/runtime.hpp"

namespace {

double* square_matrix(int n) {
  // The count is formed in 64 bits, so n * n cannot overflow int before it reaches the allocator.
  const std::uint64_t count = static_cast<std::uint64_t>(n) * static_cast<std::uint64_t>(n);
  return static_cast<double*>(velmor_loess_R_alloc(count, static_cast<std::int32_t>(sizeof(double))));
}

// Summed in index order. It gives trL from the diagonal of the operator.
double sum_of(const double* values, int n) {
  double s = 0.0;
  for (int i = 0; i < n; ++i) s += values[i];
  return s;
}

}  // namespace

void loess_raw(double* y, double* x, double* weights, double* robust, int* d, int* n, double* span, int* degree,
               int* nonparametric, int* drop_square, int* sum_drop_sqr, double* cell, const char** surf_stat,
               double* fitted, int* parameter, int* a, double* xi, double* vert, double* vval, double* diagonal,
               double* trL, double* one_delta, double* two_delta, int* setLf) {
  *trL = 0.0;
  loess_setup(d, n, degree, nonparametric, drop_square, sum_drop_sqr, setLf, span);
  LoessKernelState& ks = loess_kernel_state();
  int* iv = ks.iv;
  double* v = ks.v;
  // v[1] is V(2) in the kernel's 1-based view, and it receives the cell size before any driver
  // runs.
  v[1] = *cell;
  int zero = 0, one = 1, two = 2;
  double unused = 0.0;
  const char* mode = *surf_stat;
  bool tree = false;
  // Modes starting with "interpolate" build a tree with lowesb_ and evaluate it with lowese_.
  // Modes starting with "direct" fit at each point with lowesf_.
  if (std::strcmp(mode, "interpolate/none") == 0) {
    lowesb_(x, y, robust, &unused, &zero, iv, v);
    lowese_(iv, v, n, x, fitted);
    tree = true;
  } else if (std::strcmp(mode, "direct/none") == 0) {
    lowesf_(x, y, robust, iv, v, n, x, &unused, &zero, fitted);
  } else if (std::strcmp(mode, "interpolate/1.approx") == 0) {
    lowesb_(x, y, weights, diagonal, &one, iv, v);
    lowese_(iv, v, n, x, fitted);
    // iv[29] is IV(30) read after the fit, and it is passed on to lowesa_.
    int nsing = iv[29];
    *trL = sum_of(diagonal, *n);
    lowesa_(trL, n, d, &ks.tau, &nsing, one_delta, two_delta);
    tree = true;
  } else if (std::strcmp(mode, "interpolate/2.approx") == 0) {
    lowesb_(x, y, weights, &unused, &zero, iv, v);
    lowese_(iv, v, n, x, fitted);
    int nsing = iv[29];
    ehg196_(&ks.tau, d, span, trL);
    lowesa_(trL, n, d, &ks.tau, &nsing, one_delta, two_delta);
    tree = true;
  } else if (std::strcmp(mode, "direct/approximate") == 0) {
    lowesf_(x, y, weights, iv, v, n, x, diagonal, &one, fitted);
    int nsing = iv[29];
    *trL = sum_of(diagonal, *n);
    lowesa_(trL, n, d, &ks.tau, &nsing, one_delta, two_delta);
  } else if (std::strcmp(mode, "interpolate/exact") == 0) {
    // Exact statistics need the full n-by-n operator, filled by lowesl_ or lowesf_, together with
    // an n-by-n scratch matrix for lowesc_.
    double* hat = square_matrix(*n);
    double* scratch = square_matrix(*n);
    lowesb_(x, y, weights, diagonal, &one, iv, v);
    lowesl_(iv, v, n, x, hat);
    lowesc_(n, hat, scratch, trL, one_delta, two_delta);
    lowese_(iv, v, n, x, fitted);
    tree = true;
  } else if (std::strcmp(mode, "direct/exact") == 0) {
    double* hat = square_matrix(*n);
    double* scratch = square_matrix(*n);
    lowesf_(x, y, weights, iv, v, n, x, hat, &two, fitted);
    lowesc_(n, hat, scratch, trL, one_delta, two_delta);
    const std::int64_t N = *n;
    // The diagonal of a square matrix sits at i * N + i in either storage order.
    for (std::int64_t i = 0; i < N; ++i) diagonal[i] = hat[i * N + i];
  }
  // Only the interpolating modes have a tree to export. The export comes before loess_release,
  // while the workspaces are still held.
  if (tree) loess_export_tree(parameter, a, xi, vert, vval);
  loess_release();
}

void loess_dfit(double* y, double* x, double* x_evaluate, double* weights, double* span, int* degree,
                int* nonparametric, int* drop_square, int* sum_drop_sqr, int* d, int* n, int* m, double* fit) {
  int zero = 0;
  double unused = 0.0;
  loess_setup(d, n, degree, nonparametric, drop_square, sum_drop_sqr, &zero, span);
  LoessKernelState& ks = loess_kernel_state();
  lowesf_(x, y, weights, ks.iv, ks.v, m, x_evaluate, &unused, &zero, fit);
  loess_release();
}

void loess_dfitse(double* y, double* x, double* x_evaluate, double* weights, double* robust, int* family,
                  double* span, int* degree, int* nonparametric, int* drop_square, int* sum_drop_sqr, int* d, int* n,
                  int* m, double* fit, double* L) {
  int zero = 0, two = 2;
  double unused = 0.0;
  loess_setup(d, n, degree, nonparametric, drop_square, sum_drop_sqr, &zero, span);
  LoessKernelState& ks = loess_kernel_state();
  // Family 1 runs a single fit that also writes L. Family 0 runs a second fit with the robust
  // weights, which overwrites fit but keeps the L from the first fit. Any other family computes
  // nothing.
  if (*family == 1) {
    lowesf_(x, y, weights, ks.iv, ks.v, m, x_evaluate, L, &two, fit);
  } else if (*family == 0) {
    lowesf_(x, y, weights, ks.iv, ks.v, m, x_evaluate, L, &two, fit);
    lowesf_(x, y, robust, ks.iv, ks.v, m, x_evaluate, &unused, &zero, fit);
  }
  loess_release();
}

void loess_ifit(int* parameter, int* a, double* xi, double* vert, double* vval, int* m, double* x_evaluate,
                double* fit) {
  const int d = parameter[0], vc = parameter[2], nc = parameter[3], nv = parameter[4];
  // A saved tree must fit the arrays its counts describe before anything is
  // written into them.
  bool sane = d >= 1 && d <= 8 && vc == (1 << d) && nc >= 1 && nv >= vc && parameter[1] >= 1;
  if (sane) {
    const std::int64_t need_iv = 50 + static_cast<std::int64_t>(vc + 3) * nc - 1;
    const std::int64_t need_v = 50 + static_cast<std::int64_t>(2 * d + 1) * nv + nc - 1;
    sane = parameter[5] >= need_iv && parameter[6] >= need_v;
  }
  if (!sane) loess_fatal_code(193);
  LoessKernelState& ks = loess_kernel_state();
  ks.liv = parameter[5];
  ks.lv = parameter[6];
  // The workspaces are rebuilt from the saved counts without loess_setup. Zeroed allocation leaves
  // every unset entry at 0.
  ks.iv = static_cast<int*>(velmor_loess_calloc(static_cast<std::uint64_t>(ks.liv), sizeof(int)));
  ks.v = static_cast<double*>(velmor_loess_calloc(static_cast<std::uint64_t>(ks.lv), sizeof(double)));
  int* iv = ks.iv;
  double* v = ks.v;
  // IV gives the kernel's 1-based view of iv.
  auto IV = [iv](int i) -> int& { return iv[i - 1]; };
  IV(2) = d;
  IV(3) = parameter[1];
  IV(4) = vc;
  IV(5) = IV(17) = nc;
  IV(6) = IV(14) = nv;
  // The integer tables follow one another from 50, taking nc, vc * nc, nc and nc entries. The real
  // tables are the vertices at 50 (nv * d), vval after them ((d + 1) * nv) and xi last (nc). Their
  // sizes sum to the need_iv and need_v checked above.
  IV(7) = 50;
  IV(8) = IV(7) + nc;
  IV(9) = IV(8) + vc * nc;
  IV(10) = IV(9) + nc;
  IV(11) = 50;
  IV(13) = IV(11) + nv * d;
  IV(12) = IV(13) + (d + 1) * nv;
  IV(28) = 173;
  double* vertices = &v[IV(11) - 1];
  // Only the first and the vc-th vertex are copied for each dimension. The remaining table entries
  // are left to ehg169_.
  for (int j = 0; j < d; ++j) {
    vertices[static_cast<std::int64_t>(j) * nv] = vert[j];
    vertices[static_cast<std::int64_t>(j) * nv + vc - 1] = vert[d + j];
  }
  for (int p = 0; p < nc; ++p) {
    IV(IV(7) + p) = a[p];
    v[IV(12) - 1 + p] = xi[p];
  }
  const std::int64_t count = static_cast<std::int64_t>(d + 1) * nv;
  for (std::int64_t i = 0; i < count; ++i) v[IV(13) - 1 + i] = vval[i];
  ehg169_(&IV(2), &IV(4), &IV(5), &IV(17), &IV(6), &IV(14), vertices, &IV(IV(7)), &v[IV(12) - 1], &IV(IV(8)),
          &IV(IV(9)), &IV(IV(10)));
  lowese_(iv, v, m, x_evaluate, fit);
  loess_release();
}

void loess_ise(double* y, double* x, double* x_evaluate, double* weights, double* span, int* degree,
               int* nonparametric, int* drop_square, int* sum_drop_sqr, double* cell, int* d, int* n, int* m,
               double* /*fit*/, double* L) {
  int zero = 0, one = 1;
  double unused = 0.0;
  // Passing setLf = 1 makes the tree built with the plain weights carry what lowesl_ needs to
  // write the m-row operator L. The fit argument is never written.
  loess_setup(d, n, degree, nonparametric, drop_square, sum_drop_sqr, &one, span);
  LoessKernelState& ks = loess_kernel_state();
  ks.v[1] = *cell;
  lowesb_(x, y, weights, &unused, &zero, ks.iv, ks.v);
  lowesl_(ks.iv, ks.v, m, x_evaluate, L);
  loess_release();
}
