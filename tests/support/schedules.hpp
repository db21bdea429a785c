// Serial equals pooled, byte for byte: a method's result must not depend on
// the thread count or the run mode. These run a test's code at each schedule,
// with the schedule in the failure trace.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <type_traits>
#include <vector>

#include "core/context.hpp"
#include "core/result.hpp"
#include "support/result_bits.hpp"

namespace velmor::testing {

struct Schedule {
  int threads;
  Mode mode;
};

inline std::string schedule_name(const Schedule& s) {
  return std::to_string(s.threads) + (s.mode == Mode::serial ? " serial" : " normal");
}

// 1, 2 and 8 threads, in the normal run mode and in run mode 1.
inline const std::vector<Schedule>& every_schedule() {
  static const std::vector<Schedule> all = {{1, Mode::normal}, {2, Mode::normal}, {8, Mode::normal},
                                            {1, Mode::serial}, {2, Mode::serial}, {8, Mode::serial}};
  return all;
}

// Calls fn(threads, mode) at each schedule.
template <class Fn>
void for_each_schedule(Fn&& fn, const std::vector<Schedule>& schedules = every_schedule()) {
  for (const Schedule& s : schedules) {
    SCOPED_TRACE(schedule_name(s));
    fn(s.threads, s.mode);
  }
}

// run(threads, mode) gives a Result, or a run holding one as `result`; at
// each schedule it must equal want bit for bit.
template <class Fn>
void expect_same_at_every_schedule(const Result& want, Fn&& run,
                                   const std::vector<Schedule>& schedules = every_schedule()) {
  for_each_schedule([&](int threads, Mode mode) {
    const auto got = run(threads, mode);
    if constexpr (std::is_same_v<std::decay_t<decltype(got)>, Result>) {
      EXPECT_TRUE(same_bits(got, want));
    } else {
      EXPECT_TRUE(same_bits(got.result, want));
    }
  }, schedules);
}

}  // namespace velmor::testing
