// Optimal discretisation of one factor: five methods, interval counts 2..10;
// best of 3 runs.
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_report.hpp"
#include "core/context.hpp"
#include "gd/optidisc.hpp"

int main() {
  using velmor::gd::DiscMethod;
  const std::vector<DiscMethod> methods{DiscMethod::kEqual, DiscMethod::kNatural, DiscMethod::kQuantile,
                                        DiscMethod::kGeometric, DiscMethod::kSd};
  std::vector<std::int32_t> counts;
  // Counts 2 through 10 give nine candidate counts per method; with the five methods that makes
  // the 45 candidates named in the kernel label.
  for (int k = 2; k <= 10; ++k) counts.push_back(k);
  velmor::gd::OptidiscOptions options;
  options.tolerate_failures = true;
  std::printf("%-28s %8s %8s %10s\n", "kernel", "size", "threads", "time_ms");
  for (int n : {10000, 100000}) {
    // Seeded anew for each size, so every run of the program draws the same data for a given n.
    std::mt19937_64 rng(11);
    std::uniform_real_distribution<double> u(0, 100);
    std::normal_distribution<double> noise(0, 2);
    std::vector<double> x(static_cast<std::size_t>(n)), y(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
      x[i] = u(rng);
      // A jump of 5 at x = 40 on top of a slope of 1/20 and noise with sd 2, so some break points
      // score better than others.
      y[i] = (x[i] > 40 ? 5 : 0) + x[i] / 20 + noise(rng);
    }
    for (int threads : {1, 8}) {
      // Built outside the timed lambda, so setting up the context is not part of the measured
      // time.
      velmor::Context ctx(threads, velmor::Mode::normal);
      std::size_t nbreaks = 0;
      const double s = velmor::bench::best_seconds(3, [&] {
        nbreaks = velmor::gd::optidisc(y, x, methods, counts, ctx, options).breaks.size();
      });
      std::printf("%-28s %8d %8d %10.1f\n", "optidisc_5x9_candidates", n, threads, s * 1e3);
      velmor::bench::report("optidisc_5x9_candidates", std::to_string(n), threads, s);
      // An empty break list ends the program with status 1, so a run that returns nothing is not
      // reported as a success.
      if (nbreaks == 0) return 1;
    }
  }
  return 0;
}
