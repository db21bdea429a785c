// The run context: what a method gets from its caller besides parameters and
// inputs (thread count, run mode, progress with cancellation, messages, and
// the thread pool its parallel loops run on). One Context per run.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace velmor {

class ThreadPool;

// The run mode. serial: main loops run in index order and methods with two
// algorithms take the exact one.
enum class Mode : std::int32_t {
  normal = 0,
  serial = 1,
};

// One information (kind 0) or warning (kind 1) message of a run.
struct LogLine {
  std::int32_t kind = 0;
  std::string en;
  std::string zh;
};

// Receives (fraction, text or null); returning true asks for cancellation.
using ProgressFn = std::function<bool(double, const char*)>;

// The monotonic clock of the progress heartbeat, in nanoseconds.
using ClockFn = std::int64_t (*)();
std::int64_t monotonic_ns();

// The thread count a run gets: the hardware count (at least 1) when the
// request is 0 or less, else the request capped at max(8, hardware).
int resolve_thread_count(int requested, unsigned hardware);

class Context {
 public:
  // `clock` is the heartbeat's time source; tests hand in their own so that
  // the 100 ms rule does not depend on how fast the machine runs.
  Context(int requested_threads, Mode mode, ProgressFn progress = {}, ClockFn clock = monotonic_ns);
  ~Context();
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  int threads() const noexcept { return threads_; }
  Mode mode() const noexcept { return mode_; }

  // Reports progress (fraction clamped to 0..1; an empty text reaches the
  // callback as null). Throws Cancelled when the run is cancelled.
  void progress(double fraction, std::string_view text = {});
  // The same with a C text; a null text counts as empty (no text).
  void progress(double fraction, const char* text) {
    progress(fraction, text ? std::string_view(text) : std::string_view());
  }

  // Throws Cancelled when the run is cancelled; otherwise may re-send the
  // last progress record (the heartbeat) and returns.
  void check_cancel();

  // True when the run is cancelled; may send the heartbeat; never throws
  // Cancelled. For code that must unwind on its own (R-derived kernels).
  bool poll_cancel();

  void log(std::string en, std::string zh);
  void warn(std::string en, std::string zh);

  // Moves the messages out, in the order they were added.
  std::vector<LogLine> take_logs();

  // The run's pool, created on the first call with threads() threads.
  ThreadPool& pool();

 private:
  // Calls the progress function; the caller holds progress_mutex_.
  void ask_host(double fraction, const char* text);
  void add_line(std::int32_t kind, std::string en, std::string zh);

  int threads_;
  Mode mode_;
  ProgressFn progress_fn_;
  ClockFn clock_;
  std::atomic<bool> cancelled_{false};
  std::atomic<std::int64_t> last_record_ns_{0};
  std::mutex progress_mutex_;
  double last_fraction_ = 0.0;
  std::string last_text_;
  std::mutex message_mutex_;
  std::vector<LogLine> messages_;
  std::unique_ptr<ThreadPool> pool_;
  std::once_flag pool_once_;
};

}  // namespace velmor
