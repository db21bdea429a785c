// The run's thread pool and the two parallel loop forms built on it.
//
// Guarantees callers rely on:
// - the calling thread works too;
// - a failing job reports the exception of its lowest-numbered failing task,
//   whatever the scheduling, after every running task has ended;
// - a loop started inside a task runs serially in that task's thread (so
//   nested loops never wait on the pool);
// - parallel_reduce folds chunk results in chunk order, so its result does not
//   depend on the thread count.
#pragma once

#include <cstdint>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/context.hpp"

namespace velmor {

class ThreadPool {
 public:
  // n below 2 counts as 1; starts n - 1 worker threads.
  explicit ThreadPool(int n);
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  int size() const noexcept { return n_; }

  // Runs job(i) for every i in [0, count) and returns when all have ended;
  // rethrows the failure of the lowest-numbered failing task. The job is used
  // by reference: nothing is allocated per job or per task.
  template <class Job>
  void run(std::int64_t count, Job&& job) {
    using J = std::remove_reference_t<Job>;
    run_job(count, [](void* obj, long long i) { (*static_cast<J*>(obj))(i); },
            const_cast<void*>(static_cast<const void*>(&job)));
  }

  // True while the calling thread runs tasks of a pool job.
  static bool inside_task() noexcept;

  struct State;

 private:
  using Invoke = void (*)(void*, long long);
  void run_job(std::int64_t count, Invoke invoke, void* obj);

  int n_;
  std::unique_ptr<State> state_;
};

// Number of chunks of [0, n) with the given grain (a grain below 1 acts as 1).
std::int64_t chunk_count(std::int64_t n, std::int64_t grain);

struct ChunkRange {
  std::int64_t begin;
  std::int64_t end;
};

// The half-open range of chunk c of [0, n).
ChunkRange chunk_range(std::int64_t n, std::int64_t grain, std::int64_t c);

// Calls body(begin, end) for every chunk of [0, n) on the Context's pool; a
// body that takes one index is called for each index of the chunk in
// ascending order instead. Each chunk first checks for cancellation (and
// sends the progress heartbeat).
template <class Body>
void parallel_for(Context& ctx, std::int64_t n, std::int64_t grain, Body&& body) {
  const std::int64_t chunks = chunk_count(n, grain);
  ThreadPool& pool = ctx.pool();
  pool.run(chunks, [&](long long c) {
    ctx.check_cancel();
    const ChunkRange r = chunk_range(n, grain, c);
    if constexpr (std::is_invocable_v<Body&, std::int64_t, std::int64_t>) {
      body(r.begin, r.end);
    } else {
      for (std::int64_t i = r.begin; i < r.end; ++i) body(i);
    }
  });
}

// partial[c] = map(begin, end) for every chunk c, then
// combine(...combine(combine(init, partial[0]), partial[1])...) in chunk order.
// Each chunk's partial value sits in a slot of its own: a plain std::vector<T>
// would pack bools into shared words that neighbouring chunks write at once.
template <class T>
struct ReduceSlot {
  T value;
};

template <class T, class Map, class Combine>
T parallel_reduce(Context& ctx, std::int64_t n, std::int64_t grain, T init, Map&& map,
                  Combine&& combine) {
  const std::int64_t chunks = chunk_count(n, grain);
  std::vector<ReduceSlot<T>> partial(static_cast<std::size_t>(chunks), ReduceSlot<T>{init});
  ThreadPool& pool = ctx.pool();
  pool.run(chunks, [&](long long c) {
    ctx.check_cancel();
    const ChunkRange r = chunk_range(n, grain, c);
    partial[static_cast<std::size_t>(c)].value = map(r.begin, r.end);
  });
  T acc = std::move(init);
  for (auto& p : partial) acc = combine(std::move(acc), std::move(p.value));
  return acc;
}

}  // namespace velmor
