// The gcf predict step end to end through run_method: a 10 000-cell grid,
// 300 samples on distinct cells, 3 covariates with 30 candidates each, the
// default selection and cross-validation settings (B 80, 200 selection trees,
// 5 folds, both partitions, 500 trees), at 1 and 8 threads, each in a process
// of its own so that its peak memory is its own. The selection ends with the
// first "Selecting variables" record at 0.85 and the fits with
// "Cross-validation", so the two stages are timed from the progress records;
// the total covers the whole step with its tables and documents. Give
// --threads N to measure one thread count.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_report.hpp"
#include "core/result.hpp"
#include "core/run_method.hpp"
#include "core/table_file.hpp"

namespace {

using velmor::Column;
using Clock = std::chrono::steady_clock;
constexpr int kSide = 100;  // 10 000 cells
constexpr int kSamples = 300;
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
  std::vector<std::vector<double>> cov(3);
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

// Samples on distinct cells, so that every record is one sampled cell.
velmor::TableBuffer make_samples() {
  std::mt19937_64 rng(5);
  std::vector<int> cells(kSide * kSide);
  std::iota(cells.begin(), cells.end(), 0);
  std::shuffle(cells.begin(), cells.end(), rng);
  std::normal_distribution<double> noise(0, 1.0);
  std::vector<double> x, y, z;
  for (int s = 0; s < kSamples; ++s) {
    const int i = cells[s] % kSide, j = cells[s] / kSide;
    x.push_back(i * 10.0);
    y.push_back(j * 10.0);
    z.push_back(covariate(0, i, j) * 0.3 + std::sin(covariate(1, i, j) / 7) * 5 + noise(rng));
  }
  return velmor::TableBuffer("samples", {Column::doubles(".x", x), Column::doubles(".y", y), Column::doubles("z", z)});
}

struct Marks {
  Clock::time_point selected{};
  Clock::time_point fitted{};
};

int on_progress(void* user, double fraction, const char* text) {
  Marks& m = *static_cast<Marks*>(user);
  // Heartbeats re-send the last record: keep the first arrival of each mark.
  if (text && std::strcmp(text, "Selecting variables") == 0 && fraction >= 0.85 - 1e-12 &&
      m.selected == Clock::time_point{})
    m.selected = Clock::now();
  if (text && std::strcmp(text, "Cross-validation") == 0 && m.fitted == Clock::time_point{}) m.fitted = Clock::now();
  return 0;
}

std::string quoted_list(const std::vector<std::string>& names) {
  std::string s = "[";
  for (std::size_t i = 0; i < names.size(); ++i) s += (i ? ",\"" : "\"") + names[i] + "\"";
  return s + "]";
}

bool run_case(int threads) {
  std::vector<std::string> candidates;
  const velmor::TableBuffer grid = make_grid(candidates);
  const velmor::TableBuffer samples = make_samples();
  const velmor_table tables[] = {grid.table(), samples.table()};
  const std::string params = R"({"step":"predict","grid":"grid","samples":"samples","y":"z","blockSize":100,)"
                             R"("covariates":["elev","rain","soil"],"candidates":)" +
                             quoted_list(candidates) + "}";
  const velmor_options options{threads, 0};
  Marks marks;
  const Clock::time_point start = Clock::now();
  velmor_result* r = velmor::run_method("gcf", params.c_str(), tables, 2, &options, on_progress, &marks);
  const double total = std::chrono::duration<double>(Clock::now() - start).count();
  const int status = r->status;
  if (status != 0) std::printf("gcf predict failed: status %d: %s\n", status, r->message_en);
  velmor_result_free(r);
  if (status != 0) return false;
  const double sel = std::chrono::duration<double>(marks.selected - start).count();
  const double fits = std::chrono::duration<double>(marks.fitted - marks.selected).count();
  const double peak = velmor::bench::peak_mib();
  std::printf("%-18s %8d %10.3f %10.3f %10.3f %12.1f\n", "gcf_predict", threads, sel, fits, total, peak);
  velmor::bench::report("gcf_predict_select", "10000x300x93", threads, sel, peak);
  velmor::bench::report("gcf_predict_fits", "10000x300x93", threads, fits, peak);
  velmor::bench::report("gcf_predict_step", "10000x300x93", threads, total, peak);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> thread_counts = {1, 8};
  if (argc == 3 && std::strcmp(argv[1], "--threads") == 0) thread_counts = {std::atoi(argv[2])};
  std::printf("%-18s %8s %10s %10s %10s %12s\n", "kernel", "threads", "select_s", "fits_s", "total_s", "peak_MiB");
  for (int threads : thread_counts) {
    if (!velmor::bench::in_child([&] {
          if (!run_case(threads)) _exit(1);
        }))
      return 1;
  }
  return 0;
}
