// The dsi method end to end on 20 000 lon/lat points with 3 models and 2
// predictors, k = 8, local_n = 50: neighbour windows, and distance windows of
// about 500 points (a radius of 92 km in a 10° box), at 1 and 8 threads.
// Each configuration runs in a child process so that its peak resident
// memory is its own.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_report.hpp"
#include "core/context.hpp"
#include "core/inputs.hpp"
#include "core/params.hpp"
#include "core/result.hpp"
#include "core/table_file.hpp"
#include "methods/dsi/run_dsi.hpp"

namespace {

// Builds one table of n points from the fixed seed 11, so every child process draws the same data.
// Longitude falls in [140, 150) and latitude in [-35, -25), which is the 10° box.
velmor::TableBuffer make_layer(int n) {
  std::mt19937_64 rng(11);
  std::uniform_real_distribution<double> u(0, 1);
  std::normal_distribution<double> noise(0, 1);
  std::vector<double> lon(n), lat(n), y(n), e1(n), e2(n), e3(n), p1(n), p2(n);
  for (int i = 0; i < n; ++i) {
    lon[i] = 140 + 10 * u(rng);
    lat[i] = -35 + 10 * u(rng);
    // The smooth trend is shared by y and the first two error columns. error_a follows 0.6 of it,
    // error_b 0.2, and error_c only noise, so the three models track y to different degrees.
    const double trend = std::sin(lon[i] / 1.5) + std::cos(lat[i] / 2);
    p1[i] = 50 * lon[i] + 20 * noise(rng);
    p2[i] = 10 * lat[i] + 5 * noise(rng);
    // y rises with p1 at slope 0.001. At lon 145, p1 is about 7250, so it adds about 7.25 to y.
    y[i] = trend + 0.001 * p1[i] + 0.3 * noise(rng);
    e1[i] = 0.6 * trend + 0.2 * noise(rng);
    e2[i] = 0.2 * trend + 0.2 * noise(rng);
    e3[i] = 0.3 * noise(rng);
  }
  using velmor::Column;
  // The column names must match the names in the parameter strings in main.
  return velmor::TableBuffer("data", {Column::doubles("lon", lon), Column::doubles("lat", lat), Column::doubles("y", y),
                                      Column::doubles("error_a", e1), Column::doubles("error_b", e2),
                                      Column::doubles("error_c", e3), Column::doubles("p1", p1),
                                      Column::doubles("p2", p2)});
}

}  // namespace

int main() {
  const int n = 20000;
  // The base JSON is left without its closing brace so that each kind can append its own ending.
  // The radius kind adds local_kappa_km 92 before the brace.
  const std::string base = R"({"lon": "lon", "lat": "lat", "y": "y", "models": ["error_a", "error_b", "error_c"],
                               "predictors": ["p1", "p2"], "k": 8, "local_n": 50)";
  const std::pair<const char*, std::string> kinds[] = {{"dsi_neighbour_windows", base + "}"},
                                                       {"dsi_radius_windows", base + R"(, "local_kappa_km": 92})"}};
  std::printf("%-24s %8s %8s %10s %12s\n", "kernel", "size", "threads", "time_ms", "peak_rss_mb");
  for (const auto& [kernel, params] : kinds) {
    for (int threads : {1, 8}) {
      // Flushing before fork gives the child an empty copy of the stdout buffer, so buffered
      // output is not written twice.
      std::fflush(stdout);
      int pipe_fd[2];
      // The pipe carries the child's timing back to the parent as the raw bytes of one double.
      if (pipe(pipe_fd) != 0) return 1;
      const pid_t pid = fork();
      if (pid == 0) {
        close(pipe_fd[0]);
        // The data is built inside the child, so its memory counts toward this configuration's
        // peak.
        const velmor::TableBuffer layer = make_layer(n);
        const velmor_table record = layer.table();
        const velmor::Inputs inputs(&record, 1);
        const velmor::Params p = velmor::Params::parse(params);
        const double seconds = velmor::bench::best_seconds(1, [&] {
          // The Context is made inside the timed call, so setting it up with the given thread
          // count is part of the measured time.
          velmor::Context ctx(threads, velmor::Mode::normal);
          const velmor::Result r = velmor::methods::dsi::run_dsi(p, inputs, ctx);
          (void)r;
        });
        (void)!write(pipe_fd[1], &seconds, sizeof seconds);
        // _exit ends the child without running exit handlers or flushing the stdio buffers it
        // inherited.
        _exit(0);
      }
      // Closing the parent's write end lets read see end of file if the child dies before writing.
      close(pipe_fd[1]);
      double seconds = 0;
      // got is false on a short read or on end of file, for example when the child crashed.
      const bool got = read(pipe_fd[0], &seconds, sizeof seconds) == static_cast<ssize_t>(sizeof seconds);
      close(pipe_fd[0]);
      int status = 0;
      struct rusage usage {};
      // wait4 reaps the child and fills usage with the child's own resource use, so ru_maxrss is
      // its peak.
      wait4(pid, &status, 0, &usage);
      // A failed configuration is printed and skipped. The exit status is not inspected.
      if (!got) {
        std::printf("%-24s failed\n", kernel);
        continue;
      }
      std::printf("%-24s %8d %8d %10.1f %12.1f\n", kernel, n, threads, seconds * 1e3,
                  static_cast<double>(usage.ru_maxrss) / 1024.0);
      velmor::bench::report(kernel, std::to_string(n), threads, seconds);
    }
  }
  return 0;
}
