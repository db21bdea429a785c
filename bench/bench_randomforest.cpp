// Time of a randomForest regression fit and prediction on the data that
// bench_randomforest.R times in R (same R stream, so the same numbers):
//   set.seed(42); x <- matrix(runif(n * p), n, p)
//   y <- 3 * x[, 1] + sin(6 * x[, 2]) + x[, 3]^2 + rnorm(n, sd = 0.3)
//   set.seed(7); randomForest(x, y, ntree, mtry = max(floor(p / 3), 1), nodesize = 5)
// Usage: bench_randomforest [n [p [ntree]]]   (default 10000 20 500)
#include <chrono>
#include <ctime>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "bench/bench_report.hpp"
#include "learners/randomforest/random_forest.hpp"
#include "rcompat/random.hpp"

int main(int argc, char** argv) {
  const std::size_t n = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 10000;
  const std::size_t p = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 20;
  const int ntree = argc > 3 ? std::atoi(argv[3]) : 500;
  if (n < 1 || p < 3 || ntree < 1) {
    std::fprintf(stderr, "usage: bench_randomforest [n >= 1 [p >= 3 [ntree >= 1]]]\n");
    return 2;
  }
  const int mtry = std::max(static_cast<int>(p / 3), 1);

  velmor::r::RRandom data_stream(42);
  const std::vector<double> x = data_stream.runif(static_cast<long long>(n * p), 0.0, 1.0);
  const std::vector<double> noise = data_stream.rnorm(static_cast<long long>(n), 0.0, 0.3);
  std::vector<double> y(n);
  for (std::size_t i = 0; i < n; ++i) {
    y[i] = x[i] * 3 + std::sin(6 * x[i + n]) + x[i + 2 * n] * x[i + 2 * n] + noise[i];
  }

  using clock = std::chrono::steady_clock;
  // CPU time as well as wall time: on a shared machine it is the steadier.
  const std::clock_t c0 = std::clock();
  const auto t0 = clock::now();
  const auto model = velmor::forest::fit_random_forest(x.data(), x.size(), y.data(), n, n, p, ntree, mtry, 5, 7,
                                                       std::nullopt);
  const auto t1 = clock::now();
  const std::clock_t c1 = std::clock();
  const auto pred = velmor::forest::predict_random_forest(model, x.data(), x.size(), n);
  const auto t2 = clock::now();
  const std::clock_t c2 = std::clock();

  double nodes = 0;
  for (int s : model.tree_size) nodes += s;
  const double fit_s = std::chrono::duration<double>(t1 - t0).count();
  const double predict_s = std::chrono::duration<double>(t2 - t1).count();
  const auto cpu = [](std::clock_t a, std::clock_t b) { return static_cast<double>(b - a) / CLOCKS_PER_SEC; };
  std::printf("%-8s %8s %4s %6s %5s %10s %10s %12s\n", "kernel", "n", "p", "ntree", "mtry", "wall s", "cpu s",
              "mean nodes");
  std::printf("%-8s %8zu %4zu %6d %5d %10.3f %10.3f %12.1f\n", "fit", n, p, ntree, mtry, fit_s, cpu(c0, c1),
              nodes / ntree);
  std::printf("%-8s %8zu %4zu %6d %5d %10.3f %10.3f\n", "predict", n, p, ntree, mtry, predict_s, cpu(c1, c2));
  const std::string size = std::to_string(n) + "x" + std::to_string(p) + "_" + std::to_string(ntree) + "trees";
  velmor::bench::report("randomforest_fit", size, 1, fit_s);
  velmor::bench::report("randomforest_predict", size, 1, predict_s);
  std::printf("final OOB MSE %.6f, first prediction %.6f\n", model.oob_mse.back(), pred[0]);
  return 0;
}
