#include "core/context.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/error.hpp"
#include "core/thread_pool.hpp"

namespace {

using velmor::Context;
using velmor::Mode;

// What the progress callback received, in order.
struct Record {
  double fraction;
  std::optional<std::string> text;  // nullopt: the callback got a null text
};

struct Recorder {
  std::vector<Record> records;
  bool cancel = false;
  velmor::ProgressFn fn() {
    return [this](double f, const char* t) {
      records.push_back({f, t ? std::optional<std::string>(t) : std::nullopt});
      return cancel;
    };
  }
};

// The heartbeat's time comes from this clock, so that the 100 ms rule is
// checked exactly, however slowly the machine runs. Tests that count records
// use it too: on a frozen clock no heartbeat slips in between reports.
std::atomic<std::int64_t> g_now_ns{5'000'000'000};
std::int64_t fake_clock() { return g_now_ns.load(); }
constexpr std::int64_t kMs = 1'000'000;

TEST(ContextThreads, RequestIsCappedAtTheLargerOfEightAndTheHardware) {
  struct Case { int requested; unsigned hardware; int expected; };
  const Case cases[] = {
      {0, 4, 4}, {-3, 4, 4}, {16, 4, 8}, {16, 12, 12}, {3, 4, 3},
      {8, 2, 8}, {0, 0, 1}, {5, 0, 5}, {64, 64, 64},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(velmor::resolve_thread_count(c.requested, c.hardware), c.expected)
        << c.requested << " on " << c.hardware;
  }
}

TEST(ContextThreads, ConstructorAppliesTheRuleAndKeepsTheMode) {
  Context ctx(3, Mode::serial);
  EXPECT_EQ(ctx.threads(), 3);
  EXPECT_EQ(ctx.mode(), Mode::serial);
  Context automatic(0, Mode::normal);
  EXPECT_GE(automatic.threads(), 1);
}

TEST(ContextProgress, FractionIsClampedAndEmptyTextIsNull) {
  Recorder rec;
  Context ctx(1, Mode::normal, rec.fn(), fake_clock);
  ctx.progress(-0.5, "neg");
  ctx.progress(std::numeric_limits<double>::quiet_NaN(), "nan");
  ctx.progress(7, "big");
  ctx.progress(0.25, "");
  ctx.progress(1.0);
  ASSERT_EQ(rec.records.size(), 5u);
  EXPECT_EQ(rec.records[0].fraction, 0.0);
  EXPECT_EQ(rec.records[1].fraction, 0.0);
  EXPECT_EQ(rec.records[2].fraction, 1.0);
  EXPECT_EQ(rec.records[3].fraction, 0.25);
  EXPECT_EQ(rec.records[0].text, "neg");
  EXPECT_FALSE(rec.records[3].text.has_value());
  EXPECT_FALSE(rec.records[4].text.has_value());
}

// A C text may be null; it counts as no text instead of being read.
TEST(ContextProgress, NullCTextIsNoText) {
  Recorder rec;
  Context ctx(1, Mode::normal, rec.fn(), fake_clock);
  const char* none = nullptr;
  ctx.progress(0.5, none);
  const char* some = "half";
  ctx.progress(0.75, some);
  ASSERT_EQ(rec.records.size(), 2u);
  EXPECT_EQ(rec.records[0].fraction, 0.5);
  EXPECT_FALSE(rec.records[0].text.has_value());
  EXPECT_EQ(rec.records[1].text, "half");
}

TEST(ContextProgress, WithoutACallbackNothingIsStoredAndNothingCancels) {
  Context ctx(1, Mode::normal);
  EXPECT_NO_THROW(ctx.progress(0.5, "x"));
  EXPECT_FALSE(ctx.poll_cancel());
  EXPECT_NO_THROW(ctx.check_cancel());
}

TEST(ContextHeartbeat, FirstCheckSendsAtOnceThenOnlyAfter100ms) {
  g_now_ns = 5'000 * kMs;  // well past the clock's start
  Recorder rec;
  Context ctx(1, Mode::normal, rec.fn(), fake_clock);
  // The time of the last record starts at 0: the first check sends (0, null).
  ctx.check_cancel();
  ASSERT_EQ(rec.records.size(), 1u);
  EXPECT_EQ(rec.records[0].fraction, 0.0);
  EXPECT_FALSE(rec.records[0].text.has_value());

  g_now_ns += 1 * kMs;
  ctx.progress(0.4, "step");
  g_now_ns += 10 * kMs;
  ctx.progress(0.5, "next");  // reports 10 ms apart both go through
  ASSERT_EQ(rec.records.size(), 3u);
  g_now_ns += 10 * kMs;
  ctx.check_cancel();  // 10 ms after a report: nothing is sent
  EXPECT_FALSE(ctx.poll_cancel());
  g_now_ns += 90 * kMs - 1;  // 1 ns short of 100 ms
  ctx.check_cancel();
  ASSERT_EQ(rec.records.size(), 3u);

  g_now_ns += 1;  // exactly 100 ms: the last record is sent again
  ctx.check_cancel();
  ASSERT_EQ(rec.records.size(), 4u);
  EXPECT_EQ(rec.records[3].fraction, 0.5);
  EXPECT_EQ(rec.records[3].text, "next");
  // A re-sent record counts as a record: the next one waits another 100 ms.
  g_now_ns += 50 * kMs;
  EXPECT_FALSE(ctx.poll_cancel());
  g_now_ns += 100 * kMs;
  EXPECT_FALSE(ctx.poll_cancel());
  ASSERT_EQ(rec.records.size(), 5u);
  EXPECT_EQ(rec.records[4].text, "next");
}

// The same rule on the real monotonic clock, checked only in the direction a
// slow machine cannot break: late checks always send.
TEST(ContextHeartbeat, RealClockSendsAtOnceAndAfterAPause) {
  Recorder rec;
  Context ctx(1, Mode::normal, rec.fn());
  ctx.check_cancel();
  ASSERT_EQ(rec.records.size(), 1u);
  ctx.progress(0.25, "x");
  // (A stall of 100 ms inside progress() may already have re-sent it once.)
  const std::size_t before = rec.records.size();
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  ctx.check_cancel();
  ASSERT_EQ(rec.records.size(), before + 1);
  EXPECT_EQ(rec.records.back().fraction, 0.25);
  EXPECT_EQ(rec.records.back().text, "x");
}

// A held progress lock makes the heartbeat give up instead of waiting.
TEST(ContextHeartbeat, BusyProgressLockIsNotWaitedFor) {
  g_now_ns = 5'000 * kMs;
  std::atomic<bool> in_callback{false};
  std::atomic<bool> release{false};
  std::atomic<int> calls{0};
  Context ctx(2, Mode::normal, [&](double, const char* text) {
    ++calls;
    if (text && std::string(text) == "hold") {
      in_callback = true;
      while (!release) std::this_thread::yield();
    }
    return false;
  }, fake_clock);
  std::thread reporter([&] { ctx.progress(0.5, "hold"); });
  while (!in_callback) std::this_thread::yield();
  g_now_ns += 500 * kMs;  // the heartbeat is due, but the lock is held
  EXPECT_FALSE(ctx.poll_cancel());
  EXPECT_EQ(calls.load(), 1);
  g_now_ns -= 499 * kMs;  // the reporter's own check after its report stays quiet
  release = true;
  reporter.join();
  EXPECT_EQ(calls.load(), 1);
  g_now_ns += 500 * kMs;
  EXPECT_FALSE(ctx.poll_cancel());  // the lock is free now: the record is sent again
  EXPECT_EQ(calls.load(), 2);
}

TEST(ContextCancel, CallbackAskingToCancelMakesEveryLaterCheckThrow) {
  Recorder rec;
  Context ctx(1, Mode::normal, rec.fn(), fake_clock);
  ctx.progress(0.1, "a");
  rec.cancel = true;
  try {
    ctx.progress(0.2, "b");
    FAIL() << "expected Cancelled";
  } catch (const velmor::Cancelled& e) {
    EXPECT_EQ(e.status(), 5);
  }
  rec.cancel = false;  // the flag is never cleared
  EXPECT_TRUE(ctx.poll_cancel());
  EXPECT_THROW(ctx.check_cancel(), velmor::Cancelled);
  // The lock was released by the throwing call: this report gets through.
  EXPECT_THROW(ctx.progress(0.3, "c"), velmor::Cancelled);
  EXPECT_EQ(rec.records.size(), 3u);
}

TEST(ContextMessages, TakeLogsReturnsThemInOrderAndEmptiesTheList) {
  Context ctx(1, Mode::normal);
  ctx.log("one", "一");
  ctx.log("two", "二");
  ctx.warn("three", "三");
  auto logs = ctx.take_logs();
  ASSERT_EQ(logs.size(), 3u);
  EXPECT_EQ(logs[0].kind, 0);
  EXPECT_EQ(logs[1].kind, 0);
  EXPECT_EQ(logs[2].kind, 1);
  EXPECT_EQ(logs[0].en, "one");
  EXPECT_EQ(logs[1].zh, "二");
  EXPECT_EQ(logs[2].en, "three");
  EXPECT_TRUE(ctx.take_logs().empty());
}

// Many threads report, check and log at once: the callback must never be
// entered twice at the same time, and no message may be lost.
TEST(ContextConcurrency, CallbackIsSerialisedAndMessagesAreKept) {
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};
  std::atomic<int> calls{0};
  Context ctx(4, Mode::normal, [&](double, const char*) {
    if (inside.fetch_add(1) != 0) overlapped = true;
    calls.fetch_add(1);
    inside.fetch_sub(1);
    return false;
  });
  constexpr int kThreads = 4;
  constexpr int kPerThread = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&ctx, t] {
      for (int i = 0; i < kPerThread; ++i) {
        ctx.progress(i / double(kPerThread), "t" + std::to_string(t));
        ctx.check_cancel();
        if (i % 10 == 0) ctx.warn("w", "w");
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_FALSE(overlapped.load());
  EXPECT_GE(calls.load(), kThreads * kPerThread);
  EXPECT_EQ(ctx.take_logs().size(), static_cast<std::size_t>(kThreads * kPerThread / 10));
}

TEST(ContextPool, CreatedOnceEvenWhenAskedFromSeveralThreads) {
  Context ctx(3, Mode::normal);
  std::vector<velmor::ThreadPool*> seen(4, nullptr);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) threads.emplace_back([&, t] { seen[t] = &ctx.pool(); });
  for (auto& th : threads) th.join();
  for (auto* p : seen) EXPECT_EQ(p, seen[0]);
  EXPECT_EQ(seen[0]->size(), 3);
}

}  // namespace
