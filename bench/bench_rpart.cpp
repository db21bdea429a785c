// rpart on n = 10000 rows, 10 numeric predictors, 10-fold cross-validation.
// The same data and folds as bench/bench_rpart.R, which times R's rpart.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <vector>

#include "bench/bench_report.hpp"
#include "learners/rpart/rpart.hpp"
#include "rcompat/random.hpp"

int main() {
  const int n = 10000;
  const int p = 10;
  const int repeats = 7;

  // set.seed(1); x <- matrix(runif(n * p), n); y <- ... + rnorm(n, sd = 0.5)
  velmor::r::RRandom stream(1);
  std::vector<double> x = stream.runif(static_cast<long long>(n) * p, 0, 1);
  std::vector<double> noise = stream.rnorm(n, 0, 0.5);
  std::vector<double> y(n);
  auto col = [&](int j, int i) { return x[static_cast<std::size_t>(j) * n + i]; };
  for (int i = 0; i < n; ++i)
    y[i] = 2 * (col(0, i) > 0.5) + 3 * col(1, i) + std::sin(6 * col(2, i)) +
           col(3, i) * col(4, i) + noise[i];

  velmor::rstats::RpartData data;
  data.y = y;
  std::vector<std::string> names;
  for (int j = 0; j < p; ++j)
    data.predictors.push_back({"x" + std::to_string(j + 1),
                               std::span<const double>(x.data() + static_cast<std::size_t>(j) * n, n), 0});
  velmor::rstats::RpartControl control;  // R's defaults: cp 0.01, xval 10

  std::vector<double> seconds;
  velmor::rstats::RpartResult result;
  for (int r = 0; r < repeats; ++r) {
    velmor::r::RRandom folds(2);  // set.seed(2) before rpart
    velmor::r::SampleIntFn sampler = [&](long long m, long long size) {
      return folds.sample_int(static_cast<double>(m), size, false);
    };
    auto start = std::chrono::steady_clock::now();
    result = velmor::rstats::rpart(data, control, sampler, nullptr);
    seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(seconds.begin(), seconds.end());

  std::printf("rpart anova, n = %d, p = %d, xval = 10, %d runs\n", n, p, repeats);
  std::printf("%-10s %12s %12s\n", "", "median s", "min s");
  std::printf("%-10s %12.4f %12.4f\n", "velmor", seconds[repeats / 2], seconds[0]);
  velmor::bench::report("rpart_anova_xval10", std::to_string(n) + "x" + std::to_string(p), 1, seconds[0]);
  std::printf("nodes %zu, cp rows %zu, last row: cp %.6g nsplit %d xerror %.6g xstd %.6g\n",
              result.nodes.size(), result.cp_table.size(), result.cp_table.back().cp,
              result.cp_table.back().splits, result.cp_table.back().cv_error,
              result.cp_table.back().cv_std);
  return 0;
}
