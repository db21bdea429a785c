// Spatial index build and 8-nearest-neighbour queries for 100k random points.
#include <chrono>
#include <cstdio>
#include <random>
#include <vector>

#include "core/context.hpp"
#include "core/thread_pool.hpp"
#include "spatial/index.hpp"
#include "spatial/knn.hpp"

namespace {

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main() {
  using velmor::spatial::Metric;
  const int n = 100000;
  std::mt19937_64 rng(1);
  std::uniform_real_distribution<double> lon(70, 135), lat(15, 55);
  std::vector<double> x(n), y(n);
  for (int i = 0; i < n; ++i) {
    x[i] = lon(rng);
    y[i] = lat(rng);
  }
  std::printf("%-28s %8s %8s %10s\n", "kernel", "size", "threads", "time_ms");
  for (Metric m : {Metric::kEuclidean, Metric::kGreatCircleGuarded}) {
    const char* name = m == Metric::kEuclidean ? "planar" : "lonlat";
    const auto t0 = std::chrono::steady_clock::now();
    const velmor::spatial::SpatialIndex index(x, y, m);
    std::printf("index_build_%-16s %8d %8d %10.1f\n", name, n, 1, seconds_since(t0) * 1e3);
    for (int threads : {1, 8}) {
      velmor::Context ctx(threads, velmor::Mode::normal);
      const auto t1 = std::chrono::steady_clock::now();
      const auto table = velmor::spatial::knn(ctx, x, y, 8, m, false);
      std::printf("knn8_build_and_query_%-7s %8d %8d %10.1f\n", name, n, threads, seconds_since(t1) * 1e3);
      if (table.ids.empty()) return 1;
      const auto t2 = std::chrono::steady_clock::now();
      velmor::parallel_for(ctx, n, 1024, [&](std::int64_t b, std::int64_t e) {
        std::vector<int> ids;
        std::vector<double> d;
        for (std::int64_t i = b; i < e; ++i) index.knn(i, 8, false, ids, d);
      });
      std::printf("knn8_query_only_%-12s %8d %8d %10.1f\n", name, n, threads, seconds_since(t2) * 1e3);
    }
  }
  return 0;
}
