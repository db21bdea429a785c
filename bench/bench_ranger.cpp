// Impurity importance of a 500-tree regression forest on n = 10000 rows and
// p = 20 predictors, at 1 and 8 threads. bench_ranger.R times R's ranger on
// the same data, which this program writes to $VELMOR_BENCH_DIR/ranger.csv.
//
//   build/bench/bench_ranger [trees]
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/bench_report.hpp"
#include "learners/forest.hpp"
#include "learners/ranger/utility.hpp"

namespace {

constexpr std::int64_t kRows = 10000;
constexpr std::int64_t kCols = 20;

// Columns y, x1 ... xp at full precision, for the R peer.
void write_csv(const std::string& path, const std::vector<double>& x, const std::vector<double>& y) {
  std::FILE* f = std::fopen(path.c_str(), "w");
  if (f == nullptr) return;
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
  if (const char* dir = std::getenv("VELMOR_BENCH_DIR")) write_csv(std::string(dir) + "/ranger.csv", x, y);

  std::printf("ranger-style forest: n = %lld, p = %lld, %d trees, mtry 4, node size 5\n",
              static_cast<long long>(kRows), static_cast<long long>(kCols), trees);
  const std::string size = std::to_string(kRows) + "x" + std::to_string(kCols) + "_" + std::to_string(trees) + "trees";
  for (int threads : {1, 8}) {
    double seconds = velmor::bench::best_seconds(2, [&] {
      velmor::forest::compute_ranger_importance(x.data(), x.size(), y.data(), y.size(), kRows,
                                                kCols, trees, 0, 1, threads, nullptr);
    });
    std::printf("%8d threads %12.3f s\n", threads, seconds);
    velmor::bench::report("ranger_importance", size, threads, seconds);
  }
  return 0;
}
