// Every method end to end through run_method, on its shipped example request
// with the tables grown to a realistic size and to 10× that, at 1 and 8
// threads (run mode 0). Each configuration runs in a child process of its own,
// so its peak memory (getrusage) is its own.
//
//   bench_methods [--quick] [--threads N] [label ...]
//
// --quick runs the realistic size only; labels (see kBenches) pick some rows.
//
// How tables grow: point tables by jittered copies (copy c of row r is row r
// with its coordinate columns moved by up to half the example's spacing, so
// the points fill the same area more densely); grids, whose buffers are
// distances on the grid, by copies of the whole grid tiled side by side in x,
// their samples with them, so every neighbourhood keeps its shape.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <time.h>
#include <unistd.h>

#include "bench/bench_report.hpp"
#include "core/run_method.hpp"
#include "core/table_file.hpp"
#include "core/text_file.hpp"

namespace {

using velmor::Column;

// How one input table grows. A table that does not grow (a boundary) is
// passed as it is.
struct Growth {
  bool scaled = true;
  // Copy c moves this column by c tile widths: the extent of the same column
  // in the table named by tile_grid plus one grid step, so tiles abut.
  const char* tile_column = nullptr;
  const char* tile_grid = nullptr;
  struct Jitter {
    const char* column;
    double half_width;  // copies move the value by up to ± this
  };
  std::vector<Jitter> jitter = {};
};

struct TableSpec {
  const char* name;  // the table's name in the request
  const char* file;  // under the example's folder
  Growth growth;
  std::vector<std::string> strings = {};
  std::vector<std::string> categoricals = {};
};

struct MethodBench {
  const char* label;   // the kernel is method_<label>
  const char* method;
  const char* dir;     // under examples/
  const char* params;  // under the example's folder
  std::vector<TableSpec> tables;
  long realistic_rows;  // rows of the first table at the realistic size
};

const Growth kFixed{false};

// One row per measured request. A new step joins with its example: its label,
// its parameter file (a catalogue path in it is read from the repository
// root), its tables with their growth, and its realistic size.
const std::vector<MethodBench> kBenches = {
    {"opgd", "opgd", "opgd", "opgd.json",
     {{"data", "opgd.csv", {true, nullptr, nullptr, {{"elev", 0.5}, {"rain", 0.5}}}, {"soil"}}}, 10000},
    {"gcf_field", "gcf", "gcf", "field.json",
     {{"grid", "field.csv", {true, "x", "grid"}, {}, {"landuse"}}}, 9600},
    {"gc", "gc", "gc", "gc.json",
     {{"data", "gc.csv", {true, nullptr, nullptr, {{"lon", 0.035}, {"lat", 0.035}}}}, {"boundary", "boundary.csv", kFixed}},
     20000},
    {"lisp", "lisp", "lisp", "lisp.json",
     {{"data", "lisp.csv", {true, nullptr, nullptr, {{"lon", 0.15}, {"lat", 0.15}}}}}, 2000},
    {"dsi", "dsi", "dsi", "dsi.json", {{"data", "dsi.csv", {true, nullptr, nullptr, {{"lon", 0.8}, {"lat", 0.8}}}}},
     10000},
    {"gos", "gos", "gos", "gos_grid.json",
     {{"samples", "samples.csv", {true, ".x", "grid"}}, {"grid", "grid.csv", {true, ".x", "grid"}}}, 800},
    {"sie", "sie", "sie", "sie.json", {{"data", "sie.csv", {true, nullptr, nullptr, {{"x", 1.4}, {"y", 1.4}}}}}, 30000},
    {"sda_field", "sda", "sda", "sda.json",
     {{"samples", "samples.csv", {true, "x", "grid"}}, {"grid", "grid.csv", {true, "x", "grid"}}}, 300},
    {"sdo_field", "sdo", "sdo", "sdo.json",
     {{"samples", "samples.csv", {true, "x", "grid"}}, {"grid", "grid.csv", {true, "x", "grid"}}}, 300},
};

// The extent of a grid's coordinate column plus its smallest step.
double tile_width(const velmor::TableBuffer& grid, const char* column) {
  std::vector<double> v;
  for (const Column& c : grid.columns()) {
    if (c.name == column) v = c.double_values;
  }
  std::erase_if(v, [](double x) { return std::isnan(x); });
  std::sort(v.begin(), v.end());
  if (v.empty()) {
    std::fprintf(stderr, "grid %s has no numeric column %s\n", grid.name().c_str(), column);
    std::exit(2);
  }
  double step = 0;
  for (std::size_t i = 1; i < v.size(); ++i) {
    const double d = v[i] - v[i - 1];
    if (d > 0 && (step == 0 || d < step)) step = d;
  }
  return v.back() - v.front() + step;
}

// Row r of copy c of the example table, for every row of the grown table.
Column grown_column(const Column& in, long rows, const Growth& growth, double tile_offset, std::mt19937_64& rng) {
  const long n = static_cast<long>(in.size());
  Column out = in;
  out.double_values.clear();
  out.int_values.clear();
  out.string_values.clear();
  double tile = 0, half_width = 0;
  if (growth.tile_column && in.name == growth.tile_column) tile = tile_offset;
  for (const Growth::Jitter& j : growth.jitter) {
    if (in.name == j.column) half_width = j.half_width;
  }
  std::uniform_real_distribution<double> u(-1, 1);
  for (long i = 0; i < rows; ++i) {
    const long r = i % n, c = i / n;
    if (!in.double_values.empty()) {
      double v = in.double_values[r];
      if (!std::isnan(v) && c > 0) v += c * tile + (half_width > 0 ? half_width * u(rng) : 0);
      out.double_values.push_back(v);
    }
    if (!in.int_values.empty()) out.int_values.push_back(in.int_values[r]);
    if (!in.string_values.empty()) out.string_values.push_back(in.string_values[r]);
  }
  return out;
}

struct Request {
  std::vector<velmor::TableBuffer> tables;
  std::string size;  // rows of every grown table, joined by "x"
};

std::string example_path(const MethodBench& b, const char* file) {
  return std::string(VELMOR_SOURCE_DIR) + "/examples/" + b.dir + "/" + file;
}

double cpu_seconds(clockid_t clock) {
  timespec t{};
  clock_gettime(clock, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

velmor::TableBuffer read_example_table(const MethodBench& b, const TableSpec& t) {
  velmor::TableReadOptions options;
  options.strings = t.strings;
  options.categoricals = t.categoricals;
  return velmor::read_csv_table(example_path(b, t.file), t.name, options);
}

Request grow_request(const MethodBench& b, double factor) {
  std::vector<velmor::TableBuffer> examples;
  for (const TableSpec& t : b.tables) examples.push_back(read_example_table(b, t));
  Request req;
  std::mt19937_64 rng(20261214);
  for (std::size_t k = 0; k < b.tables.size(); ++k) {
    const TableSpec& t = b.tables[k];
    velmor::TableBuffer& example = examples[k];
    if (!t.growth.scaled) {
      req.tables.push_back(std::move(example));
      continue;
    }
    double tile_offset = 0;
    if (t.growth.tile_column) {
      const velmor::TableBuffer* grid = nullptr;
      for (const auto& e : examples) {
        if (e.name() == t.growth.tile_grid) grid = &e;
      }
      if (!grid) {
        std::fprintf(stderr, "%s: no table %s to tile by\n", b.label, t.growth.tile_grid);
        std::exit(2);
      }
      tile_offset = tile_width(*grid, t.growth.tile_column);
    }
    const long rows = std::lround(static_cast<double>(example.table().n_rows) * factor);
    std::vector<Column> columns;
    for (const Column& c : example.columns()) columns.push_back(grown_column(c, rows, t.growth, tile_offset, rng));
    req.tables.emplace_back(t.name, std::move(columns));
    req.size += (req.size.empty() ? "" : "x") + std::to_string(rows);
  }
  return req;
}

// One configuration, in the calling (child) process: grows the tables, runs
// the request `runs` times, prints the BENCH line with the peak memory.
void run_one(const MethodBench& b, double factor, int threads, int runs) {
  const Request req = grow_request(b, factor);
  std::vector<velmor_table> records;
  for (const auto& t : req.tables) records.push_back(t.table());
  const std::string params = velmor::read_file(example_path(b, b.params));
  const velmor_options options{threads, 0};
  int status = 0;
  // CPU seconds of the calling thread and of the whole process in the last
  // run: on a busy machine, where the wall time says little about the cores,
  // the calling thread's time is what the run takes on idle cores (it runs
  // every stage that is not spread, and its share of those that are).
  double cpu_main = 0, cpu_all = 0;
  const double s = velmor::bench::best_seconds(runs, [&] {
    const double main0 = cpu_seconds(CLOCK_THREAD_CPUTIME_ID), all0 = cpu_seconds(CLOCK_PROCESS_CPUTIME_ID);
    velmor_result* r = velmor::run_method(b.method, params.c_str(), records.data(), static_cast<int>(records.size()),
                                          &options, nullptr, nullptr);
    cpu_main = cpu_seconds(CLOCK_THREAD_CPUTIME_ID) - main0;
    cpu_all = cpu_seconds(CLOCK_PROCESS_CPUTIME_ID) - all0;
    status = r->status;
    if (status != 0) std::fprintf(stderr, "%s: status %d: %s\n", b.label, status, r->message_en);
    velmor_result_free(r);
  });
  if (status != 0) std::exit(1);
  const double peak = velmor::bench::peak_mib();
  std::printf("%-12s %-16s %8d %10.3f %10.1f   cpu: calling thread %.3f s, all threads %.3f s\n", b.label,
              req.size.c_str(), threads, s, peak, cpu_main, cpu_all);
  velmor::bench::report(std::string("method_") + b.label, req.size, threads, s, peak);
}

}  // namespace

int main(int argc, char** argv) {
  // Example requests name their catalogue files from the repository root.
  if (chdir(VELMOR_SOURCE_DIR) != 0) {
    std::perror(VELMOR_SOURCE_DIR);
    return 2;
  }
  bool quick = false;
  std::vector<int> thread_counts = {1, 8};
  std::vector<std::string> labels;
  for (int a = 1; a < argc; ++a) {
    if (std::strcmp(argv[a], "--quick") == 0) {
      quick = true;
    } else if (std::strcmp(argv[a], "--threads") == 0 && a + 1 < argc) {
      thread_counts = {std::atoi(argv[++a])};
    } else {
      labels.emplace_back(argv[a]);
    }
  }
  for (const std::string& l : labels) {
    bool known = false;
    for (const MethodBench& b : kBenches) known = known || l == b.label;
    if (!known) {
      std::fprintf(stderr, "unknown label %s\n", l.c_str());
      return 2;
    }
  }
  std::printf("%-12s %-16s %8s %10s %10s\n", "method", "rows", "threads", "time_s", "peak_MiB");
  int failures = 0;
  for (const MethodBench& b : kBenches) {
    bool wanted = labels.empty();
    for (const std::string& l : labels) wanted = wanted || l == b.label;
    if (!wanted) continue;
    const double example_rows = static_cast<double>(read_example_table(b, b.tables[0]).table().n_rows);
    const double factor = static_cast<double>(b.realistic_rows) / example_rows;
    for (const double f : quick ? std::vector<double>{factor} : std::vector<double>{factor, 10 * factor}) {
      // Best of three at the realistic size; the 10× runs are long enough for one.
      const int runs = f == factor ? 3 : 1;
      for (const int threads : thread_counts) {
        if (!velmor::bench::in_child([&] { run_one(b, f, threads, runs); })) {
          std::printf("%-12s factor %.2f threads %d FAILED\n", b.label, f, threads);
          ++failures;
        }
      }
    }
  }
  return failures == 0 ? 0 : 1;
}
