// The lisp pipeline in run mode 0 at n = 5000 and 20000 points with three
// explanatory variables, at 1 and 8 threads, with both variogram fits; and
// its variogram stage alone (the calculator's largest planar distance, fast
// empirical variogram and grid fit; the automatic fit), whose peer is gstat's
// variogram + fit.variogram in bench_lisp_pipeline.R on the projected points
// this program writes to $VELMOR_BENCH_DIR/lisp_points_<n>.csv. Each case
// runs in a child process so that its peak memory is its own. Arguments:
// [size [case [threads]]], e.g. `bench_lisp_pipeline 20000 pipeline_automap 8`.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_report.hpp"
#include "core/context.hpp"
#include "methods/lisp/distances.hpp"
#include "methods/lisp/pipeline.hpp"
#include "methods/lisp/variogram_auto.hpp"
#include "methods/lisp/variogram_grid.hpp"
#include "spatial/albers.hpp"

namespace {

using namespace velmor::methods::lisp;

struct Data {
  std::vector<double> lon, lat, y, X, Y;
  std::vector<std::vector<double>> xs;
};

Data make_data(int n) {
  std::mt19937_64 rng(17);
  auto u = [&] { return static_cast<double>(rng() >> 11) * 0x1.0p-53; };
  Data d;
  d.xs.assign(3, {});
  for (int i = 0; i < n; ++i) {
    const double lon = 105 + 6 * u(), lat = 25 + 4 * u();
    const double wave = std::sin(lon / 0.05) + std::cos(lat / 0.04);
    d.lon.push_back(lon);
    d.lat.push_back(lat);
    d.xs[0].push_back(wave + u() - 0.5);
    d.xs[1].push_back(lat * 3 + 2 * u());
    d.xs[2].push_back(10 * u());
    d.y.push_back(2 * wave + 0.3 * d.xs[2].back() + 0.6 * u());
  }
  const auto proj = velmor::spatial::auto_projection(d.lon.data(), d.lon.size(), d.lat.data(), d.lat.size());
  d.X.resize(d.lon.size());
  d.Y.resize(d.lon.size());
  velmor::spatial::project_aea(d.lon.data(), d.lon.size(), d.lat.data(), proj, d.X.data(), d.Y.data());
  return d;
}

void report(const std::string& kernel, int n, int threads, double s, const std::string& extra) {
  std::printf("%-34s n=%-6d threads=%d seconds=%9.3f peak_mib=%8.1f %s\n", kernel.c_str(), n, threads, s, velmor::bench::peak_mib(),
              extra.c_str());
  velmor::bench::report(kernel, std::to_string(n), threads, s, velmor::bench::peak_mib());
}

template <class F>
double timed(F&& f) {
  const auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void run_case(const std::string& what, int n, int threads) {
  const Data d = make_data(n);
  velmor::Context ctx(threads, velmor::Mode::normal);
  if (what == "pipeline_calculator" || what == "pipeline_automap") {
    Settings s;
    s.automap = what == "pipeline_automap";
    const std::vector<std::span<const double>> xs(d.xs.begin(), d.xs.end());
    const std::vector<std::string> names{"a", "b", "c"};
    PipelineResult r;
    const double sec = timed([&] { r = run_lisp_pipeline(ctx, d.lon, d.lat, d.y, xs, names, s); });
    std::int64_t sum = 0;
    for (std::int32_t w : r.n_window) sum += w;
    char extra[128];
    std::snprintf(extra, sizeof extra, "kappa_km=%.2f mean_window=%.1f", r.kappa, static_cast<double>(sum) / n);
    report("lisp_" + what, n, threads, sec, extra);
  } else if (what == "variogram_calculator") {
    ExponentialFit fit;
    std::size_t bins = 0;
    const double sec = timed([&] {
      const double maxd = max_dist_fast(ctx, d.X, d.Y, Space::kPlanar);
      const EmpiricalVariogram v = empirical_variogram_fast(ctx, d.X, d.Y, d.y, 12, maxd / 4, 16777216, Space::kPlanar);
      bins = v.dist.size();
      fit = fit_exponential_grid(v);
    });
    char extra[128];
    std::snprintf(extra, sizeof extra, "bins=%zu a_par_km=%.3f", bins, fit.a_par);
    report("lisp_variogram_calculator", n, threads, sec, extra);
  } else {
    // Best of three, as its peer: a single run of this kernel varied by half
    // from run to run on a virtual machine.
    AutomapFit a;
    double sec = 0.0;
    for (int run = 0; run < 3; ++run) {
      const double t = timed([&] { a = fit_variogram_automap(ctx, d.X, d.Y, d.y, false, true); });
      sec = run == 0 ? t : std::min(sec, t);
    }
    char extra[128];
    std::snprintf(extra, sizeof extra, "bins=%zu range_km=%.3f", a.dist.size(), a.range / 1000);
    report("lisp_variogram_automap", n, threads, sec, extra);
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> sizes{5000, 20000};
  if (argc > 1) sizes = {std::atoi(argv[1])};
  const std::string only = argc > 2 ? argv[2] : "all";
  const int only_threads = argc > 3 ? std::atoi(argv[3]) : 0;
  if (const char* dir = std::getenv("VELMOR_BENCH_DIR")) {
    for (int n : sizes) {
      const Data d = make_data(n);
      if (std::FILE* f = std::fopen((std::string(dir) + "/lisp_points_" + std::to_string(n) + ".csv").c_str(), "w")) {
        std::fprintf(f, "x,y,z\n");
        for (std::size_t i = 0; i < d.X.size(); ++i) std::fprintf(f, "%.17g,%.17g,%.17g\n", d.X[i], d.Y[i], d.y[i]);
        std::fclose(f);
      }
    }
  }
  for (int n : sizes) {
    for (const char* what : {"variogram_calculator", "variogram_automap", "pipeline_calculator", "pipeline_automap"}) {
      if (only != "all" && only != what) continue;
      for (int threads : {1, 8}) {
        if (only_threads > 0 && threads != only_threads) continue;
        if (!velmor::bench::in_child([&] { run_case(what, n, threads); })) return 1;
      }
    }
  }
  return 0;
}
