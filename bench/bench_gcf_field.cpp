// compute_field with the field step's defaults (unit spacing u = 1: nine
// buffers 2..10 that also serve as variogram buffers, fine band 2, broad band
// 10, dNorm 10, 21 levels) on a jittered regular grid with 3 covariates.
// 10k and 100k locations at 1 and 8 threads in "r-arm64", and each policy
// once at 10k. Every run is a child process, so its peak memory is its own.
//
//   bench_gcf_field [locations ...]     (default: 10000 100000)
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_report.hpp"
#include "core/context.hpp"
#include "methods/gcf/field/engine.hpp"

namespace {

struct Grid {
  std::vector<double> x, y;
  std::vector<std::vector<double>> columns;
  std::vector<std::string> names{"elev", "slope", "ndvi"};
};

Grid make_grid(int n) {
  std::mt19937_64 rng(11);
  std::uniform_real_distribution<double> jitter(-0.2, 0.2);
  std::normal_distribution<double> noise(0, 1);
  const int side = static_cast<int>(std::ceil(std::sqrt(static_cast<double>(n))));
  Grid g;
  g.columns.resize(3);
  for (int i = 0; i < n; ++i) {
    const double x = i % side + jitter(rng), y = i / side + jitter(rng);
    g.x.push_back(x);
    g.y.push_back(y);
    g.columns[0].push_back(100 * std::sin(x / 17) + 50 * std::cos(y / 23) + noise(rng));
    g.columns[1].push_back(std::round(std::fabs(noise(rng)) * 4));
    g.columns[2].push_back(std::tanh(x / 50 - y / 70) + 0.1 * noise(rng));
  }
  return g;
}

velmor::gcf::FieldParams defaults() {
  velmor::gcf::FieldParams p;
  for (int i = 2; i <= 10; ++i) p.buffers.push_back(i);
  for (int i = 0; i < 20; ++i) p.probs.push_back(0.05 * i);
  p.probs.push_back(1.0);
  p.fine_band = {2};
  p.broad_band = {10};
  p.d_norm = 10;
  return p;
}

template <class P>
void measure(const char* policy, int n, int threads) {
  const Grid g = make_grid(n);
  velmor::Context ctx(threads, velmor::Mode::normal);
  const auto t0 = std::chrono::steady_clock::now();
  const velmor::gcf::FieldResult r =
      velmor::gcf::compute_field<P>(g.x, g.y, g.columns, g.names, defaults(), false, true, ctx);
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const double peak = velmor::bench::peak_mib();
  std::printf("%-10s %8d %8d %10.2f %10.1f %6zu\n", policy, n, threads, s, peak, r.names.size());
  velmor::bench::report(std::string("gcf_field_") + policy, std::to_string(n) + "x3", threads, s, peak);
}

using velmor::bench::in_child;

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> sizes;
  for (int a = 1; a < argc; ++a) sizes.push_back(std::atoi(argv[a]));
  if (sizes.empty()) sizes = {10000, 100000};
  std::printf("%-10s %8s %8s %10s %10s %6s\n", "policy", "size", "threads", "seconds", "peak_mb", "vars");
  for (int n : sizes)
    for (int threads : {1, 8}) in_child([&] { measure<velmor::gcf::RArm64Arith>("r-arm64", n, threads); });
  const int small = sizes.front();
  in_child([&] { measure<velmor::gcf::SwiftArith>("swift", small, 8); });
  in_child([&] { measure<velmor::gcf::RLinuxArith>("r-ldouble", small, 8); });
  return 0;
}
