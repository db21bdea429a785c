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
  Context ctx(1, Mode::normal, rec.fn());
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

TEST(ContextProgress, WithoutACallbackNothingIsStoredAndNothingCancels) {
  Context ctx(1, Mode::normal);
  EXPECT_NO_THROW(ctx.progress(0.5, "x"));
  EXPECT_FALSE(ctx.poll_cancel());
  EXPECT_NO_THROW(ctx.check_cancel());
}

TEST(ContextHeartbeat, FirstCheckSendsAtOnceThenOnlyAfter100ms) {
  Recorder rec;
  Context ctx(1, Mode::normal, rec.fn());
  // The time of the last record starts at 0: the first check sends (0, null).
  ctx.check_cancel();
  ASSERT_EQ(rec.records.size(), 1u);
  EXPECT_EQ(rec.records[0].fraction, 0.0);
  EXPECT_FALSE(rec.records[0].text.has_value());

  ctx.progress(0.4, "step");
  ctx.progress(0.5, "next");  // reports are never held back
  ctx.check_cancel();         // right after a report: nothing is sent
  EXPECT_FALSE(ctx.poll_cancel());
  ASSERT_EQ(rec.records.size(), 3u);

  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  ctx.check_cancel();
  ASSERT_EQ(rec.records.size(), 4u);
  EXPECT_EQ(rec.records[3].fraction, 0.5);
  EXPECT_EQ(rec.records[3].text, "next");
}

TEST(ContextCancel, CallbackAskingToCancelMakesEveryLaterCheckThrow) {
  Recorder rec;
  Context ctx(1, Mode::normal, rec.fn());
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
