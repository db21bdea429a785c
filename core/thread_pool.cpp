#include "core/thread_pool.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <limits>
#include <mutex>
#include <thread>

namespace velmor {

namespace {

constexpr std::int64_t kNoFailure = std::numeric_limits<std::int64_t>::max();

// Set while this thread drains a pool job; loops started then run serially.
thread_local bool t_inside_task = false;

}  // namespace

struct ThreadPool::State {
  std::vector<std::thread> workers;
  std::mutex run_mutex;    // one job at a time
  std::mutex state_mutex;  // guards the plain fields below
  std::condition_variable work;
  std::condition_variable done;
  std::uint64_t generation = 0;
  bool stop = false;
  Invoke invoke = nullptr;
  void* job = nullptr;
  std::int64_t count = 0;
  std::atomic<std::int64_t> next{0};
  std::atomic<std::int64_t> first_failed{kNoFailure};
  int busy = 0;
  std::exception_ptr error;

  // Claims tasks in increasing order until none is left. A task numbered
  // above a failed one is skipped; every task below it was claimed earlier
  // and runs to its end, so the kept exception is the lowest failing task's.
  void drain() {
    t_inside_task = true;
    for (;;) {
      const std::int64_t i = next.fetch_add(1);
      if (i >= count) break;
      if (i > first_failed.load()) continue;
      try {
        invoke(job, static_cast<long long>(i));
      } catch (...) {
        std::lock_guard<std::mutex> lock(state_mutex);
        if (i < first_failed.load()) {
          first_failed.store(i);
          error = std::current_exception();
        }
      }
    }
    t_inside_task = false;
  }

  void worker_loop() {
    std::unique_lock<std::mutex> lock(state_mutex);
    std::uint64_t seen = 0;
    for (;;) {
      work.wait(lock, [&] { return stop || generation != seen; });
      if (stop) return;
      seen = generation;
      lock.unlock();
      drain();
      lock.lock();
      if (--busy == 0) done.notify_one();
    }
  }
};

ThreadPool::ThreadPool(int n) : n_(n < 2 ? 1 : n), state_(std::make_unique<State>()) {
  state_->workers.reserve(static_cast<std::size_t>(n_ - 1));
  try {
    for (int i = 1; i < n_; ++i) {
      State* s = state_.get();
      state_->workers.emplace_back([s] { s->worker_loop(); });
    }
  } catch (...) {
    // Could not start every thread: stop those that did start.
    {
      std::lock_guard<std::mutex> lock(state_->state_mutex);
      state_->stop = true;
    }
    state_->work.notify_all();
    for (auto& t : state_->workers) t.join();
    throw;
  }
}

ThreadPool::~ThreadPool() {
  {
    std::lock_guard<std::mutex> lock(state_->state_mutex);
    state_->stop = true;
  }
  state_->work.notify_all();
  for (auto& t : state_->workers) t.join();
}

bool ThreadPool::inside_task() noexcept { return t_inside_task; }

void ThreadPool::run_job(std::int64_t count, Invoke invoke, void* obj) {
  if (count < 1) return;
  if (t_inside_task || count == 1 || n_ == 1) {
    for (std::int64_t i = 0; i < count; ++i) invoke(obj, static_cast<long long>(i));
    return;
  }
  State& s = *state_;
  std::lock_guard<std::mutex> run_lock(s.run_mutex);
  {
    std::lock_guard<std::mutex> lock(s.state_mutex);
    s.invoke = invoke;
    s.job = obj;
    s.count = count;
    s.next.store(0);
    s.first_failed.store(kNoFailure);
    s.error = nullptr;
    s.busy = n_ - 1;
    ++s.generation;
  }
  s.work.notify_all();
  s.drain();
  std::exception_ptr error;
  {
    std::unique_lock<std::mutex> lock(s.state_mutex);
    s.done.wait(lock, [&] { return s.busy == 0; });
    error = std::move(s.error);
    s.error = nullptr;
    s.invoke = nullptr;
    s.job = nullptr;
  }
  if (error) std::rethrow_exception(error);
}

std::int64_t chunk_count(std::int64_t n, std::int64_t grain) {
  if (n <= 0) return 0;
  const std::int64_t g = std::max<std::int64_t>(grain, 1);
  return n / g + (n % g != 0 ? 1 : 0);
}

ChunkRange chunk_range(std::int64_t n, std::int64_t grain, std::int64_t c) {
  const std::int64_t g = std::max<std::int64_t>(grain, 1);
  const std::int64_t begin = c * g;
  // begin + g could pass INT64_MAX for the last chunk of a huge grain.
  const std::int64_t end = (n - begin < g) ? n : begin + g;
  return {begin, end};
}

}  // namespace velmor
