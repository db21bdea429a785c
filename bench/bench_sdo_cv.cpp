// The sdo cv step end to end: 500 samples, a 50 000-cell grid, two covariates
// with four outlier variables each (radii 3 and 6, both signs), the default
// selection (B 80, 200 selection trees), 5 folds, both partitions and 200
// trees, at 1 and 8 threads, each thread count in a child process of its own
// so that its peak memory is its own. The stages are timed from the progress
// records: cross-validation (to 0.6), the selection on all samples (to 0.7),
// the variables at the grid cells (timed around the method's generator) and
// the two fits with the outputs. Give --threads N to measure one thread count.
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_report.hpp"
#include "core/context.hpp"
#include "core/error.hpp"
#include "core/inputs.hpp"
#include "core/params.hpp"
#include "core/result.hpp"
#include "core/table_file.hpp"
#include "methods/sd/cv_step.hpp"
#include "methods/sd/sd.hpp"

namespace {

using velmor::Column;
using velmor::TableBuffer;

// The grid is kNx columns by kNy rows of unit-spaced cells, 250 * 200 = 50 000, which is the cell
// count in the "500x50000" size label of the report line.
constexpr int kNx = 250;
constexpr int kNy = 200;  // 50 000 cells
constexpr int kSamples = 500;

// One smooth surface serves both the grid cells (integer positions) and the samples (real
// positions), so a sample's elevation matches the grid around it.
double elev_at(double x, double y) { return 300 + 40 * std::sin(x / 17) + 25 * std::cos(y / 11) + 0.2 * x; }
double rain_at(double x, double y) {
  // Adds 30 where the integer part of 7x + 13y leaves remainder 5 modulo 37, a sparse scatter of
  // spikes; for example x = 6, y = 0 gives 42 % 37 = 5, so rain there is 30 higher.
  const double spike = (static_cast<int>(x * 7 + y * 13) % 37 == 5) ? 30 : 0;
  return 800 + 60 * std::cos(x / 23 + y / 29) + spike;
}

TableBuffer make_grid() {
  std::vector<double> x, y, elev, rain;
  // Rows are the outer loop, so cell k lies at x = k % kNx, y = k / kNx.
  for (int j = 0; j < kNy; ++j)
    for (int i = 0; i < kNx; ++i) {
      x.push_back(i);
      y.push_back(j);
      elev.push_back(elev_at(i, j));
      rain.push_back(rain_at(i, j));
    }
  return TableBuffer("grid", {Column::doubles("x", x), Column::doubles("y", y), Column::doubles("elev", elev),
                              Column::doubles("rain", rain)});
}

// Every later step needs the named output, so a missing one ends the process with status 1 instead
// of returning.
const velmor::Output& output(const velmor::Result& r, const char* id) {
  for (const velmor::Output& o : r.outputs)
    if (o.id == id) return o;
  std::fprintf(stderr, "no output %s\n", id);
  std::exit(1);
}

// The field step at the samples, then the samples table of the cv step with
// a response built from rain and two outlier variables, and the catalogue
// saved as the host saves it.
TableBuffer make_samples(const TableBuffer& grid, const std::string& catalog_path, std::string& candidates) {
  // The fixed seed gives every run and every thread count the same sample positions and the same
  // response noise.
  std::mt19937_64 rng(11);
  std::uniform_real_distribution<double> ux(0, kNx - 1), uy(0, kNy - 1);
  std::normal_distribution<double> noise(0, 1);
  std::vector<double> x, y, elev;
  // Positions fall within the grid's extent [0, kNx-1] x [0, kNy-1]; only elevation is computed
  // here, while rain at the samples comes from the field step's variables.
  for (int k = 0; k < kSamples; ++k) {
    x.push_back(ux(rng));
    y.push_back(uy(rng));
    elev.push_back(elev_at(x.back(), y.back()));
  }
  const TableBuffer field_samples("samples",
                                  {Column::doubles("x", x), Column::doubles("y", y), Column::doubles("elev", elev)});
  const velmor_table records[] = {field_samples.table(), grid.table()};
  const velmor::Inputs inputs(records, 2);
  // This field step runs once in the parent, before any timing, so its cost is in none of the
  // measured stages.
  velmor::Context ctx(8, velmor::Mode::normal);
  const velmor::Result field = velmor::methods::sd::run_sdo(
      velmor::Params::parse(
          R"({"samples":"samples","grid":"grid","covariates":["elev","rain"],"buffers":[3,6],"s":1})"),
      inputs, ctx);
  const velmor::Output& vars = output(field, "variables");
  const velmor::Output& catalog = output(field, "catalog");
  // The catalog is written as CSV to the path that the cv parameters name under "catalog".
  std::ofstream(catalog_path) << velmor::table_to_csv(TableBuffer("catalog", catalog.columns).table());

  std::vector<Column> cols = {Column::doubles("x", x), Column::doubles("y", y), Column::doubles("elev", elev)};
  // These point into the columns of `field`, which outlives their use below; they are dereferenced
  // unchecked, so the field step has to produce columns named rain, rain_p_b6 and elev_n_b3.
  const std::vector<double>* rain = nullptr;
  const std::vector<double>* a = nullptr;
  const std::vector<double>* b = nullptr;
  for (const Column& c : vars.columns) {
    cols.push_back(c);
    if (c.name == "rain") rain = &c.double_values;
    if (c.name == "rain_p_b6") a = &c.double_values;
    if (c.name == "elev_n_b3") b = &c.double_values;
    // Builds a comma-separated list of quoted names of every variable column except rain; for
    // columns a and b it becomes "a","b", spliced into the cv parameters.
    if (c.name != "rain") candidates += std::string(candidates.empty() ? "" : ",") + "\"" + c.name + "\"";
  }
  std::vector<double> response;
  for (int k = 0; k < kSamples; ++k)
    response.push_back(0.02 * (*rain)[k] + 0.5 * (*a)[k] - 0.4 * (*b)[k] + 0.01 * elev[k] + noise(rng));
  cols.push_back(Column::doubles("yield", response));
  return TableBuffer("samples", std::move(cols));
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> thread_counts = {1, 8};
  // Only the exact form `--threads N` replaces the default {1, 8}; any other arguments are
  // ignored.
  if (argc == 3 && std::strcmp(argv[1], "--threads") == 0) thread_counts = {std::atoi(argv[2])};
  // The process id in the directory name keeps concurrent runs from sharing a catalog file; the
  // directory is removed once every child has finished.
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("velmor_bench_sdo_cv_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string catalog_path = (dir / "catalog.csv").string();
  // Grid and samples are built before any fork, so each child inherits the same tables and the
  // catalog file.
  const TableBuffer grid = make_grid();
  std::string candidates;
  const TableBuffer samples = make_samples(grid, catalog_path, candidates);
  const std::string params =
      R"({"step":"cv","samples":"samples","covariates":["elev","rain"],"candidates":[)" + candidates +
      R"(],"catalog":")" + catalog_path +
      R"(","y":"yield","blockSize":25,"grid":"grid","trees":200,"folds":5,"partitions":["spatial","random"]})";

  std::printf("%-8s %8s %8s %8s %8s %8s %8s %10s\n", "kernel", "threads", "cv_s", "select_s", "cells_s", "fits_s",
              "total_s", "peak_MiB");
  int failures = 0;
  for (int threads : thread_counts) {
    const bool ok = velmor::bench::in_child([&] {
      using Clock = std::chrono::steady_clock;
      const Clock::time_point start = Clock::now();
      Clock::time_point cv_end = start, cells_start = start, cells_end = start;
      velmor::methods::sd::Method method = velmor::methods::sd::sdo_method();
      // The original generator is captured by value as `real`; if it were called more than once,
      // only the last call's stamps would remain.
      method.generator = [&, real = method.generator](const std::vector<velmor::methods::sd::VariableSpec>& recipes,
                                                      const velmor::methods::sd::FieldInput& in, velmor::Context& ctx,
                                                      double from, double to) {
        cells_start = Clock::now();
        auto values = real(recipes, in, ctx, from, to);
        cells_end = Clock::now();
        return values;
      };
      velmor::Context ctx(threads, velmor::Mode::normal, [&](double f, const char*) {
        // The check against start keeps only the first report at or past 0.6; if progress never
        // gets there, cv_s reads 0.
        if (f >= 0.6 && cv_end == start) cv_end = Clock::now();
        return false;
      });
      const velmor_table records[] = {samples.table(), grid.table()};
      const velmor::Inputs inputs(records, 2);
      try {
        (void)velmor::methods::sd::run_cv_step(velmor::Params::parse(params), inputs, ctx, method);
      } catch (const velmor::Error& e) {
        // Exiting with status 1 makes in_child return false for this thread count.
        std::printf("sdo cv failed: status %d: %s\n", e.status(), e.what());
        std::exit(1);
      }
      const Clock::time_point end = Clock::now();
      const auto secs = [](Clock::time_point a, Clock::time_point b) {
        return std::chrono::duration<double>(b - a).count();
      };
      const double total = secs(start, end);
      // The stages chain end to start: cv, then selection up to the generator, then the cells,
      // then the fits and outputs up to the end, so they add up to total.
      std::printf("%-8s %8d %8.3f %8.3f %8.3f %8.3f %8.3f %10.1f\n", "sdo_cv", threads, secs(start, cv_end),
                  secs(cv_end, cells_start), secs(cells_start, cells_end), secs(cells_end, end), total,
                  velmor::bench::peak_mib());
      velmor::bench::report("sdo_cv", "500x50000", threads, total, velmor::bench::peak_mib());
    });
    // A failed thread count does not stop the others; any failure makes the exit status 1.
    if (!ok) ++failures;
  }
  std::filesystem::remove_all(dir);
  return failures == 0 ? 0 : 1;
}
