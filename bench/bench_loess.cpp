// loess fits with R's defaults (span 0.75, degree 2, surface "interpolate",
// statistics "approximate", trace.hat "exact") on one predictor, n = 20000,
// and on two, n = 5000, gaussian and symmetric. The data come from R's
// stream exactly as bench_loess.R draws them:
//   set.seed(3); x <- runif(20000); y <- sin(2 * pi * x) + rnorm(20000, sd = 0.3)
//   x1 <- runif(5000); x2 <- runif(5000); y2 <- sin(2 * pi * x1) * cos(3 * x2) + rnorm(5000, sd = 0.3)
#include <cmath>
#include <cstdio>
#include <numbers>
#include <string>
#include <vector>

#include "bench/bench_report.hpp"
#include "rcompat/loess/loess.hpp"
#include "rcompat/random.hpp"

int main() {
  const int n1 = 20000;
  const int n2 = 5000;
  const int repeats = 3;
  const double two_pi = 2 * std::numbers::pi;

  velmor::r::RRandom stream(3);
  const std::vector<double> x = stream.runif(n1, 0, 1);
  const std::vector<double> e1 = stream.rnorm(n1, 0, 0.3);
  std::vector<double> y(n1);
  for (int i = 0; i < n1; ++i) y[i] = std::sin(two_pi * x[i]) + e1[i];
  std::vector<double> x12 = stream.runif(n2, 0, 1);  // x1 then x2: column-major n2 x 2
  const std::vector<double> second = stream.runif(n2, 0, 1);
  x12.insert(x12.end(), second.begin(), second.end());
  const std::vector<double> e2 = stream.rnorm(n2, 0, 0.3);
  std::vector<double> y2(n2);
  for (int i = 0; i < n2; ++i) y2[i] = std::sin(two_pi * x12[i]) * std::cos(3 * x12[n2 + i]) + e2[i];

  struct Case {
    const char* kernel;
    const std::vector<double>* x;
    int d;
    const std::vector<double>* y;
    int family;
  };
  const Case cases[] = {
      {"loess_1d_gaussian", &x, 1, &y, 0},
      {"loess_2d_gaussian", &x12, 2, &y2, 0},
      {"loess_2d_symmetric", &x12, 2, &y2, 1},
  };
  std::printf("%-20s %8s %10s %12s %12s\n", "kernel", "n", "best s", "enp", "s");
  for (const Case& c : cases) {
    velmor::loess::Options options;
    options.family = c.family;
    velmor::loess::Fit fit;
    const double seconds = velmor::bench::best_seconds(
        repeats, [&] { fit = velmor::loess::fit(*c.x, c.d, *c.y, {}, options, nullptr); });
    std::printf("%-20s %8zu %10.4f %12.6f %12.6f\n", c.kernel, c.y->size(), seconds, fit.enp, fit.s);
    velmor::bench::report(c.kernel, std::to_string(c.y->size()), 1, seconds);
  }
  return 0;
}
