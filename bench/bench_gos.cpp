// The gos method end to end: 2 000 samples with 4 covariates, a 100 000-cell
// grid, the default κ list and 3 repeats, at 1 and 8 threads (run mode 0).
// Peak memory is the process's maximum resident size after the run; give
// --threads N to measure one thread count in a process of its own.
#include <sys/resource.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_report.hpp"
#include "core/context.hpp"
#include "core/inputs.hpp"
#include "core/params.hpp"
#include "core/result.hpp"
#include "core/table_file.hpp"
#include "methods/gos/run_gos.hpp"

namespace {

using velmor::Column;

// Gives the four covariate values at a position. Samples and grid both use it, so they come from
// the same surface. At (150, 160) the third value is 0.
std::vector<double> field(double x, double y) {
  return {std::sin(x / 30) * 4 + y / 80, std::cos(y / 25) * 3 + x / 90, std::hypot(x - 150, y - 160) / 40,
          std::sin((x + y) / 50)};
}

// Samples sit at uniform positions in [0, 316)², the same extent as the 316-cell-wide grid. Their
// covariates are noisy copies of the field values.
velmor::TableBuffer make_samples(int n) {
  std::mt19937_64 rng(11);
  std::uniform_real_distribution<double> u(0, 316);
  std::normal_distribution<double> noise(0, 0.3);
  std::vector<std::vector<double>> cov(4);
  std::vector<double> y;
  for (int i = 0; i < n; ++i) {
    const std::vector<double> v = field(u(rng), u(rng));
    for (int c = 0; c < 4; ++c) cov[c].push_back(v[c] + noise(rng));
    // v[2] is a distance divided by 40, so it is never negative and pow with exponent 1.3 stays
    // real.
    y.push_back(20 + 3 * v[0] - 2 * v[1] + std::pow(v[2], 1.3) + v[3] + noise(rng));
  }
  // The column names y and a to d must match the names in the params string.
  return velmor::TableBuffer("samples", {Column::doubles("y", y), Column::doubles("a", cov[0]),
                                         Column::doubles("b", cov[1]), Column::doubles("c", cov[2]),
                                         Column::doubles("d", cov[3])});
}

// The grid has unit spacing and is filled row by row, so cell (i, j) is record j·side + i. Its
// covariates carry no noise.
velmor::TableBuffer make_grid(int side) {
  std::vector<std::vector<double>> cov(4);
  std::vector<double> gx, gy;
  for (int j = 0; j < side; ++j) {
    for (int i = 0; i < side; ++i) {
      gx.push_back(i);
      gy.push_back(j);
      const std::vector<double> v = field(i, j);
      for (int c = 0; c < 4; ++c) cov[c].push_back(v[c]);
    }
  }
  // The grid holds .x/.y coordinates and the covariates but no y column.
  return velmor::TableBuffer("grid", {Column::doubles(".x", gx), Column::doubles(".y", gy),
                                      Column::doubles("a", cov[0]), Column::doubles("b", cov[1]),
                                      Column::doubles("c", cov[2]), Column::doubles("d", cov[3])});
}

using velmor::bench::peak_mib;

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> thread_counts = {1, 8};
  // Only exactly two arguments starting with --threads replace the default list of 1 and 8.
  if (argc == 3 && std::strcmp(argv[1], "--threads") == 0) thread_counts = {std::atoi(argv[2])};
  // The inputs are built once and shared by every thread count. All runs share one process, so
  // peak_mib after a later run also reflects earlier runs.
  const velmor::TableBuffer samples = make_samples(2000);
  const velmor::TableBuffer grid = make_grid(316);  // 99 856 cells
  const velmor_table records[] = {samples.table(), grid.table()};
  const velmor::Inputs inputs(records, 2);
  const velmor::Params params =
      velmor::Params::parse(R"({"grid": "grid", "y": "y", "x": ["a", "b", "c", "d"], "nrepeat": 3})");
  std::printf("%-10s %10s %8s %10s %12s\n", "kernel", "size", "threads", "time_s", "peak_MiB");
  for (int threads : thread_counts) {
    // Each thread count gets a fresh Context.
    velmor::Context ctx(threads, velmor::Mode::normal);
    // The method's result is discarded, so only the time is measured.
    const double s = velmor::bench::best_seconds(1, [&] { (void)velmor::methods::gos::run_gos(params, inputs, ctx); });
    // The printed size leaves out the covariate count that the reported size "2000x4x99856"
    // includes.
    std::printf("%-10s %10s %8d %10.3f %12.1f\n", "gos", "2000x99856", threads, s, peak_mib());
    velmor::bench::report("gos", "2000x4x99856", threads, s);
  }
  return 0;
}
