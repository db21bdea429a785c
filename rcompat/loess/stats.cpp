// Trace of the operator (approximate and exact), the deltas, and the
// robustness weights and pseudovalues of the symmetric family.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>

#include "rcompat/loess/kernel.hpp"
#include "rcompat/loess/runtime.hpp"

namespace {

// Parameters of a local polynomial of the given degree in d predictors.
int parameter_count(int degree, int d) {
  // Any degree other than 0 or 1 counts as quadratic: d=2 gives 6.
  if (degree == 0) return 1;
  if (degree == 1) return d + 1;
  return (d * (d + 3) + 2) / 2;
}

// Cleveland and Grosse's coefficients: rows by statistic (delta1, delta2),
// degree (1, 2) and d (1 to 4).
constexpr double kDeltaCoef[16][3] = {
    {0.297162, 0.380266, 0.5886043},     {0.4263766, 0.3346498, 0.6271053},
    {0.5241198, 0.3484836, 0.6687687},   {0.6338795, 0.4076457, 0.7207693},
    {0.1611761, 0.3091323, 0.4401023},   {0.2939609, 0.3580278, 0.5555741},
    {0.397239, 0.4171278, 0.6293196},    {0.4675173, 0.469907, 0.6674802},
    {0.2848308, 0.2254512, 0.2914126},   {0.5393624, 0.251723, 0.389897},
    {0.7603231, 0.2969113, 0.474013},    {0.9664956, 0.3629838, 0.5348889},
    {0.207567, 0.2822574, 0.2369957},    {0.3911566, 0.2981154, 0.3623232},
    {0.5508869, 0.3501989, 0.4371032},   {0.7002667, 0.4291632, 0.493037},
};

// The correction curve as a one-predictor k-d tree: 10 knots (vertices in
// creation order) and 17 cells split breadth first.
struct CorrectionCurve {
  // The first two knots bound the curve's range; each later knot is, in order, the split point of
  // one cell.
  double knot[10] = {-0.005, 1.005, 0.3705, 0.2017, 0.5591, 0.1204, 0.2815, 0.4536, 0.7132, 0.8751};
  double vval[20];
  int a[17], lo[17], hi[17], c[34];
  double xi[17];

  CorrectionCurve() {
    // value and slope at each knot, in knot order
    const double sorted_knot[10] = {-0.005, 0.1204, 0.2017, 0.2815, 0.3705, 0.4536, 0.5591, 0.7132, 0.8751, 1.005};
    const double value[10] = {-0.090572, 0.095807, 0.026152, -0.031926, -0.053718,
                              -0.06417,  -0.058387, -0.020636, 0.040172, -0.010856};
    const double slope[10] = {4.4844, -0.7978, -0.7286, -0.4457, -0.3495, 0.032813, 0.1611, 0.335, -0.041032, -0.7736};
    // Pairs each knot with its value and slope by exact equality, storing vval as value then slope
    // per knot.
    for (int i = 0; i < 10; ++i)
      for (int j = 0; j < 10; ++j)
        if (knot[i] == sorted_knot[j]) {
          vval[2 * i] = value[j];
          vval[2 * i + 1] = slope[j];
        }
    // cell: split vertex (1-based, 0 for a leaf), its two corners
    const int split[17] = {3, 4, 5, 6, 7, 8, 9, 0, 0, 0, 0, 0, 0, 0, 10, 0, 0};
    // Cell 1 spans knots 1 and 2. Each split cell adds two children, lower corner to split knot
    // and split knot to upper corner. For example, cell 1 splits at knot 3 (0.3705) into cells 2
    // and 3, and cell 2 then splits at knot 4 (0.2017) into cells 4 and 5.
    int cells = 1;
    c[0] = 1;
    c[1] = 2;
    for (int p = 0; p < 17; ++p) {
      if (split[p] == 0) {
        a[p] = 0;
        xi[p] = 0.0;
        lo[p] = hi[p] = 0;
        continue;
      }
      a[p] = 1;
      xi[p] = knot[split[p] - 1];
      lo[p] = cells + 1;
      hi[p] = cells + 2;
      c[2 * cells] = c[2 * p];
      c[2 * cells + 1] = split[p];
      c[2 * cells + 2] = split[p];
      c[2 * cells + 3] = c[2 * p + 1];
      cells += 2;
    }
  }
};

}  // namespace

double ehg176_(double* z) {
  // Built once, on first use.
  static const CorrectionCurve curve;
  int d = 1, vc = 2, ncmax = 17, nvmax = 10;
  return ehg128_(z, &d, &ncmax, &vc, const_cast<int*>(curve.a), const_cast<double*>(curve.xi),
                 const_cast<int*>(curve.lo), const_cast<int*>(curve.hi), const_cast<int*>(curve.c),
                 const_cast<double*>(curve.knot), &nvmax, const_cast<double*>(curve.vval));
}

void ehg197_(int* deg, int* d, double* f, int* dk, double* trl) {
  *dk = parameter_count(*deg, *d);
  const double D = *d;
  // g1 = 1.05 + 0.13D - 0.08125D². For d=1, degree 2, f=0.75: dk=3, g1=1.09875, x=0.465, trl =
  // 3*1.465 = 4.395.
  double g1 = std::fma(std::fma(-0.08125, D, 0.13), D, 1.05);
  double x = (g1 - *f) / *f;
  double b = 1.0 + (x > 0.0 ? x : 0.0);
  *trl = b * *dk;
}

void ehg196_(int* tau, int* d, double* f, double* trl) {
  int one = 1, two = 2, dka = 0, dkb = 0;
  double trla = 0.0, trlb = 0.0;
  ehg197_(&one, d, f, &dka, &trla);
  ehg197_(&two, d, f, &dkb, &trlb);
  // Interpolates linearly in the parameter count between degree 1 and degree 2. For d=2 (dka=3,
  // dkb=6) with one square dropped (tau=5), alpha is 2/3.
  double alpha = static_cast<double>(*tau - dka) / static_cast<double>(dkb - dka);
  *trl = std::fma(1.0 - alpha, trla, alpha * trlb);
}

void ehg141_(double* trl, int* n, int* deg, int* k, int* d, int* nsing, int* dk, double* d1, double* d2) {
  *dk = parameter_count(*deg, *d);
  const double corx = std::sqrt(static_cast<double>(*k) / static_cast<double>(*n));
  // z maps trl onto 0..1 relative to k; out-of-range values are reported and then clamped.
  double z = (std::sqrt(static_cast<double>(*k) / *trl) - corx) / (1.0 - corx);
  int count = 1, inc = 1;
  if (*nsing == 0 && z > 1.0) {
    ehg184_("Chernobyl! trL<k", trl, &count, &inc, 16);
  } else if (z < 0.0) {
    ehg184_("Chernobyl! trL>n", trl, &count, &inc, 16);
  }
  if (z < 0.0) z = 0.0;
  if (z > 1.0) z = 1.0;
  const double c4 = std::exp(ehg176_(&z));
  const int dd = std::min(*d, 4);
  auto coefficient = [&](int statistic, int j) {
    // The row is (min(d,4)-1) + 4*(degree-1) + 8*statistic. For d>4 the coefficient is
    // extrapolated linearly as at4 + (d-4)*(at4-at3).
    int row = (dd - 1) + 4 * (*deg - 1) + 8 * statistic;
    if (*d <= 4) return kDeltaCoef[row][j];
    double at4 = kDeltaCoef[row][j], at3 = kDeltaCoef[row - 1][j];
    return std::fma(static_cast<double>(*d - 4), at4 - at3, at4);
  };
  double* out[2] = {d1, d2};
  for (int statistic = 0; statistic < 2; ++statistic) {
    double c1 = coefficient(statistic, 0), c2 = coefficient(statistic, 1), c3 = coefficient(statistic, 2);
    // Each delta is n - trl*exp(c4*c1*z^c2*(1-z)^c3), with c4 taken from the correction curve.
    double e = std::exp(c4 * (std::pow(1.0 - z, c3) * (std::pow(z, c2) * c1)));
    *out[statistic] = std::fma(-*trl, e, static_cast<double>(*n));
  }
}

void lowesa_(double* trl, int* n, int* d, int* tau, int* nsing, double* delta1, double* delta2) {
  int one = 1, two = 2, dka = 0, dkb = 0;
  double d1a, d1b, d2a, d2b;
  ehg141_(trl, n, &one, tau, d, nsing, &dka, &d1a, &d2a);
  ehg141_(trl, n, &two, tau, d, nsing, &dkb, &d1b, &d2b);
  // Uses the same degree-1 to degree-2 weighting as ehg196_.
  double alpha = static_cast<double>(*tau - dka) / static_cast<double>(dkb - dka);
  *delta1 = std::fma(1.0 - alpha, d1a, alpha * d1b);
  *delta2 = std::fma(1.0 - alpha, d2a, alpha * d2b);
}

// Exact statistics in O(N³) time. With L-I in place, LL becomes (I-L)(I-L)ᵀ, of which only the
// lower triangle is computed and then mirrored. L is restored before its trace is read. delta1 =
// trace(LL) and delta2 = trace(LL²).
void lowesc_(int* n, double* l, double* ll, double* trl, double* delta1, double* delta2) {
  const std::int64_t N = *n;
  auto L = [&](std::int64_t i, std::int64_t j) -> double& { return l[(j - 1) * N + (i - 1)]; };
  auto LL = [&](std::int64_t i, std::int64_t j) -> double& { return ll[(j - 1) * N + (i - 1)]; };
  for (std::int64_t i = 1; i <= N; ++i) L(i, i) -= 1.0;
  for (std::int64_t i = 1; i <= N; ++i)
    for (std::int64_t j = 1; j <= i; ++j) {
      // Polling once per entry lets a cancellation interrupt this long loop.
      velmor_loess_poll();
      double sum = 0.0;
      for (std::int64_t c = 1; c <= N; ++c) sum = std::fma(L(i, c), L(j, c), sum);
      LL(i, j) = sum;
    }
  for (std::int64_t i = 1; i <= N; ++i)
    for (std::int64_t j = i + 1; j <= N; ++j) LL(i, j) = LL(j, i);
  for (std::int64_t i = 1; i <= N; ++i) L(i, i) += 1.0;
  double trace = 0.0, d1 = 0.0, d2 = 0.0;
  for (std::int64_t i = 1; i <= N; ++i) {
    trace += L(i, i);
    d1 += LL(i, i);
  }
  for (std::int64_t i = 1; i <= N; ++i) {
    double sum = 0.0;
    for (std::int64_t c = 1; c <= N; ++c) sum = std::fma(LL(i, c), LL(c, i), sum);
    d2 += sum;
  }
  *trl = trace;
  *delta1 = d1;
  *delta2 = d2;
}

namespace {

// The median of the n values through the permutation pi (partial sorts).
double median_through(double* values, int n, int* pi, double even_scale, double odd_scale) {
  int one = 1, m = n / 2 + 1;
  for (int i = 1; i <= n; ++i) pi[i - 1] = i;
  ehg106_(&one, &n, &m, &one, values, pi, &n);
  // True only for even n: n=4 gives m=3, so it also selects element 2 and returns
  // (a+b)*even_scale. Odd n=5 gives m=3 and returns the middle value times odd_scale.
  if (n - m + 1 < m) {
    int lower = m - 1;
    ehg106_(&one, &lower, &lower, &one, values, pi, &n);
    return (values[pi[m - 1] - 1] + values[pi[m - 2] - 1]) * even_scale;
  }
  return values[pi[m - 1] - 1] * odd_scale;
}

}  // namespace

void lowesw_(double* res, int* n, double* rw, int* pi) {
  const int N = *n;
  for (int i = 0; i < N; ++i) rw[i] = std::fabs(res[i]);
  // The scales make cmad six times the median of the absolute residuals.
  const double cmad = median_through(rw, N, pi, 3.0, 6.0);
  // For instance, when more than half of the residuals are zero, every weight becomes 1.
  if (cmad < DBL_MIN) {
    for (int i = 0; i < N; ++i) rw[i] = 1.0;
    return;
  }
  // Bisquare weights (1-r²)² with r = |res|/cmad. Values above 0.999*cmad get 0, and those at or
  // below 0.001*cmad get exactly 1.
  const double c9 = 0.999 * cmad, c1 = 0.001 * cmad;
  for (int i = 0; i < N; ++i) {
    if (rw[i] > c9) {
      rw[i] = 0.0;
    } else if (rw[i] > c1) {
      double r = rw[i] / cmad;
      double t = std::fma(-r, r, 1.0);
      rw[i] = t * t;
    } else {
      rw[i] = 1.0;
    }
  }
}

void lowesp_(int* n, double* y, double* yhat, double* pwgts, double* rwgts, int* pi, double* ytilde) {
  const int N = *n;
  for (int i = 0; i < N; ++i) ytilde[i] = std::sqrt(pwgts[i]) * std::fabs(y[i] - yhat[i]);
  // The plain median of the weighted absolute residuals.
  const double mad = median_through(ytilde, N, pi, 0.5, 1.0);
  double c = (6.0 * mad) * (6.0 * mad) / 5.0;
  for (int i = 0; i < N; ++i) {
    double r = y[i] - yhat[i];
    ytilde[i] = (1.0 - pwgts[i] * (r * r) / c) * std::sqrt(rwgts[i]);
  }
  double s = 0.0;
  for (int i = N - 1; i >= 0; --i) s += ytilde[i];
  // The pseudovalue is yhat + (N/s)*rw*residual, where s sums (1 - pw*r²/c)*sqrt(rw) over all
  // points.
  c = N / s;
  for (int i = 0; i < N; ++i) ytilde[i] = std::fma(c * rwgts[i], y[i] - yhat[i], yhat[i]);
}
