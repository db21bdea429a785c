#include "rcompat/loess/runtime.hpp"

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>

#include "core/context.hpp"
#include "core/error.hpp"
#include "core/huge_pages.hpp"

namespace velmor::loess::detail {

void State::release() {
  for (void* p : blocks) std::free(p);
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
  void* p = bytes <= static_cast<std::uint64_t>(PTRDIFF_MAX) / elements ? std::calloc(elements, bytes) : nullptr;
  if (p == nullptr) velmor::throw_error(velmor::VELMOR_E_COMPUTATION, "loess: out of memory.", "loess:内存不足。");
  // calloc leaves a large block untouched (fresh pages read as zero), so the
  // advice still comes before the first touch.
  velmor::advise_huge_pages(p, static_cast<std::size_t>(elements * bytes));
  st.blocks.push_back(p);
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
    if (*it == p) {
      blocks.erase(std::next(it).base());
      break;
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
