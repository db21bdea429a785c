#include "rcompat/loess/runtime.hpp"

#if defined(__linux__)
#include <sys/mman.h>
#endif

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>

#include "core/context.hpp"
#include "core/error.hpp"

namespace {

// From this size a block is mapped from the system: its pages read as zero
// until written, so untouched parts of a workspace (the vertex tables are
// sized for n vertices) cost nothing. calloc
// would give that only while the block is above malloc's (moving) mapping
// threshold, and clear the whole block by hand below it.
constexpr std::uint64_t kMapped = std::uint64_t{1} << 20;

void* zeroed(std::uint64_t bytes, std::uint64_t& mapped) {
  mapped = 0;
#if defined(__linux__)
  if (bytes >= kMapped) {
    void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return nullptr;
    mapped = bytes;
    return p;
  }
#endif
  return std::calloc(1, bytes);
}

void give_back(const velmor::loess::detail::Block& b) {
#if defined(__linux__)
  if (b.bytes > 0) {
    munmap(b.p, b.bytes);
    return;
  }
#endif
  std::free(b.p);
}

}  // namespace

namespace velmor::loess::detail {

void State::release() {
  for (const Block& b : blocks) give_back(b);
  blocks.clear();
}

State& state() {
  thread_local State s;
  return s;
}

}  // namespace velmor::loess::detail

using velmor::loess::detail::state;

namespace {

// The kernel's messages are formatted into 1024 bytes; longer texts are cut.
std::string format_message(const char* format, va_list ap) {
  char buf[1024];
  std::vsnprintf(buf, sizeof buf, format, ap);
  return buf;
}

}  // namespace

extern "C" {

void* velmor_loess_calloc(std::uint64_t count, std::uint64_t size) {
  auto& st = state();
  st.blocks.reserve(st.blocks.size() + 1);  // so that the push below cannot leak p
  const std::uint64_t elements = count > 0 ? count : 1, bytes = size > 0 ? size : 1;
  // A block larger than any object can be fails without asking the system.
  std::uint64_t mapped = 0;
  void* p = bytes <= static_cast<std::uint64_t>(PTRDIFF_MAX) / elements ? zeroed(elements * bytes, mapped) : nullptr;
  if (p == nullptr) velmor::throw_error(velmor::VELMOR_E_COMPUTATION, "loess: out of memory.", "loess:内存不足。");
  st.blocks.push_back(velmor::loess::detail::Block{p, mapped});
  return p;
}

void* velmor_loess_R_alloc(std::uint64_t count, std::int32_t size) {
  // A negative size converts as C does, to a size no allocation can give.
  return velmor_loess_calloc(count, static_cast<std::uint64_t>(static_cast<std::int64_t>(size)));
}

void velmor_loess_free(void* p) {
  if (p == nullptr) return;
  auto& blocks = state().blocks;
  for (auto it = blocks.rbegin(); it != blocks.rend(); ++it) {
    if (it->p == p) {
      const velmor::loess::detail::Block b = *it;
      blocks.erase(std::next(it).base());
      give_back(b);
      return;
    }
  }
  std::free(p);
}

void velmor_loess_error(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  const std::string buf = format_message(format, ap);
  va_end(ap);
  velmor::throw_error(velmor::VELMOR_E_COMPUTATION, std::string("loess: ") + buf, std::string("loess 计算失败:") + buf);
}

void velmor_loess_warning(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  std::string text = format_message(format, ap);
  va_end(ap);
  while (!text.empty() && text.back() == '\n') text.pop_back();
  state().warnings.push_back(std::move(text));
}

int velmor_loess_poll(void) {
  velmor::Context* ctx = state().context;
  if (ctx != nullptr && ctx->poll_cancel()) velmor::throw_cancelled();
  return 0;
}

}  // extern "C"
