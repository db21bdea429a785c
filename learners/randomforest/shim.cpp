#include "learners/randomforest/shim.hpp"

#include <algorithm>
#include <array>
#include <csetjmp>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "core/error.hpp"

namespace {

constexpr const char* kOutOfMemory = "out of memory";

struct BlockList {
  std::size_t count;
  std::size_t capacity;
  void** blocks;
};

// Plain data only: zeroed on first use by each thread and nothing to destroy,
// because a fatal error leaves through longjmp.
struct ShimState {
  velmor_rf_draw_fn draw;
  void* draw_context;
  std::jmp_buf* active_guard;
  char message[256];
  BlockList scratch;   // velmor_rf_alloc: lives until the guard ends
  BlockList freeable;  // velmor_rf_calloc: until velmor_rf_free or the guard's end
};

thread_local ShimState state;

void release_all(BlockList& list) {
  for (std::size_t i = 0; i < list.count; ++i) std::free(list.blocks[i]);
  std::free(list.blocks);
  list = BlockList{};
}

void* tracked_block(BlockList& list, std::size_t count, std::size_t size) {
  if (count < 2) count = 1;
  // Checked here rather than left to calloc, so a huge request is an error of
  // the call and never a fault of the allocator.
  if (size != 0 && count > SIZE_MAX / size) velmor_rf_fatal(kOutOfMemory);
  void* block = std::calloc(count, size);
  if (block == nullptr) velmor_rf_fatal(kOutOfMemory);
  if (list.count == list.capacity) {
    const std::size_t capacity = list.capacity == 0 ? 64 : list.capacity * 2;
    void* grown = capacity > SIZE_MAX / sizeof(void*)
                      ? nullptr
                      : std::realloc(static_cast<void*>(list.blocks), capacity * sizeof(void*));
    if (grown == nullptr) {
      std::free(block);
      velmor_rf_fatal(kOutOfMemory);
    }
    list.blocks = static_cast<void**>(grown);
    list.capacity = capacity;
  }
  list.blocks[list.count++] = block;
  return block;
}

}  // namespace

extern "C" {

void velmor_rf_set_rng(velmor_rf_draw_fn draw, void* context) {
  state.draw = draw;
  state.draw_context = context;
}

double velmor_rf_unif_rand(void) {
  if (state.draw == nullptr) velmor_rf_fatal("randomForest: no random number generator set");
  return state.draw(state.draw_context);
}

void velmor_rf_fatal(const char* format, ...) {
  ShimState& s = state;
  std::va_list args;
  va_start(args, format);
  std::vsnprintf(s.message, sizeof s.message, format, args);
  va_end(args);
  if (s.active_guard != nullptr) std::longjmp(*s.active_guard, 1);
  std::fprintf(stderr, "randomForest error outside velmor_rf_guard: %s\n", s.message);
  std::abort();
}

void* velmor_rf_alloc(std::size_t count, std::size_t size) { return tracked_block(state.scratch, count, size); }

void* velmor_rf_calloc(std::size_t count, std::size_t size) { return tracked_block(state.freeable, count, size); }

void velmor_rf_free(void* block) {
  if (block == nullptr) return;
  BlockList& list = state.freeable;
  for (std::size_t i = list.count; i-- > 0;) {
    if (list.blocks[i] == block) {
      list.blocks[i] = list.blocks[list.count - 1];
      --list.count;
      break;
    }
  }
  std::free(block);
}

std::int32_t velmor_rf_guard(velmor_rf_guarded_fn fn, void* argument, char* message, std::size_t size) {
  ShimState& s = state;
  std::jmp_buf* const saved = s.active_guard;
  std::jmp_buf here;
  // Nothing that is read after a jump may change between setjmp and longjmp.
  std::int32_t status;
  if (setjmp(here) == 0) {
    s.active_guard = &here;
    fn(argument);
    status = 0;
  } else {
    status = 1;
    if (message != nullptr && size >= 1) {
      const std::size_t len = std::min(std::strlen(s.message), size - 1);
      std::memcpy(message, s.message, len);
      message[len] = '\0';
    }
  }
  s.active_guard = saved;
  release_all(s.freeable);
  release_all(s.scratch);
  return status;
}

}  // extern "C"

namespace velmor::forest {

void run_guarded(velmor_rf_guarded_fn fn, void* argument) {
  std::array<char, 256> message{};
  if (velmor_rf_guard(fn, argument, message.data(), message.size()) != 0) {
    // Running out of memory reads the same wherever it happens.
    if (std::strcmp(message.data(), kOutOfMemory) == 0) throw std::bad_alloc();
    throw_error(VELMOR_E_COMPUTATION, std::string("randomForest: ") + message.data(),
                std::string("randomForest:") + message.data());
  }
}

}  // namespace velmor::forest
