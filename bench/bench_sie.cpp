// The sie method: a table of bins by cells beyond the dense limit (2 million
// rows, 1000 bins, a 1000 x 1000 grid, two models), at 1 and 8 threads. Each
// case runs in a child process of its own so that its peak memory is its own.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_report.hpp"
#include "core/context.hpp"
#include "methods/sie/engine.hpp"

namespace {

using namespace velmor::methods;

// Peak resident memory of this process in MiB.
double peak_mib() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_maxrss) / 1024.0;
}

// Runs body in a child process; the child prints its own lines.
void in_child(const std::function<void()>& body) {
  std::fflush(stdout);
  const pid_t pid = fork();
  if (pid == 0) {
    body();
    std::fflush(stdout);
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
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

}  // namespace

int main() {
  std::printf("%-24s %10s %8s %10s %10s\n", "kernel", "rows", "threads", "seconds", "peak_MiB");
  for (int threads : {1, 8}) in_child([threads] { sparse_case(threads); });
  return 0;
}
