// Fixed clocks for the run context's heartbeat (core/context.hpp), so that
// what a test sees does not depend on how fast the machine runs.
#pragma once

#include <atomic>
#include <cstdint>

namespace velmor::testing {

// Never moves: the heartbeat never re-sends a record, so the progress function
// sees only the method's own reports.
inline std::int64_t frozen_clock() { return 0; }

// A second ahead at every reading, past the 100 ms heartbeat every time: every
// cancellation check re-sends the last record and so asks the host.
inline std::int64_t racing_clock() {
  static std::atomic<std::int64_t> now{0};
  return now += 1'000'000'000;
}

}  // namespace velmor::testing
