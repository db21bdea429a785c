// The work of the gcf predict step: its cross-validation with the full-data
// fits over a 10 000-cell grid, 300 samples, 3 covariates with 30 candidates
// each, the default selection and cross-validation settings (B 80, 200
// selection trees, 5 folds, both partitions, 500 trees), at 1 and 8 threads.
// The selection ends with the last "Selecting variables" record and the fits
// with "Cross-validation", so the two stages are timed from the progress
// records. Give --threads N to measure one thread count in a process of its
// own (peak memory only grows).
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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
#include "gcf/arith.hpp"
#include "methods/gcf/cross_validation.hpp"
#include "methods/gcf/readers.hpp"
#include "methods/gcf/selection.hpp"

namespace {

using velmor::Column;
constexpr int kSide = 100;  // 10 000 cells
const char* const kCovariates[] = {"elev", "rain", "soil"};

double covariate(int c, double x, double y) {
  switch (c) {
    case 0: return std::sin(x / 17) * 40 + y / 3;
    case 1: return std::cos(y / 13) * 20 + x / 5;
    default: return std::hypot(x - 45, y - 60) / 4;
  }
}

velmor::TableBuffer make_grid(std::vector<std::string>& candidates) {
  std::vector<double> gx, gy;
  std::vector<std::vector<double>> cov(3), cand;
  for (int j = 0; j < kSide; ++j)
    for (int i = 0; i < kSide; ++i) {
      gx.push_back(i * 10.0);
      gy.push_back(j * 10.0);
      for (int c = 0; c < 3; ++c) cov[c].push_back(covariate(c, i, j));
    }
  std::vector<Column> cols = {Column::doubles(".x", gx), Column::doubles(".y", gy)};
  for (int c = 0; c < 3; ++c) cols.push_back(Column::doubles(kCovariates[c], cov[c]));
  // Thirty smooth transforms of each covariate, named as the field step names them.
  for (int c = 0; c < 3; ++c)
    for (int k = 0; k < 30; ++k) {
      const std::string name = std::string(kCovariates[c]) + (k % 2 ? "_D_" : "_P_") + "v" + std::to_string(k);
      std::vector<double> v(gx.size());
      for (std::size_t r = 0; r < v.size(); ++r)
        v[r] = std::sin(cov[c][r] / (5.0 + k) + k) + 0.01 * k * std::cos(gx[r] / 90 + gy[r] / 70);
      candidates.push_back(name);
      cols.push_back(Column::doubles(name, std::move(v)));
    }
  return velmor::TableBuffer("grid", std::move(cols));
}

velmor::TableBuffer make_samples(int n) {
  std::mt19937_64 rng(5);
  std::uniform_int_distribution<int> cell(0, kSide - 1);
  std::normal_distribution<double> noise(0, 1.0);
  std::vector<double> x, y, z;
  for (int s = 0; s < n; ++s) {
    const int i = cell(rng), j = cell(rng);
    x.push_back(i * 10.0);
    y.push_back(j * 10.0);
    z.push_back(covariate(0, i, j) * 0.3 + std::sin(covariate(1, i, j) / 7) * 5 + noise(rng));
  }
  return velmor::TableBuffer("samples", {Column::doubles(".x", x), Column::doubles(".y", y), Column::doubles("z", z)});
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> thread_counts = {1, 8};
  if (argc == 3 && std::strcmp(argv[1], "--threads") == 0) thread_counts = {std::atoi(argv[2])};
  std::vector<std::string> candidates;
  const velmor::TableBuffer grid = make_grid(candidates);
  const velmor::TableBuffer samples = make_samples(300);
  const velmor_table records[] = {grid.table(), samples.table()};
  const velmor::Inputs inputs(records, 2);
  const velmor::TableView& g = inputs.table("grid");
  const velmor::TableView& s = inputs.table("samples");
  // The model over every grid cell; a sample's row is its cell.
  std::vector<std::string> names = {"elev", "rain", "soil"}, groups = names, categories = {"X", "X", "X"};
  for (const std::string& c : candidates) {
    names.push_back(c);
    groups.push_back(c.substr(0, 4));
    categories.push_back(c.substr(5, 1));
  }
  std::vector<std::vector<double>> columns;
  for (const std::string& n : names) columns.push_back(velmor::gcf::numeric_field(g, n));
  const velmor::gcf::ModelData<velmor::gcf::RArm64Arith> data(names, groups, categories, columns);
  const std::vector<double> sx = velmor::gcf::numeric_field(s, ".x"), sy = velmor::gcf::numeric_field(s, ".y");
  const std::vector<double> z = velmor::gcf::numeric_field(s, "z");
  std::vector<std::int64_t> rows;
  for (std::size_t i = 0; i < sx.size(); ++i)
    rows.push_back(static_cast<std::int64_t>(sy[i] / 10) * kSide + static_cast<std::int64_t>(sx[i] / 10));
  const std::vector<std::string> blocks = velmor::gcf::spatial_block_ids(sx, sy, 100);
  std::vector<std::int64_t> gridRows(static_cast<std::size_t>(kSide * kSide));
  for (std::size_t i = 0; i < gridRows.size(); ++i) gridRows[i] = static_cast<std::int64_t>(i);
  const velmor::gcf::SelectParams selectParams;
  const velmor::gcf::CVParams cvParams;
  std::printf("%-18s %8s %10s %10s %10s %12s\n", "kernel", "threads", "select_s", "fits_s", "total_s", "peak_MiB");
  for (int threads : thread_counts) {
    using Clock = std::chrono::steady_clock;
    Clock::time_point start, selected, fitted;
    velmor::Context ctx(threads, velmor::Mode::normal, [&](double, const char* text) {
      if (text && std::strcmp(text, "Selecting variables") == 0) selected = Clock::now();
      if (text && std::strcmp(text, "Cross-validation") == 0) fitted = Clock::now();
      return false;
    });
    start = Clock::now();
    try {
      (void)velmor::gcf::cross_validate<velmor::gcf::RArm64Arith>(data, rows, z, blocks, selectParams, cvParams,
                                                                  {"spatial", "random"}, true, ctx, &gridRows, 1.0);
    } catch (const velmor::Error& e) {
      std::printf("gcf cross-validation failed: status %d: %s\n", e.status(), e.what());
      return 1;
    }
    const double total = std::chrono::duration<double>(Clock::now() - start).count();
    const double sel = std::chrono::duration<double>(selected - start).count();
    const double fits = std::chrono::duration<double>(fitted - selected).count();
    std::printf("%-18s %8d %10.3f %10.3f %10.3f %12.1f\n", "gcf_predict", threads, sel, fits, total,
                velmor::bench::peak_mib());
    velmor::bench::report("gcf_predict_select", "10000x300x93", threads, sel, velmor::bench::peak_mib());
    velmor::bench::report("gcf_predict_fits", "10000x300x93", threads, fits, velmor::bench::peak_mib());
  }
  return 0;
}
