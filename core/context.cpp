/*
 * Resolves the thread count at construction, forwards progress to the host callback under a mutex,
 * and turns a true return from that callback into a sticky cancelled flag. poll_cancel re-sends
 * the last fraction and text once 100 ms have passed since the last record, so the host can cancel
 * between progress calls. Messages collect under a separate mutex until take_logs moves them out,
 * and the pool is built on first use.
 */
#include "core/context.hpp"

#include <algorithm>
#include <chrono>
#include <thread>
#include <utility>

#include "core/error.hpp"
#include "core/thread_pool.hpp"

namespace velmor {

namespace {

// Records are re-sent by the heartbeat at most this often.
constexpr std::int64_t kHeartbeatNs = 100'000'000;

}  // namespace

std::int64_t monotonic_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

int resolve_thread_count(int requested, unsigned hardware) {
  // Hardware 0 counts as 1 and very large counts are held to 65536. Example: with hardware 4,
  // request 0 gives 4 and request 20 gives min(20, max(8, 4)) = 8.
  const int hw = hardware == 0 ? 1 : static_cast<int>(std::min<unsigned>(hardware, 1u << 16));
  if (requested <= 0) return hw;
  return std::min(requested, std::max(8, hw));
}

Context::Context(int requested_threads, Mode mode, ProgressFn progress, ClockFn clock)
    : threads_(resolve_thread_count(requested_threads, std::thread::hardware_concurrency())),
      mode_(mode),
      progress_fn_(std::move(progress)),
      clock_(clock ? clock : monotonic_ns) {}

Context::~Context() {
  // Join the workers before anything they might still touch goes away.
  pool_.reset();
}

void Context::ask_host(double fraction, const char* text) {
  // The time is stamped before the callback runs, so a slow callback does not set off an immediate
  // heartbeat; once set, cancellation is never reset.
  last_record_ns_.store(clock_());
  if (progress_fn_(fraction, text)) cancelled_.store(true);
}

void Context::progress(double fraction, std::string_view text) {
  if (!(fraction >= 0.0)) {
    fraction = 0.0;  // negative or NaN
  } else if (fraction > 1.0) {
    fraction = 1.0;
  }
  if (progress_fn_) {
    std::lock_guard<std::mutex> lock(progress_mutex_);
    last_fraction_ = fraction;
    last_text_.assign(text);
    ask_host(fraction, last_text_.empty() ? nullptr : last_text_.c_str());
  }
  // This runs after the lock above is released, because poll_cancel tries to take the same mutex.
  if (poll_cancel()) throw_cancelled();
}

bool Context::poll_cancel() {
  if (cancelled_.load()) return true;
  if (!progress_fn_) return false;
  if (clock_() - last_record_ns_.load() < kHeartbeatNs) return false;
  std::unique_lock<std::mutex> lock(progress_mutex_, std::try_to_lock);
  if (!lock.owns_lock()) return false;  // someone is reporting right now
  // The interval is tested again under the lock because another thread may have sent a record
  // between the first test and taking the lock.
  if (clock_() - last_record_ns_.load() >= kHeartbeatNs) {
    ask_host(last_fraction_, last_text_.empty() ? nullptr : last_text_.c_str());
  }
  return cancelled_.load();
}

void Context::check_cancel() {
  if (poll_cancel()) throw_cancelled();
}

void Context::add_line(std::int32_t kind, std::string en, std::string zh) {
  std::lock_guard<std::mutex> lock(message_mutex_);
  messages_.push_back(LogLine{kind, std::move(en), std::move(zh)});
}

void Context::log(std::string en, std::string zh) { add_line(0, std::move(en), std::move(zh)); }

void Context::warn(std::string en, std::string zh) { add_line(1, std::move(en), std::move(zh)); }

std::vector<LogLine> Context::take_logs() {
  std::lock_guard<std::mutex> lock(message_mutex_);
  std::vector<LogLine> out = std::move(messages_);
  messages_.clear();
  return out;
}

ThreadPool& Context::pool() {
  std::call_once(pool_once_, [this] { pool_ = std::make_unique<ThreadPool>(threads_); });
  return *pool_;
}

}  // namespace velmor
