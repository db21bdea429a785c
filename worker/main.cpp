// Entry point of the worker process: reads the three descriptor numbers, maps
// and decodes the request, runs the method, writes the result and exits with
// 0 (result written), 2 (usage, request or write failure) or 75 (no space
// for the result).
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <fcntl.h>
#include <string_view>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/run_method.hpp"
#include "worker/wire.hpp"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailure = 2;
constexpr int kExitNoSpace = 75;  // EX_TEMPFAIL: the host may retry with space
constexpr std::size_t kMaxProgressText = 1024;

int usage() {
  std::fputs("usage: velmorworker --request-fd N --result-fd N --progress-fd N\n"
             "(started by the Tolvane app; not meant to be run by hand)\n",
             stderr);
  return kExitFailure;
}

// As atoi (leading space, sign, digits up to the first other character, no
// digits gives 0), but a value outside int saturates instead of overflowing.
int to_int(const char* s) {
  const long v = std::strtol(s, nullptr, 10);
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return static_cast<int>(v);
}

// One progress record: uint32 n, float64 fraction, n text bytes (n <= 1024).
// Write errors are ignored: the host may have stopped listening.
int write_progress_record(void* user, double fraction, const char* text) {
  const int fd = *static_cast<const int*>(user);
  const std::size_t len = text ? std::strlen(text) : 0;
  const std::uint32_t n = static_cast<std::uint32_t>(len < kMaxProgressText ? len : kMaxProgressText);
  unsigned char record[12 + kMaxProgressText];
  std::memcpy(record, &n, 4);
  std::memcpy(record + 4, &fraction, 8);
  if (n) std::memcpy(record + 12, text, n);
  const unsigned char* p = record;
  std::size_t left = 12 + n;
  while (left > 0) {
    const ssize_t w = ::write(fd, p, left);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) break;
    p += w;
    left -= static_cast<std::size_t>(w);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return usage();
  int request_fd = -1;
  int result_fd = -1;
  int progress_fd = -1;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view name = argv[i];
    const int value = to_int(argv[i + 1]);
    if (name == "--request-fd") {
      request_fd = value;
    } else if (name == "--result-fd") {
      result_fd = value;
    } else if (name == "--progress-fd") {
      progress_fd = value;
    }
  }
  if (request_fd < 0 || result_fd < 0 || progress_fd < 0) return usage();

  // A host that closes the progress (or result) descriptor early must not kill
  // the worker: the write fails with EPIPE instead.
  std::signal(SIGPIPE, SIG_IGN);
  // The worker never writes to standard output, but libRmath's standalone
  // build prints some warnings there; keep them off the host's descriptors.
  if (request_fd != STDOUT_FILENO && result_fd != STDOUT_FILENO && progress_fd != STDOUT_FILENO) {
    const int null_fd = ::open("/dev/null", O_WRONLY);
    if (null_fd >= 0) {
      if (null_fd != STDOUT_FILENO) {
        ::dup2(null_fd, STDOUT_FILENO);
        ::close(null_fd);
      }
    }
  }

  struct stat st;
  if (::fstat(request_fd, &st) != 0 || st.st_size <= 0) {
    std::fprintf(stderr, "velmorworker: %s (%s)\n", "cannot read the request", std::strerror(errno));
    return kExitFailure;
  }
  const auto size = static_cast<std::uint64_t>(st.st_size);
  void* mapped = ::mmap(nullptr, static_cast<std::size_t>(size), PROT_READ, MAP_SHARED, request_fd, 0);
  if (mapped == MAP_FAILED) {
    std::fprintf(stderr, "velmorworker: %s (%s)\n", "cannot map the request", std::strerror(errno));
    return kExitFailure;
  }

  velmor_result* result = nullptr;
  {
    velmor::wire::Request request;
    try {
      velmor::wire::read_request(mapped, size, request);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "velmorworker: %s\n", e.what());
      return kExitFailure;
    }
    result = velmor::run_method(request.method.c_str(), request.params.c_str(), request.tables.data(),
                                static_cast<int>(request.tables.size()), &request.options,
                                write_progress_record, &progress_fd);
  }
  ::munmap(mapped, static_cast<std::size_t>(size));

  int error = 0;
  try {
    velmor::wire::Writer writer = velmor::wire::Writer::to_fd(result_fd);
    velmor::wire::write_result(writer, *result);
    velmor_result_free(result);
    result = nullptr;
    error = writer.finish();
  } catch (const std::bad_alloc&) {
    error = ENOMEM;
  }
  velmor_result_free(result);
  if (error == 0) return kExitOk;
  std::fprintf(stderr, "velmorworker: cannot write the result (%s)\n", std::strerror(error));
  return (error == ENOSPC || error == EDQUOT || error == EFBIG) ? kExitNoSpace : kExitFailure;
}
