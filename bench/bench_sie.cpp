// The sie method end to end on 100k rows with 5 models and 10 folds (scales
// 4, 6, 8, 10): run mode 0 at 1 and 8 threads against run mode 1, whole runs
// and the run paths alone (E, profiles, folds); E of one model on its own (the
// R peer bench_sie.R computes the same in base R); and a table of bins by
// cells beyond the dense limit (2 million rows, 1000 bins, a 1000 x 1000 grid,
// two models); the size of the local-map document at 100000 rows and 10
// models; and the shipped example grown to 30000 and 300000 rows (jittered
// copies of its 3000 points, as the method benchmark grows it) through
// run_sie, with the run paths and the local SIE timed apart: the local SIE as
// the run computes it (on the pool) and model by model on the calling thread
// (`bench_sie example` runs only these; run from the repository root, the
// example is read from examples/sie/). Each case runs in a child process of
// its own so that its peak memory is its own.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <ctime>
#include <exception>
#include <cstdio>
#include <functional>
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
#include "methods/sie/charts.hpp"
#include "methods/sie/engine.hpp"
#include "methods/sie/run_sie.hpp"
#include "rcompat/random.hpp"

namespace {

using namespace velmor::methods;
using namespace velmor::methods::sie;

using velmor::bench::in_child;
using velmor::bench::peak_mib;

// After set.seed(1): x = runif(n, 0, 100), yc = runif(n, 0, 60), e = rnorm(n),
// y = 0.05 x + 0.03 yc + e; model k: y - (0.2 k rnorm(n) + 0.01 k x), drawn
// in order; fold = 1 + (row mod 10). bench_sie.R draws the same.
velmor::TableBuffer make_layer(long long n, int models) {
  velmor::r::RRandom rng(1);
  const std::vector<double> x = rng.runif(n, 0, 100), yc = rng.runif(n, 0, 60), e = rng.rnorm(n, 0, 1);
  std::vector<double> y(static_cast<std::size_t>(n)), fold(static_cast<std::size_t>(n));
  for (std::size_t i = 0; i < y.size(); ++i) {
    y[i] = 0.05 * x[i] + 0.03 * yc[i] + e[i];
    fold[i] = static_cast<double>(1 + i % 10);
  }
  std::vector<velmor::Column> columns{velmor::Column::doubles("y", y), velmor::Column::doubles("x", x),
                                      velmor::Column::doubles("yc", yc), velmor::Column::doubles("fold", fold)};
  for (int k = 1; k <= models; ++k) {
    const std::vector<double> noise = rng.rnorm(n, 0, 1);
    std::vector<double> p(y.size());
    for (std::size_t i = 0; i < p.size(); ++i) p[i] = y[i] - (0.2 * k * noise[i] + 0.01 * k * x[i]);
    columns.push_back(velmor::Column::doubles("m" + std::to_string(k), p));
  }
  return velmor::TableBuffer("data", columns);
}

// CPU seconds of the calling thread: what the pool leaves to it.
double thread_cpu() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// The same data as the run paths see them: the computation of E, profiles and
// fold statistics without the local SIE, tables and maps.
void paths_case(const char* kernel, int models, int threads, velmor::Mode mode) {
  const long long n = 100000;
  const velmor::TableBuffer layer = make_layer(n, models);
  sie::SieInput in;
  in.y = layer.columns()[0].double_values;
  in.coord_x = layer.columns()[1].double_values;
  in.coord_y = layer.columns()[2].double_values;
  for (int k = 1; k <= models; ++k) {
    in.models.push_back("m" + std::to_string(k));
    in.predictions.push_back(layer.columns()[3 + static_cast<std::size_t>(k)].double_values);
  }
  if (models > 1) {
    in.folds.resize(10);
    for (std::size_t i = 0; i < in.y.size(); ++i) in.folds[i % 10].rows.push_back(i);
  }
  const std::vector<Data> groups = sie::build_groups(in);
  velmor::Context ctx(threads, mode);
  const auto t0 = std::chrono::steady_clock::now();
  const std::vector<sie::ModelResult> r = sie::compute_results(in, groups, sie::SieSettings{}, ctx);
  const double sec = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::printf("%-24s %10lld %8d %10.3f %10.1f   mode %d, E[0] = %.12f\n", kernel, n, threads, sec, peak_mib(),
              static_cast<int>(mode), r[0].E);
  velmor::bench::report(kernel, "100000", threads, sec);
}

void run_case(const char* kernel, const std::string& params, int models, int threads, velmor::Mode mode) {
  const long long n = 100000;
  const velmor::TableBuffer layer = make_layer(n, models);
  const velmor::Inputs inputs(&layer.table(), 1);
  velmor::Context ctx(threads, mode);
  const double cpu0 = thread_cpu();
  const auto t0 = std::chrono::steady_clock::now();
  const velmor::Result r = velmor::methods::sie::run_sie(velmor::Params::parse(params), inputs, ctx);
  const double sec = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const double cpu = thread_cpu() - cpu0;
  std::printf("%-24s %10lld %8d %10.3f %10.1f   mode %d, E[0] = %.12f, calling thread CPU %.3f s\n", kernel, n,
              threads, sec, peak_mib(), static_cast<int>(mode), r.outputs[0].columns[1].double_values[0], cpu);
  velmor::bench::report(kernel, "100000", threads, sec);
}

// The local-map document of 100000 rows and 10 models, one value per row.
void map_size_case() {
  const std::size_t n = 100000;
  velmor::r::RRandom rng(2);
  sie::SieInput in;
  in.coord_x = rng.runif(static_cast<long long>(n), 0, 100);
  in.coord_y = rng.runif(static_cast<long long>(n), 0, 60);
  std::vector<sie::LocalSie> locals(10);
  for (std::size_t m = 0; m < 10; ++m) {
    in.models.push_back("model" + std::to_string(m + 1));
    locals[m].g = 8;
    locals[m].values = rng.runif(static_cast<long long>(n), 0, 1);
  }
  const auto t0 = std::chrono::steady_clock::now();
  const std::string doc = sie::build_local_maps(in, locals, "x", "y", "", "");
  const double sec = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::printf("%-24s %10zu %8d %10.3f %10.1f   %zu bytes (%.1f MiB)\n", "sie_localmaps_10models", n, 1, sec, peak_mib(),
              doc.size(), static_cast<double>(doc.size()) / 1048576.0);
  velmor::bench::report("sie_localmaps_10models", "100000", 1, sec);
}

void sparse_case(int threads) {
  const std::size_t n = 2000000;
  std::mt19937_64 rng(5);
  std::uniform_real_distribution<double> u(0, 1000);
  std::normal_distribution<double> e(0, 1);
  sie::SieInput in;
  in.models = {"a", "b"};
  Data g;
  g.models = in.models;
  g.model_index = {0, 1};
  g.predictions.assign(2, std::vector<double>(n));
  for (std::size_t i = 0; i < n; ++i) {
    g.coord_x.push_back(u(rng));
    g.coord_y.push_back(u(rng));
    g.y.push_back(0.01 * g.coord_x[i] + e(rng));
    g.predictions[0][i] = g.y[i] - e(rng);
    g.predictions[1][i] = 0.01 * g.coord_x[i];
  }
  sie::SieSettings s;
  s.nbins = 1000;
  s.scales = {1000};
  velmor::Context ctx(threads, velmor::Mode::normal);
  const auto t0 = std::chrono::steady_clock::now();
  const std::vector<sie::ModelResult> r = sie::compute_results(in, {g}, s, ctx);
  const double sec = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::printf("%-24s %10zu %8d %10.3f %10.1f   E = %.6f, %.6f\n", "sie_sparse_table", n, threads, sec, peak_mib(),
              r[0].E, r[1].E);
  velmor::bench::report("sie_sparse_table", "2000000x2_nbins1000_g1000", threads, sec);
}

// The example request on the grown layer: the whole run, then the same input
// through the run paths alone and the local SIE of every model alone.
void example_case(long rows, int threads) {
  const velmor::TableBuffer layer = velmor::bench::grown_example("examples/sie/sie.csv", static_cast<std::size_t>(rows), {"x", "y"}, 1.4);
  const std::string params = velmor::read_file("examples/sie/sie.json");
  const velmor::Inputs inputs(&layer.table(), 1);
  const std::string size = std::to_string(rows);
  double whole = 0;
  {
    velmor::Context ctx(threads, velmor::Mode::normal);
    const auto t0 = std::chrono::steady_clock::now();
    const velmor::Result r = velmor::methods::sie::run_sie(velmor::Params::parse(params), inputs, ctx);
    whole = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  sie::SieInput in;
  const auto column = [&](const char* name) {
    for (const velmor::Column& c : layer.columns()) {
      if (c.name == name) return c.double_values;
    }
    return std::vector<double>{};
  };
  in.y = column("obs");
  in.coord_x = column("x");
  in.coord_y = column("y");
  in.models = {"trend", "smooth", "patchy"};
  for (const std::string& m : in.models) in.predictions.push_back(column(m.c_str()));
  const std::vector<double> fold = column("fold");
  in.folds.resize(5);
  for (std::size_t i = 0; i < fold.size(); ++i) in.folds[static_cast<std::size_t>(fold[i]) - 1].rows.push_back(i);
  const std::vector<Data> groups = sie::build_groups(in);
  velmor::Context ctx(threads, velmor::Mode::normal);
  auto t0 = std::chrono::steady_clock::now();
  const std::vector<sie::ModelResult> results = sie::compute_results(in, groups, sie::SieSettings{}, ctx);
  const double paths = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  // The local SIE as the run computes it (every model's cells on the pool),
  // and model by model on the calling thread for comparison.
  t0 = std::chrono::steady_clock::now();
  std::exception_ptr failure;
  (void)sie::local_sies(in, results, sie::SieSettings{}, ctx, failure);
  const double local = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  t0 = std::chrono::steady_clock::now();
  for (std::size_t m = 0; m < in.models.size(); ++m) (void)sie::local_sie(in, m, results[m], sie::SieSettings{}, ctx);
  const double serial = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::printf("%-24s %10ld %8d %10.3f %10.1f   paths %.3f s, local SIE %.3f s (model by model %.3f s)\n",
              "sie_example", rows, threads, whole, peak_mib(), paths, local, serial);
  velmor::bench::report("sie_example", size, threads, whole, peak_mib());
  velmor::bench::report("sie_example_paths", size, threads, paths);
  velmor::bench::report("sie_example_local", size, threads, local);
  velmor::bench::report("sie_example_local_serial", size, threads, serial);
}

}  // namespace

int main(int argc, char** argv) {
  // `bench_sie example` runs only the grown example; `bench_sie run THREADS`
  // only the whole run of 5 models and 10 folds at that thread count, in this
  // process (for profiling).
  const bool example_only = argc > 1 && std::string(argv[1]) == "example";
  std::printf("%-24s %10s %8s %10s %10s\n", "kernel", "rows", "threads", "seconds", "peak_MiB");
  const std::string five =
      R"({"y": "y", "coord_x": "x", "coord_y": "yc", "pred": ["m1", "m2", "m3", "m4", "m5"], "fold": "fold"})";
  if (argc > 2 && std::string(argv[1]) == "run") {
    run_case("sie_5models_10folds", five, 5, std::stoi(argv[2]), velmor::Mode::normal);
    return 0;
  }
  for (long rows : {30000L, 300000L}) {
    for (int threads : {1, 8}) in_child([rows, threads] { example_case(rows, threads); });
  }
  if (example_only) return 0;
  for (int threads : {1, 8}) {
    in_child([&] { run_case("sie_5models_10folds", five, 5, threads, velmor::Mode::normal); });
  }
  in_child([&] { run_case("sie_5models_10folds_exact", five, 5, 1, velmor::Mode::serial); });
  for (int threads : {1, 8}) {
    in_child([&] { paths_case("sie_paths_5models_10folds", 5, threads, velmor::Mode::normal); });
  }
  in_child([&] { paths_case("sie_paths_5models_10folds_exact", 5, 1, velmor::Mode::serial); });
  in_child([] { paths_case("sie_E_one_model", 1, 1, velmor::Mode::normal); });
  in_child(map_size_case);
  for (int threads : {1, 8}) in_child([threads] { sparse_case(threads); });
  return 0;
}
