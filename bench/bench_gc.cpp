// The stages of the gc method on random lon/lat points with two variables,
// k = 6, both variants: the neighbour table, the local geocomplexity and its
// scaling, the loess curve on all points, the quantile bins and the bin
// curve. n = 200000 and 1000000 on the indexed path (1 and 8 threads), and
// the exact path (exhaustive search, serial statistic) at n = 20000. Each
// configuration runs in a child process of its own, so that its peak
// resident memory can be read. No packaged peer computes geocomplexity;
// bench_gc.R times R's loess on the data of the curve step, which this
// program writes to $VELMOR_BENCH_DIR/gc_curve_<n>.csv (both variables).
// `bench_gc example`, run from the repository root, times the same stages and
// the whole run on the shipped example grown to 20000 and 200000 points instead
// (jittered copies of its 500 points, as the method benchmark grows it).
// `bench_gc k` runs the package variant at n = 20000 with k = 25, 50 and 100
// on 4 and 8 threads (`bench_gc k 1 8`: on the thread counts given).
// `bench_gc one <n> <threads>` runs the package variant once at that size.
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_report.hpp"
#include "bench/grown_example.hpp"
#include "core/context.hpp"
#include "core/inputs.hpp"
#include "core/params.hpp"
#include "core/table_file.hpp"
#include "core/text_file.hpp"
#include "methods/gc/run_gc.hpp"
#include "methods/gc/engine.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// The curve runs on the calling thread: its CPU time says what it costs when
// the machine is busy and the wall time says little.
double thread_cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

struct Data {
  std::vector<double> lon, lat;
  std::vector<std::vector<double>> vars;
};

Data make_data(std::size_t n) {
  std::mt19937_64 rng(36);
  std::uniform_real_distribution<double> ulon(100.0, 120.0), ulat(20.0, 40.0);
  std::normal_distribution<double> noise(0.0, 0.3);
  Data d;
  d.lon.resize(n);
  d.lat.resize(n);
  d.vars.assign(2, std::vector<double>(n));
  for (std::size_t i = 0; i < n; ++i) {
    d.lon[i] = ulon(rng);
    d.lat[i] = ulat(rng);
    d.vars[0][i] = std::sin(d.lon[i] / 2.0) + std::cos(d.lat[i] / 3.0) + noise(rng);
    d.vars[1][i] = 0.1 * d.lon[i] - 0.05 * d.lat[i] + noise(rng);
  }
  return d;
}

Data example_data(const velmor::TableBuffer& layer) {
  Data d;
  d.vars.resize(2);
  for (const velmor::Column& c : layer.columns()) {
    if (c.name == "lon") d.lon = c.double_values;
    if (c.name == "lat") d.lat = c.double_values;
    if (c.name == "elev") d.vars[0] = c.double_values;
    if (c.name == "ndvi") d.vars[1] = c.double_values;
  }
  return d;
}

struct Config {
  std::size_t n;
  bool calculator;
  int threads;
  bool exact;
  bool example = false;
  int k = 6;
};

std::string label(const Config& c) {
  return std::string(c.calculator ? "calculator" : "package") + (c.exact ? "_exact" : "") +
         (c.example ? "_example" : "") + (c.k != 6 ? "_k" + std::to_string(c.k) : "");
}

void row(const Config& c, const std::string& stage, double seconds) {
  std::printf("%-12s %-18s %8zu %7d %10.3f\n", stage.c_str(), label(c).c_str(), c.n, c.threads, seconds);
  velmor::bench::report("gc_" + stage + "_" + label(c), std::to_string(c.n), c.threads, seconds);
}

// The stages of one request, in the run's order: the table once, then per
// variable the statistic, the curve, the bins and the bin curve.
void run(const Config& c) {
  const velmor::TableBuffer layer = c.example ? velmor::bench::grown_example("examples/gc/gc.csv", c.n, {"lon", "lat"}, 0.035) : velmor::TableBuffer("data", {});
  if (c.example) {
    // The whole request first, boundary and maps as the example asks.
    const velmor::TableBuffer boundary = velmor::read_csv_table("examples/gc/boundary.csv", "boundary", {});
    const velmor_table tables[] = {layer.table(), boundary.table()};
    const velmor::Inputs inputs(tables, 2);
    velmor::Context ctx(c.threads, velmor::Mode::normal);
    const auto t = Clock::now();
    (void)velmor::methods::gc::run_gc(velmor::Params::parse(velmor::read_file("examples/gc/gc.json")), inputs, ctx);
    row(c, "run", since(t));
  }
  const Data d = c.example ? example_data(layer) : make_data(c.n);
  velmor::Context ctx(c.threads, c.exact ? velmor::Mode::serial : velmor::Mode::normal);
  const auto t_all = Clock::now();
  auto t = Clock::now();
  const velmor::methods::gc::Neighbourhood hood = velmor::methods::gc::build_neighbourhood(ctx, d.lon, d.lat, c.k, c.calculator, c.exact);
  row(c, "neighbours", since(t));
  double moran = 0, curve = 0, curve_cpu = 0, bins = 0, bin_curve = 0;
  // The curve step's data for the R peer, once per size.
  const bool want_data = !c.exact && !c.calculator && c.threads == 1 && std::getenv("VELMOR_BENCH_DIR") != nullptr;
  std::vector<std::vector<double>> fields;
  for (std::size_t v = 0; v < d.vars.size(); ++v) {
    t = Clock::now();
    const std::vector<double> z = velmor::methods::gc::standardise(d.vars[v], c.calculator);
    const std::vector<double> g =
        velmor::methods::gc::scale_to_unit(velmor::methods::gc::local_moran(ctx, z, hood, c.exact), c.calculator);
    moran += since(t);
    if (want_data) fields.push_back(g);
    t = Clock::now();
    const double cpu0 = thread_cpu_seconds();
    const velmor::methods::gc::CurveFit cf = velmor::methods::gc::fit_curve(d.vars[v], g, c.exact, 200, &ctx);
    curve += since(t);
    curve_cpu += thread_cpu_seconds() - cpu0;
    t = Clock::now();
    const velmor::methods::gc::BinMeans bm = velmor::methods::gc::compute_bin_means(d.vars[v], g);
    bins += since(t);
    t = Clock::now();
    const velmor::methods::gc::BinCurve bc = velmor::methods::gc::fit_bin_curve(bm, 200, &ctx);
    bin_curve += since(t);
    if (!cf.ok || !bc.ok) std::printf("(curve of variable %zu: %s, bins: %s)\n", v, cf.method.c_str(), bc.method.c_str());
  }
  if (want_data) {
    const std::string path = std::string(std::getenv("VELMOR_BENCH_DIR")) + "/gc_curve_" + std::to_string(c.n) + ".csv";
    if (std::FILE* f = std::fopen(path.c_str(), "w")) {
      std::fprintf(f, "x1,gc1,x2,gc2\n");
      for (std::size_t i = 0; i < c.n; ++i) {
        std::fprintf(f, "%.17g,%.17g,%.17g,%.17g\n", d.vars[0][i], fields[0][i], d.vars[1][i], fields[1][i]);
      }
      std::fclose(f);
    }
  }
  row(c, "statistic", moran);
  row(c, "curve", curve);
  std::printf("%-12s %-18s %8zu %7d %10.3f\n", "curve_cpu", label(c).c_str(), c.n, c.threads, curve_cpu);
  row(c, "bins", bins);
  row(c, "bin_curve", bin_curve);
  row(c, "total", since(t_all));
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<Config> configs;
  if (argc > 1 && std::string(argv[1]) == "k") {
    // How the package statistic grows with k at 20000 points.
    std::vector<int> counts;
    for (int a = 2; a < argc; ++a) counts.push_back(std::max(1, std::atoi(argv[a])));
    if (counts.empty()) counts = {4, 8};
    for (const int k : {25, 50, 100}) {
      for (const int threads : counts) configs.push_back({20000, false, threads, false, false, k});
    }
  } else if (argc > 3 && std::string(argv[1]) == "one") {
    configs.push_back({static_cast<std::size_t>(std::atol(argv[2])), false, std::atoi(argv[3]), false});
  } else if (argc > 1 && std::string(argv[1]) == "example") {
    for (const std::size_t n : {std::size_t{20000}, std::size_t{200000}}) {
      for (const int threads : {1, 8}) configs.push_back({n, false, threads, false, true});
    }
  } else {
    for (const std::size_t n : {std::size_t{200000}, std::size_t{1000000}}) {
      for (const bool calculator : {false, true}) {
        for (const int threads : {1, 8}) configs.push_back({n, calculator, threads, false});
      }
    }
    for (const bool calculator : {false, true}) configs.push_back({20000, calculator, 1, true});
  }

  std::printf("%-12s %-18s %8s %7s %10s\n", "stage", "variant", "n", "threads", "seconds");
  for (const Config& c : configs) {
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid == 0) {
      run(c);
      std::fflush(stdout);
      _exit(0);
    }
    int status = 0;
    rusage usage{};
    if (pid < 0 || wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      std::printf("configuration %s n=%zu threads=%d failed\n", label(c).c_str(), c.n, c.threads);
      return 1;
    }
    // ru_maxrss is in kilobytes on Linux.
    std::printf("%-12s %-18s %8zu %7d peak %.1f MB\n", "memory", label(c).c_str(), c.n, c.threads,
                static_cast<double>(usage.ru_maxrss) / 1024.0);
  }
  return 0;
}
