// The sda and sdo field generators and the nearest-cell baseline, through the
// field step. One measurement per process, so the peak memory is its own:
//   bench_sd sda|sda_exhaustive|sda_baseline|sdo|sdo_exhaustive <threads> [samples] [cells]
// Defaults: 5000 samples, 200000 cells (sda) or 250000 (sdo); 2 covariates,
// 3 radii, 11 levels. The samples carry both covariates (no baseline work)
// except in sda_baseline, where they lack one of them.
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "bench/bench_report.hpp"
#include "core/context.hpp"
#include "core/params.hpp"
#include "core/table_file.hpp"
#include "methods/sd/sd.hpp"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: bench_sd sda|sda_exhaustive|sda_baseline|sdo|sdo_exhaustive threads [samples] [cells]\n");
    return 2;
  }
  const std::string kernel = argv[1];
  const int threads = std::atoi(argv[2]);
  const bool sda = kernel.rfind("sda", 0) == 0;
  const int n = argc > 3 ? std::atoi(argv[3]) : 5000;
  const int m = argc > 4 ? std::atoi(argv[4]) : (sda ? 200000 : 250000);
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> u(0, 1);
  // sda: 10 x 10 degrees; sdo: a 100 x 100 planar square.
  const double span = sda ? 10 : 100;
  std::vector<double> sx(n), sy(n), gx(m), gy(m), a(m), b(m), sa(n), sb(n);
  for (int i = 0; i < n; ++i) {
    sx[i] = 100 + u(rng) * span;
    sy[i] = 20 + u(rng) * span;
    sa[i] = u(rng);
    sb[i] = u(rng);
  }
  for (int k = 0; k < m; ++k) {
    gx[k] = 100 + u(rng) * span;
    gy[k] = 20 + u(rng) * span;
    a[k] = std::sin(gx[k]) * 100 + u(rng) * 10;
    b[k] = std::exp(u(rng) * 3);
  }
  std::vector<velmor::Column> scols{velmor::Column::doubles("x", sx), velmor::Column::doubles("y", sy),
                                    velmor::Column::doubles("b", sb)};
  if (kernel != "sda_baseline") scols.push_back(velmor::Column::doubles("a", sa));
  const velmor::TableBuffer samples("samples", scols);
  const velmor::TableBuffer grid("grid", {velmor::Column::doubles("x", gx), velmor::Column::doubles("y", gy),
                                          velmor::Column::doubles("a", a), velmor::Column::doubles("b", b)});
  const velmor_table tables[] = {samples.table(), grid.table()};
  const velmor::Inputs inputs(tables, 2);
  const std::string radii = sda ? "[10,25,50]" : "[1,2.5,5]";
  const velmor::Params params = velmor::Params::parse(
      R"({"samples":"samples","grid":"grid","covariates":["a","b"],"buffers":)" + radii + "}");
  const bool exhaustive = kernel.find("exhaustive") != std::string::npos;
  const double s = velmor::bench::best_seconds(1, [&] {
    velmor::Context ctx(threads, exhaustive ? velmor::Mode::serial : velmor::Mode::normal);
    const velmor::Result r = sda ? velmor::methods::sd::run_sda(params, inputs, ctx) : velmor::methods::sd::run_sdo(params, inputs, ctx);
    if (r.outputs.empty()) std::abort();
  });
  velmor::bench::report("sd_" + kernel, std::to_string(n) + "x" + std::to_string(m), threads, s,
                        velmor::bench::peak_mib());
  return 0;
}
