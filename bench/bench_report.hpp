// What every benchmark prints for bench/run-all.sh: one line per measured
// kernel, `BENCH kernel=<id> size=<text> threads=<n> seconds=<s>`, beside
// whatever table it prints for a reader. Values hold no spaces; seconds is
// the best (smallest) wall time of the repeats, the statistic the R peer
// scripts report too, because on a shared machine it is the steadiest.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace velmor::bench {

// Smallest wall-clock seconds of `runs` calls of body().
template <typename F>
double best_seconds(int runs, F&& body) {
  double best = 0;
  for (int r = 0; r < runs; ++r) {
    const auto start = std::chrono::steady_clock::now();
    body();
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    best = r == 0 ? s : std::min(best, s);
  }
  return best;
}

inline void report(const std::string& kernel, const std::string& size, int threads, double seconds) {
  std::printf("BENCH kernel=%s size=%s threads=%d seconds=%.6f\n", kernel.c_str(), size.c_str(), threads, seconds);
  std::fflush(stdout);
}

// The process's peak resident memory so far, in MiB (getrusage). It only
// grows: measure the largest size last, or one size per process.
inline double peak_mib() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_maxrss) / 1024.0;
}

// The BENCH line with the peak memory beside the time (`peak_mib=<m>`).
inline void report(const std::string& kernel, const std::string& size, int threads, double seconds,
                   double peak_mib_so_far) {
  std::printf("BENCH kernel=%s size=%s threads=%d seconds=%.6f peak_mib=%.1f\n", kernel.c_str(), size.c_str(),
              threads, seconds, peak_mib_so_far);
  std::fflush(stdout);
}

// Runs body() in a child process, so that the peak memory it reports is its
// own; false when the child did not end normally.
template <typename F>
bool in_child(F&& body) {
  std::fflush(stdout);
  const pid_t pid = fork();
  if (pid == 0) {
    body();
    std::fflush(stdout);
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace velmor::bench
