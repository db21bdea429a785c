// rpart on n = 10000 rows, 10 numeric predictors, 10-fold cross-validation:
// the regression tree, then the classification tree (gini) of the response
// cut into three classes. The same data and folds as bench/bench_rpart.R,
// which times R's rpart.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <vector>

#include "bench/bench_report.hpp"
#include "learners/rpart/rpart.hpp"
#include "learners/rpart/rpart_core.hpp"
#include "rcompat/random.hpp"

namespace {

// Prints the timing table of one kernel (seconds sorted) and its report line.
void print_times(const char* title, const char* kernel, const std::vector<double>& seconds, int n, int p) {
  const std::size_t runs = seconds.size();
  std::printf("%s, n = %d, p = %d, xval = 10, %zu runs\n", title, n, p, runs);
  std::printf("%-10s %12s %12s\n", "", "median s", "min s");
  std::printf("%-10s %12.4f %12.4f\n", "velmor", seconds[runs / 2], seconds[0]);
  velmor::bench::report(kernel, std::to_string(n) + "x" + std::to_string(p), 1, seconds[0]);
}

}  // namespace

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
  print_times("rpart anova", "rpart_anova_xval10", seconds, n, p);
  std::printf("nodes %zu, cp rows %zu, last row: cp %.6g nsplit %d xerror %.6g xstd %.6g\n",
              result.nodes.size(), result.cp_table.size(), result.cp_table.back().cp,
              result.cp_table.back().splits, result.cp_table.back().cv_error,
              result.cp_table.back().cv_std);

  // The classification row through the core: classes 1..3 from y, R's
  // default priors (the class shares), unit loss, gini; the folds as R's
  // rpart draws them after set.seed(2).
  std::vector<double> y3(n);
  std::vector<double> counts(3, 0.0);
  for (int i = 0; i < n; ++i) {
    y3[i] = y[i] < 1.5 ? 1 : y[i] < 3 ? 2 : 3;
    counts[static_cast<std::size_t>(y3[i]) - 1] += 1;
  }
  std::vector<double> parameters;
  for (double c : counts) parameters.push_back(c / n);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) parameters.push_back(i == j ? 0 : 1);
  parameters.push_back(1);  // gini
  velmor::r::RRandom folds(2);
  std::vector<long long> permutation = folds.sample_int(n, n, false);
  std::vector<std::int32_t> groups(n);
  for (int i = 0; i < n; ++i) groups[i] = static_cast<std::int32_t>((permutation[i] - 1) % 10 + 1);
  std::vector<std::int32_t> categories(p, 0);
  std::vector<double> weights(n, 1.0), costs(p, 1.0);
  velmor::rstats::RpartCoreInput in;
  in.n = n;
  in.nvar = p;
  in.categories = categories.data();
  in.method = 3;
  in.parameters = parameters.data();
  in.xval = 10;
  in.groups = groups.data();
  in.y = y3.data();
  in.x = x.data();
  in.weights = weights.data();
  in.costs = costs.data();
  seconds.clear();
  velmor::rstats::RpartCoreOutput out;
  for (int r = 0; r < repeats; ++r) {
    out.release();
    auto start = std::chrono::steady_clock::now();
    if (velmor::rstats::rpart_core(in, out) != 0) {
      std::printf("rpart class failed: %s\n", out.message);
      return 1;
    }
    seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(seconds.begin(), seconds.end());
  print_times("rpart class (gini, 3 classes)", "rpart_class_xval10", seconds, n, p);
  const double* last = out.cp + static_cast<std::size_t>(out.cp_rows - 1) * out.cp_columns;
  std::printf("nodes %d, cp rows %d, last row: cp %.6g nsplit %g xerror %.6g xstd %.6g\n", out.node_count,
              out.cp_rows, last[0], last[1], last[3], last[4]);
  return 0;
}
