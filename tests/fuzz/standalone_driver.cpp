// A small driver for the libFuzzer targets, for builds without libFuzzer (the
// gcc sanitizer build of the test suite). It runs every seed of the corpus
// directories once, then a fixed number of inputs made by seeded mutations of
// the seeds: every machine runs the same inputs in the same order (a slow one
// may stop sooner, at -max_total_time). Without coverage feedback it finds
// less than libFuzzer (tests/fuzz/run.sh does the long coverage-guided runs);
// it keeps the same bounds and the same verdicts: a
// crash, a sanitizer report, an input running past -timeout (seconds of CPU
// time of the process here, so that other work on the machine does not
// stretch it; a stall that uses no CPU is left to the caller's own time
// limit), a process above
// -rss_limit_mb or one allocation above -malloc_limit_mb fail the run, and the
// input is written to crash-<n> (n: the run number) for replay.
//
//   fuzz_target [-runs=N] [-seed=S] [-max_len=N] [-timeout=SEC] [-max_total_time=SEC]
//               [-rss_limit_mb=MB] [-malloc_limit_mb=MB] [-artifact_prefix=P]
//               [-print_final_stats=0|1] [-mutate_only=1] CORPUS_DIR...
//   fuzz_target FILE...     runs each file once (replays a crash file)
//
// -runs counts every input run, the seeds included, as libFuzzer counts them;
// without -runs only the seeds run. -mutate_only=1 runs no seed as it is, only
// mutations of them (a long run started again after a finding).
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "process_clock.hpp"

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer runtime has it; gcc ships no header that declares it.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, std::size_t),
                                                          void (*free_hook)(const volatile void*));
#define VELMOR_FUZZ_MALLOC_HOOKS 1
#endif
// Only a sanitizer's runtime has the death callback (an optimised build of a
// target has the header but not the runtime).
#if defined(__SANITIZE_ADDRESS__) && __has_include(<sanitizer/common_interface_defs.h>)
#include <sanitizer/common_interface_defs.h>
#define VELMOR_FUZZ_DEATH_CALLBACK 1
#endif

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace {

namespace fs = std::filesystem;
using velmor_fuzz::cpu_ms;
using velmor_fuzz::now_ms;
using velmor_fuzz::resident_mb;
using Input = std::vector<std::uint8_t>;

struct Flags {
  long long runs = -1;  // -1: seeds only
  std::uint64_t seed = 1;
  std::size_t max_len = 4096;
  long long timeout = 1200;
  long long max_total_time = 0;  // 0: no bound
  long long rss_limit_mb = 2048;
  long long malloc_limit_mb = 0;  // 0: the rss limit
  std::string artifact_prefix;
  bool print_final_stats = false;
  bool mutate_only = false;  // skip running the seeds themselves
};

// The input being run, for the failure paths (signal handler, sanitizer death
// callback, watchdog, malloc hook), which may only use async-signal-safe calls.
std::atomic<const std::uint8_t*> g_current{nullptr};
std::atomic<std::size_t> g_current_size{0};
std::atomic<long long> g_run{0};
std::atomic<bool> g_running{false};
std::atomic<bool> g_written{false};
std::atomic<long long> g_input_start_ms{0};
char g_crash_path[4096];
std::size_t g_malloc_limit = 0;

void say(const char* text) {
  const std::size_t n = std::strlen(text);
  if (::write(2, text, n) < 0) {
  }
}

// Writes the current input to <prefix>crash-<run> once; async-signal-safe.
void write_current_input() {
  if (!g_running.load() || g_written.exchange(true)) return;
  char number[24];
  long long run = g_run.load();
  int len = 0;
  char reversed[24];
  do {
    reversed[len++] = static_cast<char>('0' + run % 10);
    run /= 10;
  } while (run > 0 && len < 23);
  for (int i = 0; i < len; ++i) number[i] = reversed[len - 1 - i];
  number[len] = '\0';
  std::size_t at = std::strlen(g_crash_path);
  for (int i = 0; i <= len && at + 1 < sizeof g_crash_path; ++i) g_crash_path[at++] = number[i];
  g_crash_path[sizeof g_crash_path - 1] = '\0';
  const int fd = ::open(g_crash_path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd >= 0) {
    const std::uint8_t* bytes = g_current.load();
    const std::size_t size = g_current_size.load();
    std::size_t done = 0;
    while (done < size) {
      const ssize_t w = ::write(fd, bytes + done, size - done);
      if (w <= 0) break;
      done += static_cast<std::size_t>(w);
    }
    ::close(fd);
    say("fuzz driver: the failing input is in ");
    say(g_crash_path);
    say("\n");
  }
}

void on_fatal_signal(int sig) {
  write_current_input();
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

#ifdef VELMOR_FUZZ_DEATH_CALLBACK
void on_sanitizer_death() { write_current_input(); }
#endif

#ifdef VELMOR_FUZZ_MALLOC_HOOKS
void malloc_hook(const volatile void*, std::size_t size) {
  if (g_malloc_limit && size > g_malloc_limit && g_running.load()) {
    say("fuzz driver: one allocation above -malloc_limit_mb\n");
    write_current_input();
    std::abort();
  }
}
void free_hook(const volatile void*) {}
#endif

// Checks the running input's time and the process's resident memory.
void watchdog(const Flags& flags) {
  for (;;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (g_running.load() && cpu_ms() - g_input_start_ms.load() > flags.timeout * 1000) {
      std::fprintf(stderr, "fuzz driver: run %lld took more than -timeout=%lld s\n", g_run.load(), flags.timeout);
      write_current_input();
      std::_Exit(70);
    }
    if (flags.rss_limit_mb > 0 && resident_mb() > flags.rss_limit_mb) {
      std::fprintf(stderr, "fuzz driver: run %lld: resident memory above -rss_limit_mb=%lld\n", g_run.load(),
                   flags.rss_limit_mb);
      write_current_input();
      std::_Exit(71);
    }
  }
}

bool parse_number(const std::string& text, long long& out) {
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  const long long v = std::strtoll(text.c_str(), &end, 10);
  if (errno || *end || v < 0) return false;
  out = v;
  return true;
}

// libFuzzer's flags this driver needs; others are refused, so that a typing
// error does not pass silently.
bool parse_flag(const std::string& arg, Flags& flags) {
  const std::size_t eq = arg.find('=');
  if (eq == std::string::npos) return false;
  const std::string name = arg.substr(1, eq - 1);
  const std::string value = arg.substr(eq + 1);
  if (name == "artifact_prefix") {
    flags.artifact_prefix = value;
    return true;
  }
  long long v = 0;
  if (!parse_number(value, v)) return false;
  if (name == "runs") flags.runs = v;
  else if (name == "seed") flags.seed = static_cast<std::uint64_t>(v);
  else if (name == "max_len") flags.max_len = static_cast<std::size_t>(v);
  else if (name == "timeout") flags.timeout = v;
  else if (name == "max_total_time") flags.max_total_time = v;
  else if (name == "rss_limit_mb") flags.rss_limit_mb = v;
  else if (name == "malloc_limit_mb") flags.malloc_limit_mb = v;
  else if (name == "print_final_stats") flags.print_final_stats = v != 0;
  else if (name == "mutate_only") flags.mutate_only = v != 0;
  else return false;
  return true;
}

Input read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Input(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// splitmix64: the same numbers on every platform and standard library.
struct Random {
  std::uint64_t state;
  std::uint64_t next() {
    std::uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }
  std::size_t below(std::size_t n) { return n ? static_cast<std::size_t>(next() % n) : 0; }
};

// Values that often sit on a boundary of a size, count or offset.
const std::uint64_t kInteresting[] = {0,          1,          2,          7,          8,
                                      0x7f,       0x80,       0xff,       0x100,      0x7fff,
                                      0x8000,     0xffff,     0x10000,    0x7fffffff, 0x80000000,
                                      0xffffffff, 0x100000000ULL, 0x7fffffffffffffffULL, 0x8000000000000000ULL,
                                      0xffffffffffffffffULL};

void mutate_once(Input& x, const std::vector<Input>& seeds, std::size_t max_len, Random& rng) {
  switch (rng.below(9)) {
    case 0:  // flip a bit
      if (!x.empty()) x[rng.below(x.size())] ^= static_cast<std::uint8_t>(1u << rng.below(8));
      break;
    case 1:  // a random byte
      if (!x.empty()) x[rng.below(x.size())] = static_cast<std::uint8_t>(rng.next());
      break;
    case 2:  // add or subtract a little
      if (!x.empty()) x[rng.below(x.size())] += static_cast<std::uint8_t>(rng.below(33) - 16);
      break;
    case 3: {  // a boundary value, 1, 2, 4 or 8 bytes, little endian
      if (x.empty()) break;
      const std::size_t width = std::size_t{1} << rng.below(4);
      const std::size_t at = rng.below(x.size());
      const std::uint64_t v = kInteresting[rng.below(std::size(kInteresting))];
      for (std::size_t i = 0; i < width && at + i < x.size(); ++i) x[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
      break;
    }
    case 4: {  // insert random bytes
      const std::size_t n = 1 + rng.below(8);
      const std::size_t at = rng.below(x.size() + 1);
      Input bytes(n);
      for (auto& b : bytes) b = static_cast<std::uint8_t>(rng.next());
      x.insert(x.begin() + static_cast<std::ptrdiff_t>(at), bytes.begin(), bytes.end());
      break;
    }
    case 5: {  // erase a range
      if (x.empty()) break;
      const std::size_t at = rng.below(x.size());
      const std::size_t n = 1 + rng.below(std::min<std::size_t>(x.size() - at, 16));
      x.erase(x.begin() + static_cast<std::ptrdiff_t>(at), x.begin() + static_cast<std::ptrdiff_t>(at + n));
      break;
    }
    case 6: {  // copy a range over another place
      if (x.size() < 2) break;
      const std::size_t from = rng.below(x.size());
      const std::size_t to = rng.below(x.size());
      const std::size_t n = 1 + rng.below(std::min(x.size() - from, x.size() - to));
      std::memmove(x.data() + to, x.data() + from, n);
      break;
    }
    case 7: {  // duplicate a range in place
      if (x.empty()) break;
      const std::size_t at = rng.below(x.size());
      const std::size_t n = 1 + rng.below(std::min<std::size_t>(x.size() - at, 32));
      const Input part(x.begin() + static_cast<std::ptrdiff_t>(at), x.begin() + static_cast<std::ptrdiff_t>(at + n));
      x.insert(x.begin() + static_cast<std::ptrdiff_t>(at), part.begin(), part.end());
      break;
    }
    default: {  // splice with a part of another seed
      const Input& other = seeds[rng.below(seeds.size())];
      if (other.empty()) break;
      const std::size_t from = rng.below(other.size());
      const std::size_t n = 1 + rng.below(other.size() - from);
      const std::size_t at = rng.below(x.size() + 1);
      x.resize(at);
      x.insert(x.end(), other.begin() + static_cast<std::ptrdiff_t>(from),
               other.begin() + static_cast<std::ptrdiff_t>(from + n));
      break;
    }
  }
  if (x.size() > max_len) x.resize(max_len);
}

void run_one(const Input& input) {
  // An exact-size copy, so that AddressSanitizer sees a read past the end.
  std::uint8_t* copy = static_cast<std::uint8_t*>(std::malloc(input.size() ? input.size() : 1));
  if (!input.empty()) std::memcpy(copy, input.data(), input.size());
  g_current = copy;
  g_current_size = input.size();
  g_written = false;
  g_input_start_ms = cpu_ms();
  g_running = true;
  LLVMFuzzerTestOneInput(copy, input.size());
  g_running = false;
  std::free(copy);
  ++g_run;
}

}  // namespace

int main(int argc, char** argv) {
  if (LLVMFuzzerInitialize) LLVMFuzzerInitialize(&argc, &argv);

  Flags flags;
  std::vector<std::string> paths;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (!arg.empty() && arg[0] == '-') {
      if (!parse_flag(arg, flags)) {
        std::fprintf(stderr, "fuzz driver: unknown or bad flag %s\n", arg.c_str());
        return 2;
      }
    } else {
      paths.push_back(arg);
    }
  }
  if (paths.empty()) {
    std::fprintf(stderr, "usage: %s [-flag=value]... CORPUS_DIR... | FILE...\n", argv[0]);
    return 2;
  }

  std::vector<fs::path> seed_files;
  bool replay = true;  // only files given: run each once
  for (const std::string& p : paths) {
    std::error_code ec;
    if (fs::is_directory(p, ec)) {
      replay = false;
      std::vector<fs::path> files;
      for (const auto& e : fs::directory_iterator(p, ec)) {
        if (e.is_regular_file()) files.push_back(e.path());
      }
      std::sort(files.begin(), files.end());
      seed_files.insert(seed_files.end(), files.begin(), files.end());
    } else if (fs::is_regular_file(p, ec)) {
      seed_files.push_back(p);
    } else {
      std::fprintf(stderr, "fuzz driver: no file or directory %s\n", p.c_str());
      return 2;
    }
  }
  std::vector<Input> seeds;
  for (const fs::path& f : seed_files) seeds.push_back(read_file(f));
  if (seeds.empty()) seeds.push_back(Input{});

  std::snprintf(g_crash_path, sizeof g_crash_path, "%scrash-", flags.artifact_prefix.c_str());
  for (int sig : {SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL}) {
    struct sigaction old{};
    ::sigaction(sig, nullptr, &old);
    // Leave a sanitizer's own handler in place; its death callback writes the input.
    if (old.sa_handler == SIG_DFL) ::signal(sig, on_fatal_signal);
  }
#ifdef VELMOR_FUZZ_DEATH_CALLBACK
  __sanitizer_set_death_callback(on_sanitizer_death);
#endif
  const long long malloc_limit_mb = flags.malloc_limit_mb ? flags.malloc_limit_mb : flags.rss_limit_mb;
  g_malloc_limit = static_cast<std::size_t>(malloc_limit_mb) * 1024 * 1024;
#ifdef VELMOR_FUZZ_MALLOC_HOOKS
  __sanitizer_install_malloc_and_free_hooks(malloc_hook, free_hook);
#endif
  std::thread(watchdog, flags).detach();

  const long long start = now_ms();
  const auto out_of_time = [&] {
    return flags.max_total_time > 0 && now_ms() - start >= flags.max_total_time * 1000;
  };
  const auto runs_left = [&] { return flags.runs < 0 || g_run.load() < flags.runs; };

  for (std::size_t i = 0; i < seeds.size() && (replay || (!flags.mutate_only && runs_left() && !out_of_time()));
       ++i) {
    run_one(seeds[i]);
  }
  const long long seed_runs = g_run.load();

  if (!replay) {
    Random rng{flags.seed};
    Input x;
    while (flags.runs >= 0 && runs_left() && !out_of_time()) {
      // Mostly a fresh seed, sometimes the last input again, so that
      // mutations pile up.
      if (x.empty() || rng.below(4) != 0) x = seeds[rng.below(seeds.size())];
      const std::size_t count = 1 + rng.below(5);
      for (std::size_t k = 0; k < count; ++k) mutate_once(x, seeds, flags.max_len, rng);
      run_one(x);
    }
  }

  const long long seconds = (now_ms() - start) / 1000;
  std::fprintf(stderr, "fuzz driver: %lld runs (%lld seeds, seed %llu) in %lld s%s, no failure\n", g_run.load(),
               seed_runs, static_cast<unsigned long long>(flags.seed), seconds,
               out_of_time() ? " (stopped by -max_total_time)" : "");
  if (flags.print_final_stats) {
    std::fprintf(stderr, "stat::number_of_executed_units: %lld\nstat::peak_rss_mb: %lld\n", g_run.load(),
                 resident_mb());
  }
  return 0;
}
