// Jenks natural breaks with 10 classes: the table build (the quadratic
// programme) and the read-out of the breaks, at 1 and 8 threads, best of 3.
// The data of the 3000-value case goes to $VELMOR_BENCH_DIR/jenks.csv for the R peer
// (classInt's "jenks" style).
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_report.hpp"
#include "core/context.hpp"
#include "gd/breaks.hpp"

int main() {
  std::printf("%-28s %8s %8s %10s\n", "kernel", "size", "threads", "time_ms");
  for (int n : {3000, 20000, 100000}) {
    std::mt19937_64 rng(7);
    std::lognormal_distribution<double> dist(2.0, 0.6);
    std::vector<double> v(static_cast<std::size_t>(n));
    for (double& a : v) a = dist(rng);
    if (n == 3000) {
      if (const char* dir = std::getenv("VELMOR_BENCH_DIR")) {
        std::FILE* f = std::fopen((std::string(dir) + "/jenks.csv").c_str(), "w");
        if (f != nullptr) {
          std::fprintf(f, "x\n");
          for (double a : v) std::fprintf(f, "%.17g\n", a);
          std::fclose(f);
        }
      }
    }
    for (int threads : {1, 8}) {
      velmor::Context ctx(threads, velmor::Mode::normal);
      std::size_t nb = 0;
      const double s = velmor::bench::best_seconds(3, [&] {
        const velmor::gd::JenksTable table(v, 10, &ctx);
        nb = table.breaks(11).size();
      });
      std::printf("%-28s %8d %8d %10.1f\n", "natural_breaks_10_classes", n, threads, s * 1e3);
      velmor::bench::report("natural_breaks_10_classes", std::to_string(n), threads, s, velmor::bench::peak_mib());
      if (nb != 11) return 1;
    }
  }
  return 0;
}
