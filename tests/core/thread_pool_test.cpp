/*
 * Checks how the thread pool splits a range into chunks, runs them and reports failures and
 * cancellation. parallel_for and parallel_reduce cut [0, n) into chunks of `grain` with
 * chunk_count and chunk_range and hand them to the Context's pool. ThreadPool::run can also be
 * called directly. A Context takes a thread count, a mode and an optional progress callback, and
 * progress() throws Cancelled once that callback returns true. The tests require that each index
 * is visited exactly once, that one thread or one task runs in order in the calling thread, and
 * that a nested loop runs serially. They also require that the lowest-numbered failure reaches the
 * caller and that partials are folded in chunk order, so results do not depend on the thread
 * count.
 */
#include "core/thread_pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/context.hpp"
#include "core/error.hpp"

namespace {

using velmor::Context;
using velmor::Mode;

// chunk_count rounds n / grain up: 10 with grain 3 gives chunks of 3, 3, 3 and 1, so 4, and 100
// with grain 16 gives 7. A non-positive n gives no chunks, and a non-positive grain acts as grain
// 1, so 5 elements give 5 chunks.
TEST(Chunks, CountAndRange) {
  struct Case { std::int64_t n, grain, count; };
  const Case cases[] = {
      {10, 3, 4}, {9, 3, 3}, {1, 3, 1}, {0, 3, 0}, {-4, 3, 0}, {5, 0, 5}, {5, -5, 5}, {100, 16, 7},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(velmor::chunk_count(c.n, c.grain), c.count) << c.n << "/" << c.grain;
  }
  // Chunk 3 of 10 with grain 3 would start at 9 and end at 12, so its end is clipped to n, giving
  // [9, 10).
  auto r = velmor::chunk_range(10, 3, 3);
  EXPECT_EQ(r.begin, 9);
  EXPECT_EQ(r.end, 10);
  // Grain 0 acts as grain 1 here too, so chunk 4 is the single index [4, 5).
  r = velmor::chunk_range(10, 0, 4);
  EXPECT_EQ(r.begin, 4);
  EXPECT_EQ(r.end, 5);
  // A huge grain must not overflow the end of the only chunk.
  r = velmor::chunk_range(7, INT64_MAX, 0);
  EXPECT_EQ(r.begin, 0);
  EXPECT_EQ(r.end, 7);
}

// Grain 7 leaves a short last chunk: 142 full chunks and one of 6 indices. Grain 1000 is a single
// chunk that covers everything.
TEST(ParallelFor, EveryIndexIsVisitedOnceWhateverTheThreadCount) {
  for (int threads : {1, 2, 8}) {
    Context ctx(threads, Mode::normal);
    for (std::int64_t grain : {1, 7, 1000}) {
      std::vector<std::atomic<int>> hits(1000);
      velmor::parallel_for(ctx, 1000, grain, [&](std::int64_t b, std::int64_t e) {
        for (auto i = b; i < e; ++i) hits[static_cast<std::size_t>(i)].fetch_add(1);
      });
      for (const auto& h : hits) ASSERT_EQ(h.load(), 1) << threads << " threads, grain " << grain;
    }
  }
}

// A body of one index sees each index once, ascending within its chunk, and
// every chunk still checks for cancellation first.
TEST(ParallelFor, OneIndexBodyVisitsEachIndexInChunkOrder) {
  for (int threads : {1, 8}) {
    Context ctx(threads, Mode::normal);
    std::vector<std::atomic<int>> hits(1000);
    // One slot per chunk holds the last index seen in it. Index i belongs to chunk i / 7, which
    // matches grain 7, and since a chunk runs in one thread each slot is touched by only one
    // thread.
    std::vector<std::int64_t> last(static_cast<std::size_t>(velmor::chunk_count(1000, 7)), -1);
    std::atomic<int> out_of_order{0};
    velmor::parallel_for(ctx, 1000, 7, [&](std::int64_t i) {
      hits[static_cast<std::size_t>(i)].fetch_add(1);
      auto& prev = last[static_cast<std::size_t>(i / 7)];
      // Any index that does not directly follow the previous one in its chunk counts as out of
      // order.
      if (prev != -1 && prev != i - 1) out_of_order.fetch_add(1);
      prev = i;
    });
    for (const auto& h : hits) ASSERT_EQ(h.load(), 1) << threads << " threads";
    EXPECT_EQ(out_of_order.load(), 0);
    // With one thread the chunks [0,2), [2,4) and [4,5) run one after another, so the indices
    // arrive as 0 to 4 overall.
    if (threads == 1) {
      std::vector<std::int64_t> order;
      velmor::parallel_for(ctx, 5, 2, [&](std::int64_t i) { order.push_back(i); });
      EXPECT_EQ(order, (std::vector<std::int64_t>{0, 1, 2, 3, 4}));
    }
  }
  // This callback always asks to cancel, so every progress call throws. parallel_for must
  // therefore throw before the first body runs, which leaves calls at 0.
  Context cancelled(4, Mode::normal, [](double, const char*) { return true; });
  EXPECT_THROW(cancelled.progress(0.0, "x"), velmor::Cancelled);
  int calls = 0;
  EXPECT_THROW(velmor::parallel_for(cancelled, 10, 1, [&](std::int64_t) { ++calls; }), velmor::Cancelled);
  EXPECT_EQ(calls, 0);
}

// An empty range runs no body, yet afterwards the Context's pool reports the full four threads.
TEST(ParallelFor, EmptyRangeCallsNothingButCreatesThePool) {
  Context ctx(4, Mode::normal);
  int calls = 0;
  velmor::parallel_for(ctx, 0, 16, [&](std::int64_t, std::int64_t) { ++calls; });
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(ctx.pool().size(), 4);
}

// In both cases run must stay in the calling thread and pass the task numbers in ascending order.
// A pool asked for 0 threads still reports a size of 1.
TEST(ThreadPool, OneThreadOrOneTaskRunsInTheCallingThreadInOrder) {
  const auto caller = std::this_thread::get_id();
  for (auto [threads, tasks] : {std::pair{1, 5}, std::pair{8, 1}}) {
    velmor::ThreadPool pool(threads);
    std::vector<long long> order;
    pool.run(tasks, [&](long long i) {
      EXPECT_EQ(std::this_thread::get_id(), caller);
      order.push_back(i);
    });
    ASSERT_EQ(order.size(), static_cast<std::size_t>(tasks));
    for (int i = 0; i < tasks; ++i) EXPECT_EQ(order[i], i);
  }
  velmor::ThreadPool zero(0);
  EXPECT_EQ(zero.size(), 1);
}

TEST(ThreadPool, CallerWorksToo) {
  velmor::ThreadPool pool(4);
  const auto caller = std::this_thread::get_id();
  std::atomic<bool> caller_ran{false};
  // A worker's task waits until the caller has run one: the three workers can
  // hold only three of the 64 tasks, so the caller must claim one of the rest,
  // however the threads are scheduled (a pool whose caller never works hangs
  // here until the test's timeout).
  pool.run(64, [&](long long) {
    // The caller's task only sets the flag and returns at once, which releases the workers
    // spinning below.
    if (std::this_thread::get_id() == caller) {
      caller_ran = true;
      return;
    }
    while (!caller_ran) std::this_thread::yield();
  });
  EXPECT_TRUE(caller_ran.load());
}

// An inner parallel_for started inside an outer chunk must run serially in that chunk's thread,
// visiting chunks 0, 3, 6 and 9 in order. Since `order` is local to the outer body, no lock is
// needed.
TEST(ParallelFor, NestedLoopRunsSeriallyInTheChunksThread) {
  Context ctx(8, Mode::normal);
  std::atomic<int> bad{0};
  velmor::parallel_for(ctx, 16, 1, [&](std::int64_t, std::int64_t) {
    const auto outer_thread = std::this_thread::get_id();
    std::vector<std::int64_t> order;
    velmor::parallel_for(ctx, 10, 3, [&](std::int64_t b, std::int64_t) {
      if (std::this_thread::get_id() != outer_thread) bad.fetch_add(1);
      order.push_back(b);
    });
    if (order != std::vector<std::int64_t>{0, 3, 6, 9}) bad.fetch_add(1);
  });
  EXPECT_EQ(bad.load(), 0);
}

// Tasks 3 and 7 fail; task 3 is slow so that task 7 usually fails first. The
// caller must still always get task 3's exception, after 0..2 have run.
TEST(ThreadPool, LowestNumberedFailureWins) {
  Context ctx(8, Mode::normal);
  for (int round = 0; round < 50; ++round) {
    std::vector<std::atomic<int>> ran(10);
    try {
      velmor::parallel_for(ctx, 10, 1, [&](std::int64_t b, std::int64_t) {
        if (b == 3) {
          // Task 3's delay cycles through 0, 100, 200, 300 and 400 µs as the rounds go by.
          std::this_thread::sleep_for(std::chrono::microseconds(round % 5 * 100));
          throw std::runtime_error("task 3");
        }
        if (b == 7) throw std::runtime_error("task 7");
        // Tasks 0 to 2 sleep briefly, so they may still be running when the failures happen, yet
        // they must finish.
        if (b < 3) std::this_thread::sleep_for(std::chrono::microseconds(50));
        ran[static_cast<std::size_t>(b)] = 1;
      });
      FAIL() << "expected an exception";
    } catch (const std::runtime_error& e) {
      ASSERT_STREQ(e.what(), "task 3") << "round " << round;
    }
    // Every task numbered below the failure that is reported must have completed.
    for (int i = 0; i < 3; ++i) ASSERT_EQ(ran[i].load(), 1) << "task " << i;
  }
  // The pool is usable after failures.
  std::atomic<int> n{0};
  // Ten chunks of ten indices add up to 100 only if no chunk is lost or repeated.
  velmor::parallel_for(ctx, 100, 10, [&](std::int64_t b, std::int64_t e) { n += int(e - b); });
  EXPECT_EQ(n.load(), 100);
}

// With one thread the chunks run in order, so the throw from chunk 3 propagates at once and chunks
// 4 to 9 never start.
TEST(ThreadPool, SerialPathStopsAtTheFirstFailure) {
  Context ctx(1, Mode::normal);
  std::vector<std::int64_t> ran;
  EXPECT_THROW(velmor::parallel_for(ctx, 10, 1,
                                    [&](std::int64_t b, std::int64_t) {
                                      if (b == 3) throw std::logic_error("x");
                                      ran.push_back(b);
                                    }),
               std::logic_error);
  EXPECT_EQ(ran, (std::vector<std::int64_t>{0, 1, 2}));
}

TEST(ParallelFor, CancelledRunStopsBeforeTheNextChunksWork) {
  bool cancel = false;
  // Both contexts read the same flag, so setting it inside a body makes the next progress call
  // throw.
  Context ctx(4, Mode::normal, [&](double, const char*) { return cancel; });
  std::atomic<int> bodies{0};
  // Serially the reporting chunk throws and nothing after it runs.
  Context serial(1, Mode::normal, [&](double, const char*) { return cancel; });
  std::vector<std::int64_t> ran;
  EXPECT_THROW(velmor::parallel_for(serial, 10, 1,
                                    [&](std::int64_t b, std::int64_t) {
                                      ran.push_back(b);
                                      if (b == 2) {
                                        cancel = true;
                                        // progress throws Cancelled from inside chunk 2's body,
                                        // after 2 has been recorded, so no later chunk runs.
                                        serial.progress(0.5, "stop");
                                      }
                                    }),
               velmor::Cancelled);
  EXPECT_EQ(ran, (std::vector<std::int64_t>{0, 1, 2}));

  // Once cancelled, every chunk throws before its body.
  EXPECT_THROW(ctx.progress(0.1, "x"), velmor::Cancelled);
  EXPECT_THROW(velmor::parallel_for(ctx, 100, 1, [&](std::int64_t, std::int64_t) { ++bodies; }),
               velmor::Cancelled);
  EXPECT_EQ(bodies.load(), 0);
}

// With 100 elements and grain 16 there are 7 chunks. Chunk 0 sums 0 to 15 to 120, and the last
// chunk [96, 100) sums to 390. Even with 8 threads the fold starts from the seed 1000 and takes
// the partials strictly in chunk order.
TEST(ParallelReduce, FoldsSevenPartialsInChunkOrder) {
  Context ctx(8, Mode::normal);
  std::vector<std::int64_t> seen;
  const std::int64_t total = velmor::parallel_reduce(
      ctx, 100, 16, std::int64_t{1000},
      [](std::int64_t b, std::int64_t e) {
        std::int64_t s = 0;
        for (auto i = b; i < e; ++i) s += i;
        return s;
      },
      [&](std::int64_t acc, std::int64_t part) {
        seen.push_back(part);
        return acc + part;
      });
  EXPECT_EQ(total, 1000 + 4950);
  // Chunk c covers [16c, min(16c+16, 100)): partial sums 120, 376, ..., 390.
  const std::vector<std::int64_t> expected = {120, 376, 632, 888, 1144, 1400, 390};
  EXPECT_EQ(seen, expected);
}

// Floating-point addition is not associative, so the 200 partials give a bit-identical sum for 1
// and 8 threads only if the fold order never depends on scheduling.
TEST(ParallelReduce, DoubleSumIsBitIdenticalForOneAndEightThreads) {
  auto run = [](int threads) {
    Context ctx(threads, Mode::normal);
    return velmor::parallel_reduce(
        ctx, 200000, 1000, 0.0,
        [](std::int64_t b, std::int64_t e) {
          double s = 0.0;
          for (auto i = b; i < e; ++i) s += 1.0 / double(i + 1);
          return s;
        },
        [](double a, double b) { return a + b; });
  };
  const double one = run(1);
  for (int round = 0; round < 5; ++round) EXPECT_EQ(run(8), one);
}

// Every chunk must keep its own partial value, also for a type whose standard
// vector packs neighbours into one word (bool): no chunk's value may be lost.
TEST(ParallelReduce, BoolPartialsOfNeighbouringChunksAreAllKept) {
  Context ctx(8, Mode::normal);
  for (int round = 0; round < 20; ++round) {
    std::int64_t trues = 0;
    // There are 20000 one-index chunks, and a partial is true unless b % 3 == 1. Counting the true
    // partials inside the fold detects any partial that is lost or overwritten.
    const bool any = velmor::parallel_reduce(
        ctx, 20000, 1, false, [](std::int64_t b, std::int64_t) { return b % 3 != 1; },
        [&](bool acc, bool part) {
          trues += part;
          return acc || part;
        });
    EXPECT_TRUE(any);
    ASSERT_EQ(trues, 20000 - 6667) << "round " << round;  // 6667 indices below 20000 are 1 mod 3
  }
}

// Two threads share one pool, and each runs 100 jobs of 20 tasks. Each job adds 0 + … + 19 = 190,
// so the total is 2 · 100 · 190 = 38000.
TEST(ThreadPool, ConcurrentCallersTakeTurnsAndJobsRepeat) {
  velmor::ThreadPool pool(4);
  std::atomic<std::int64_t> sum{0};
  auto caller = [&] {
    for (int job = 0; job < 100; ++job) {
      pool.run(20, [&](long long i) { sum.fetch_add(i); });
    }
  };
  std::thread a(caller), b(caller);
  a.join();
  b.join();
  EXPECT_EQ(sum.load(), 2 * 100 * 190);
}

}  // namespace
