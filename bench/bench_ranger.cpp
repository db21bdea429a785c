// Impurity importance of a 500-tree regression forest on n = 10000 rows and
// p = 20 predictors, at 1 and 8 threads, against R's ranger on the same data
// with the same settings when Rscript is on the PATH.
//
//   build/bench/bench_ranger [trees]
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "learners/forest.hpp"
#include "learners/ranger/utility.hpp"

namespace {

constexpr std::int64_t kRows = 10000;
constexpr std::int64_t kCols = 20;

// Best of `runs` wall-clock seconds.
template <typename F>
double best_seconds(int runs, F&& body) {
  double best = 1e300;
  for (int r = 0; r < runs; ++r) {
    auto start = std::chrono::steady_clock::now();
    body();
    std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    best = std::min(best, elapsed.count());
  }
  return best;
}

// Seconds R's ranger takes for the same forest, timed inside R; NaN when R
// or ranger is not available.
double r_seconds(const std::string& csv, int trees, int threads) {
  std::string script = "/tmp/velmor_bench_ranger.R";
  std::string out = "/tmp/velmor_bench_ranger.out";
  std::ofstream r(script);
  r << "suppressMessages(library(ranger))\n"
    << "d <- as.matrix(read.csv('" << csv << "'))\n"
    << "x <- d[, -1]; y <- d[, 1]\n"
    << "t <- min(sapply(1:2, function(i) system.time(ranger(x = x, y = y, num.trees = " << trees
    << ", importance = 'impurity', num.threads = " << threads
    << ", seed = 1, min.node.size = 5, replace = TRUE, write.forest = FALSE))[['elapsed']]))\n"
    << "writeLines(format(t, digits = 6), '" << out << "')\n";
  r.close();
  std::string command = "Rscript " + script + " > /dev/null 2>&1";
  if (std::system(command.c_str()) != 0) return std::nan("");
  std::ifstream in(out);
  double seconds = std::nan("");
  in >> seconds;
  return seconds;
}

}  // namespace

int main(int argc, char** argv) {
  int trees = argc > 1 ? std::atoi(argv[1]) : 500;
  ranger::Generator g(42);
  std::vector<double> x(static_cast<std::size_t>(kRows * kCols));
  for (double& v : x) v = ranger::uniform_unit(g);
  std::vector<double> y(kRows);
  for (std::int64_t i = 0; i < kRows; ++i) {
    y[i] = 3 * x[i] + 2 * x[kRows + i] * x[2 * kRows + i] + std::sin(6 * x[3 * kRows + i]) +
           0.5 * ranger::uniform_unit(g);
  }

  std::string csv = "/tmp/velmor_bench_ranger.csv";
  {
    std::FILE* f = std::fopen(csv.c_str(), "w");
    std::fprintf(f, "y");
    for (int j = 1; j <= kCols; ++j) std::fprintf(f, ",x%d", j);
    std::fprintf(f, "\n");
    for (std::int64_t i = 0; i < kRows; ++i) {
      std::fprintf(f, "%.17g", y[i]);
      for (std::int64_t j = 0; j < kCols; ++j) std::fprintf(f, ",%.17g", x[j * kRows + i]);
      std::fprintf(f, "\n");
    }
    std::fclose(f);
  }

  std::printf("ranger-style forest: n = %lld, p = %lld, %d trees, mtry 4, node size 5\n",
              static_cast<long long>(kRows), static_cast<long long>(kCols), trees);
  std::printf("%8s %12s %12s %10s\n", "threads", "velmor (s)", "R ranger (s)", "ratio");
  for (int threads : {1, 8}) {
    double ours = best_seconds(2, [&] {
      velmor::forest::compute_ranger_importance(x.data(), x.size(), y.data(), y.size(), kRows,
                                                kCols, trees, 0, 1, threads, nullptr);
    });
    double theirs = r_seconds(csv, trees, threads);
    std::printf("%8d %12.3f %12.3f %10.3f\n", threads, ours, theirs, ours / theirs);
  }
  std::printf("ratio = velmor / R (below 1: velmor is faster)\n");
  return 0;
}
