// kmeans on m = 100000 points in p = 4 dimensions around k = 8 centres,
// nstart = 5, iter.max = 50, for each of R's three algorithms. The data and
// the starts come from R's stream exactly as bench_kmeans.R draws them:
//   set.seed(1); centres <- matrix(runif(k * p, 0, 10), k, p)
//   g <- sample.int(k, m, replace = TRUE)
//   x <- centres[g, ] + matrix(rnorm(m * p), m, p)
//   set.seed(2); kmeans(x, k, iter.max = 50, nstart = 5, algorithm = ...)
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "bench/bench_report.hpp"
#include "rcompat/kmeans.hpp"
#include "rcompat/random.hpp"

int main() {
  using velmor::models::KmeansAlgorithm;
  const int m = 100000;
  const int p = 4;
  const int k = 8;
  const int nstart = 5;
  const int iter_max = 50;
  const int repeats = 3;

  velmor::r::RRandom stream(1);
  const std::vector<double> centres = stream.runif(k * p, 0, 10);
  const std::vector<long long> group = stream.sample_int(k, m, true);  // 1-based
  const std::vector<double> noise = stream.rnorm(static_cast<long long>(m) * p, 0, 1);
  std::vector<double> x(static_cast<std::size_t>(m) * p);
  for (int j = 0; j < p; ++j)
    for (int i = 0; i < m; ++i) {
      const std::size_t at = static_cast<std::size_t>(j) * m + i;
      x[at] = centres[static_cast<std::size_t>(j) * k + (group[i] - 1)] + noise[at];
    }

  const std::string size = std::to_string(m) + "x" + std::to_string(p) + "_k" + std::to_string(k) + "_nstart" +
                           std::to_string(nstart);
  const std::pair<KmeansAlgorithm, const char*> algorithms[] = {
      {KmeansAlgorithm::kHartiganWong, "kmeans_hartigan_wong"},
      {KmeansAlgorithm::kLloyd, "kmeans_lloyd"},
      {KmeansAlgorithm::kMacQueen, "kmeans_macqueen"},
  };
  std::printf("%-22s %10s %16s %6s\n", "kernel", "best s", "tot.withinss", "iter");
  for (const auto& [algorithm, kernel] : algorithms) {
    velmor::models::KmeansResult result;
    const double seconds = velmor::bench::best_seconds(repeats, [&] {
      velmor::r::RRandom starts(2);
      const velmor::r::SampleIntFn sampler = [&](long long n, long long s) {
        return starts.sample_int(static_cast<double>(n), s, false);
      };
      result = velmor::models::kmeans(x.data(), x.size(), m, p, k, sampler, iter_max, nstart, algorithm, nullptr);
    });
    std::printf("%-22s %10.4f %16.6f %6d\n", kernel, seconds, result.tot_withinss, result.iter);
    velmor::bench::report(kernel, size, 1, seconds);
  }
  return 0;
}
