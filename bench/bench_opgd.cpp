// The opgd method end to end (default grid: equal, natural, quantile with 3..7
// intervals) on 10k and 100k rows with 3 continuous factors, at 1 and 8 threads,
// best of 3 runs.
//
//   bench_opgd --csv N FILE   writes the N-row input as CSV instead (to run it
//                             with velmor-run and watch its progress records)
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "core/context.hpp"
#include "core/inputs.hpp"
#include "core/params.hpp"
#include "core/result.hpp"
#include "core/table_file.hpp"
#include "methods/opgd/run_opgd.hpp"
#include "bench/bench_report.hpp"

namespace {

velmor::TableBuffer make_layer(int n) {
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> u(0, 1);
  std::normal_distribution<double> noise(0, 1);
  std::vector<double> y(n), a(n), b(n), c(n);
  for (int i = 0; i < n; ++i) {
    a[i] = std::round(u(rng) * 1000) / 10;
    b[i] = std::exp(2 * u(rng));
    c[i] = noise(rng);
    y[i] = 0.05 * a[i] + std::sqrt(b[i]) + (c[i] > 0 ? 1 : 0) + noise(rng);
  }
  using velmor::Column;
  return velmor::TableBuffer("data", {Column::doubles("y", y), Column::doubles("a", a), Column::doubles("b", b),
                                      Column::doubles("c", c)});
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--csv") {
    std::ofstream(argv[3]) << velmor::table_to_csv(make_layer(std::atoi(argv[2])).table());
    return 0;
  }
  std::printf("%-28s %8s %8s %10s\n", "kernel", "size", "threads", "time_ms");
  // The default grid, and the grid without natural breaks (whose Jenks table
  // grows with the square of the row count).
  const velmor::Params all = velmor::Params::parse(R"({"y": "y", "cont": ["a", "b", "c"]})");
  const velmor::Params fast =
      velmor::Params::parse(R"({"y": "y", "cont": ["a", "b", "c"], "discmethod": ["equal", "quantile"]})");
  for (int n : {10000, 100000}) {
    const velmor::TableBuffer layer = make_layer(n);
    const velmor::Inputs inputs(&layer.table(), 1);
    for (const auto& [name, params] : {std::pair{"opgd_equal+natural+quantile", &all},
                                        std::pair{"opgd_equal+quantile", &fast}}) {
      for (int threads : {1, 8}) {
        const double s = velmor::bench::best_seconds(3, [&] {
          velmor::Context ctx(threads, velmor::Mode::normal);
          const velmor::Result r = velmor::methods::opgd::run_opgd(*params, inputs, ctx);
          (void)r;
        });
        std::printf("%-28s %8d %8d %10.1f\n", name, n, threads, s * 1e3);
        velmor::bench::report(name, std::to_string(n) + "x3", threads, s);
      }
    }
  }
  return 0;
}
