// Per-thread run-time support of the loess kernel: tracked allocations that
// the front end frees in one sweep, fatal errors, warning texts and the
// cancellation poll.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace velmor {
class Context;
}

namespace velmor::loess::detail {

// A tracked allocation: bytes > 0 marks a block mapped directly from the
// system (returned with munmap), 0 one from calloc.
struct Block {
  void* p = nullptr;
  std::uint64_t bytes = 0;
};

struct State {
  std::vector<std::string> warnings;
  std::vector<Block> blocks;
  velmor::Context* context = nullptr;

  State() = default;
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  ~State() { release(); }

  // Frees every tracked block, in list order.
  void release();
};

// The calling thread's State.
State& state();

}  // namespace velmor::loess::detail

extern "C" {
void* velmor_loess_calloc(std::uint64_t count, std::uint64_t size);
void* velmor_loess_R_alloc(std::uint64_t count, std::int32_t size);
void velmor_loess_free(void* p);
[[noreturn]] void velmor_loess_error(const char* format, ...) __attribute__((format(printf, 1, 2)));
void velmor_loess_warning(const char* format, ...) __attribute__((format(printf, 1, 2)));
int velmor_loess_poll(void);
}
