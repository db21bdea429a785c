// The arithmetic policies of the gcf field engine and of the models that
// gcf, sda and sdo fit, and the numerical helpers that every policy shares.
// A policy fixes the few places where the plain ("swift")
// evaluation and R's order of evaluation give different last bits: medians of
// two values, log1p near zero, fused multiply-adds and the k-nearest key.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <span>
#include <vector>

namespace velmor::gcf {

// The plain evaluation.
struct SwiftArith {
  static constexpr bool r_form = false;

  // Median of two sorted middle values a <= b.
  static double pair_mean(double a, double b) {
    double h = (a + b) * 0.5;
    if (std::isfinite(h)) h = h + ((a - h) + (b - h)) * 0.5;
    return h;
  }
  static double log1p(double x) { return std::log1p(x); }
  static double add_square(double acc, double d) { return acc + d * d; }
  // Squared distance of the radius tests.
  static double squared_distance(double dx, double dy) { return std::fma(dy, dy, dx * dx); }
  // Sort key of the k-nearest search.
  static double knn_key(double dx, double dy) { return dx * dx + dy * dy; }
};

// Name constants: they only make the two R policies distinct types.
inline constexpr char kRLinuxName[] = "r-ldouble";
inline constexpr char kRArm64Name[] = "r-arm64";

// R's order of evaluation. Acc only makes the type distinct: every fixed
// result is the one of double accumulation, so all sums run in double.
// Fused says whether R's multiply-accumulate steps are single-rounding.
template <class Acc, bool Fused, const char* Name>
struct RArith {
  static constexpr bool r_form = true;
  static constexpr bool fused = Fused;

  // R's mean of two values.
  static double pair_mean(double a, double b) {
    double s = ((0.0 + a) + b) * 0.5;
    if (std::isfinite(s)) {
      const double t = (0.0 + (a - s)) + (b - s);
      s = s + t * 0.5;
    }
    return s;
  }
  static double log1p(double x) {
    if (x == 0.0) return 0.0;
    if (std::fabs(x) <= 0x1p-52) return x;
    return std::log1p(x);
  }
  // A product added to an accumulator.
  static double madd(double acc, double a, double b) {
    if constexpr (Fused) {
      return std::fma(a, b, acc);
    } else {
      return acc + a * b;
    }
  }
  static double add_square(double acc, double d) { return madd(acc, d, d); }
  static double squared_distance(double dx, double dy) { return madd(dx * dx, dy, dy); }
  static double knn_key(double dx, double dy) { return std::hypot(dx, dy); }
};

using RLinuxArith = RArith<long double, false, kRLinuxName>;
using RArm64Arith = RArith<double, true, kRArm64Name>;

// The order of the GCF sorts: -0 before +0; NaN neither less nor greater.
bool value_less(double a, double b);

// Two-pass mean: the sum from +0 over n, then, when finite, plus the mean of
// the deviations. NaN for n = 0.
inline double two_pass_mean(const double* x, std::size_t n) {
  double s = 0.0;
  for (std::size_t i = 0; i < n; ++i) s = s + x[i];
  double m = s / static_cast<double>(n);
  if (std::isfinite(m)) {
    double t = 0.0;
    for (std::size_t i = 0; i < n; ++i) t = t + (x[i] - m);
    m = m + t / static_cast<double>(n);
  }
  return m;
}

// Sum of squared deviations from m, squares added by the policy.
template <class P>
double sum_of_squares(const double* x, std::size_t n, double m) {
  double ss = 0.0;
  for (std::size_t i = 0; i < n; ++i) ss = P::add_square(ss, x[i] - m);
  return ss;
}

// Sample variance around the two-pass mean; NaN below two values.
template <class P>
double sample_variance(const double* x, std::size_t n) {
  if (n < 2) return std::nan("");
  const double m = two_pass_mean(x, n);
  return sum_of_squares<P>(x, n, m) / static_cast<double>(n - 1);
}

// Median of values already sorted by value_less; NaN for none.
template <class P>
double sorted_median(const double* w, std::size_t n) {
  if (n == 0) return std::nan("");
  if (n % 2 == 1) return w[n / 2];
  return P::pair_mean(w[n / 2 - 1], w[n / 2]);
}

// Median absolute deviation times 1.4826. scratch holds 2 * count doubles.
template <class P>
double mad(const double* values, std::size_t count, double* scratch) {
  if (count == 0) return std::nan("");
  std::copy(values, values + count, scratch);
  std::sort(scratch, scratch + count, value_less);
  const double m = sorted_median<P>(scratch, count);
  double* dev = scratch + count;
  for (std::size_t i = 0; i < count; ++i) dev[i] = std::fabs(values[i] - m);
  std::sort(dev, dev + count, value_less);
  return sorted_median<P>(dev, count) * 1.4826;
}

// R's ranks with ties averaged.
std::vector<double> average_ranks(std::span<const double> x);

// R's seq(from, to, length.out = length).
std::vector<double> seq_length_out(double from, double to, std::int32_t length);

}  // namespace velmor::gcf
