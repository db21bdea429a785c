// The largest great-circle distance of the lisp method without a matrix
// (max_dist_fast) for regional points and for points over the whole globe,
// with the counts of its bound search. Each case runs in a child process so
// that its peak memory is its own. Usage: bench_lisp_maxdist [n [globe_n]].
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

namespace {

using velmor::methods::lisp::MaxDistStats;
using velmor::methods::lisp::Space;

void points(bool globe, int n, std::vector<double>& x, std::vector<double>& y) {
  std::mt19937_64 rng(7);
  auto u = [&] { return static_cast<double>(rng() >> 11) * 0x1.0p-53; };
  x.resize(static_cast<std::size_t>(n));
  y.resize(static_cast<std::size_t>(n));
  for (std::size_t i = 0; i < x.size(); ++i) {
    if (globe) {
      x[i] = -180 + 360 * u();
      y[i] = std::asin(-1 + 2 * u()) * 57.29577951308232;
    } else {
      x[i] = 100 + 10 * u();
      y[i] = 25 + 7 * u();
    }
  }
}

void run_case(bool globe, int n, int threads) {
  std::vector<double> x, y;
  points(globe, n, x, y);
  velmor::Context ctx(threads, velmor::Mode::normal);
  MaxDistStats st;
  double d = 0;
  const auto t0 = std::chrono::steady_clock::now();
  d = velmor::methods::lisp::max_dist_fast(ctx, x, y, Space::kGreatCircle, &st);
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const std::string kernel = std::string("lisp_max_dist_fast_") + (globe ? "globe" : "regional");
  std::printf("%-30s n=%d threads=%d seconds=%.3f peak_mib=%.1f max_km=%.6f leaves=%lld live=%lld candidates=%lld\n",
              kernel.c_str(), n, threads, s, velmor::bench::peak_mib(), d,
              static_cast<long long>(st.leaves), static_cast<long long>(st.live_leaves),
              static_cast<long long>(st.candidates));
  velmor::bench::report(kernel, std::to_string(n), threads, s, velmor::bench::peak_mib());
}

}  // namespace

int main(int argc, char** argv) {
  const int n = argc > 1 ? std::atoi(argv[1]) : 100000;
  const int globe_n = argc > 2 ? std::atoi(argv[2]) : n;
  for (bool globe : {false, true}) {
    for (int threads : {1, 8}) {
      if (!velmor::bench::in_child([&] { run_case(globe, globe ? globe_n : n, threads); })) return 1;
    }
  }
  return 0;
}
