// Jenks natural breaks with 10 classes: the table build (the quadratic
// programme) and the read-out of the breaks.
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_report.hpp"
#include "gd/breaks.hpp"

int main() {
  std::printf("%-28s %8s %8s %10s\n", "kernel", "size", "threads", "time_ms");
  for (int n : {20000, 100000}) {
    std::mt19937_64 rng(7);
    std::lognormal_distribution<double> dist(2.0, 0.6);
    std::vector<double> v(static_cast<std::size_t>(n));
    for (double& a : v) a = dist(rng);
    const auto t0 = std::chrono::steady_clock::now();
    const velmor::gd::JenksTable table(v, 10);
    const std::vector<double> breaks = table.breaks(11);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    std::printf("%-28s %8d %8d %10.1f\n", "natural_breaks_10_classes", n, 1, ms);
    velmor::bench::report("natural_breaks_10_classes", std::to_string(n), 1, ms / 1e3);
    if (breaks.size() != 11) return 1;
  }
  return 0;
}
