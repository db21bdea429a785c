// Spatial index build and 8-nearest-neighbour queries for random points:
// 100k, and the first 5000 of them, the size at which bench_knn.R times
// spdep's knearneigh (quadratic in n) on the same points, which this program
// writes to $VELMOR_BENCH_DIR/knn_points.csv.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_report.hpp"
#include "core/context.hpp"
#include "core/thread_pool.hpp"
#include "spatial/index.hpp"
#include "spatial/knn.hpp"

namespace {

// Returns elapsed wall time in seconds as a double.
double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Prints milliseconds but passes seconds to report.
void row(const std::string& kernel, int n, int threads, double seconds) {
  std::printf("%-28s %8d %8d %10.1f\n", kernel.c_str(), n, threads, seconds * 1e3);
  velmor::bench::report(kernel, std::to_string(n), threads, seconds);
}

}  // namespace

int main() {
  using velmor::spatial::Metric;
  const int n_all = 100000;
  // The peer size is a prefix of the same draw, so the R peer gets exactly the first 5000 points.
  const int n_peer = 5000;
  std::mt19937_64 rng(1);
  std::uniform_real_distribution<double> lon(70, 135), lat(15, 55);
  std::vector<double> x_all(n_all), y_all(n_all);
  for (int i = 0; i < n_all; ++i) {
    x_all[i] = lon(rng);
    y_all[i] = lat(rng);
  }
  // The points are written only when VELMOR_BENCH_DIR is set. If the file cannot be opened,
  // nothing is written.
  if (const char* dir = std::getenv("VELMOR_BENCH_DIR")) {
    if (std::FILE* f = std::fopen((std::string(dir) + "/knn_points.csv").c_str(), "w")) {
      std::fprintf(f, "x,y\n");
      // %.17g round-trips each double, so R reads the same values.
      for (int i = 0; i < n_peer; ++i) std::fprintf(f, "%.17g,%.17g\n", x_all[i], y_all[i]);
      std::fclose(f);
    }
  }
  std::printf("%-28s %8s %8s %10s\n", "kernel", "size", "threads", "time_ms");
  for (int n : {n_peer, n_all}) {
    const std::vector<double> x(x_all.begin(), x_all.begin() + n), y(y_all.begin(), y_all.begin() + n);
    for (Metric m : {Metric::kEuclidean, Metric::kGreatCircleGuarded}) {
      const std::string name = m == Metric::kEuclidean ? "planar" : "lonlat";
      const auto t0 = std::chrono::steady_clock::now();
      // The index is timed here on its own. The knn call below builds its own index, so its row
      // covers both the build and the queries.
      const velmor::spatial::SpatialIndex index(x, y, m);
      row("index_build_" + name, n, 1, seconds_since(t0));
      for (int threads : {1, 8}) {
        velmor::Context ctx(threads, velmor::Mode::normal);
        const auto t1 = std::chrono::steady_clock::now();
        const auto table = velmor::spatial::knn(ctx, x, y, 8, m, false);
        row("knn8_build_and_query_" + name, n, threads, seconds_since(t1));
        // An empty neighbour table ends the program with status 1.
        if (table.ids.empty()) return 1;
        const auto t2 = std::chrono::steady_clock::now();
        // The query-only row reuses the index from above, split into blocks of 1024 points. Each
        // block has its own ids and d buffers, so threads share no scratch.
        velmor::parallel_for(ctx, n, 1024, [&](std::int64_t b, std::int64_t e) {
          std::vector<int> ids;
          std::vector<double> d;
          // The results are discarded. The false flag matches the one passed to knn above.
          for (std::int64_t i = b; i < e; ++i) index.knn(i, 8, false, ids, d);
        });
        row("knn8_query_only_" + name, n, threads, seconds_since(t2));
      }
    }
  }
  return 0;
}
