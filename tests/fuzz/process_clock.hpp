// The clocks and the resident memory that the fuzz driver and the targets with
// watchdogs of their own read, so both judge a run by the same figures.
#pragma once

#include <time.h>
#include <unistd.h>

#include <chrono>
#include <fstream>

namespace velmor_fuzz {

// Milliseconds on the monotonic clock.
inline long long now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Milliseconds of CPU time used by the process, all its threads together. A
// run's time bounds are judged by it: a machine kept busy by other work
// stretches a run's wall time, not the work the run does.
inline long long cpu_ms() {
  timespec t{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<long long>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// The process's resident memory in MiB.
inline long long resident_mb() {
  std::ifstream statm("/proc/self/statm");
  long long total = 0, resident = 0;
  statm >> total >> resident;
  return resident * ::sysconf(_SC_PAGESIZE) / (1024 * 1024);
}

}  // namespace velmor_fuzz
