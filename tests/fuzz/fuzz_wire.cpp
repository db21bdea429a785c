// libFuzzer target for the two wire readers. Any input must either decode or
// be refused with the wire error (status 9); what decodes must be usable in
// full and, for a result, must survive being written and read again.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "core/error.hpp"
#include "core/inputs.hpp"
#include "worker/wire.hpp"

namespace {

// Reads every value the decoded tables point at, so that AddressSanitizer
// sees any pointer that leads outside the message.
std::uint64_t touch(const velmor_table& t) {
  std::uint64_t h = t.name ? std::strlen(t.name) : 0;
  for (std::int32_t j = 0; j < t.n_columns; ++j) {
    const velmor_column& c = t.columns[j];
    h += std::strlen(c.name);
    for (std::int64_t k = 0; k < c.length; ++k) {
      switch (c.type) {
        case 0: h += static_cast<std::uint64_t>(c.doubles[k] > 0); break;
        case 4: h += c.strings[k] ? std::strlen(c.strings[k]) : 1; break;
        default: h += static_cast<std::uint32_t>(c.ints[k]); break;
      }
    }
    for (std::int32_t k = 0; k < c.n_labels; ++k) h += std::strlen(c.labels[k]);
  }
  return h;
}

void expect_wire_error(const velmor::Error& e) {
  if (e.status() != velmor::VELMOR_E_WORKER) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The readers expect a message aligned as a mapping is; an exact-size block
  // lets AddressSanitizer catch a read past the end.
  std::uint8_t* copy = static_cast<std::uint8_t*>(std::malloc(size ? size : 1));
  if (size) std::memcpy(copy, data, size);

  try {
    velmor::wire::Request request;
    velmor::wire::read_request(copy, size, request);
    volatile std::uint64_t sink = 0;
    for (const auto& t : request.tables) sink = sink + touch(t);
  } catch (const velmor::Error& e) {
    expect_wire_error(e);
  } catch (const std::bad_alloc&) {
  }

  velmor_result* r = nullptr;
  try {
    r = velmor::wire::read_result(copy, size);
  } catch (const velmor::Error& e) {
    expect_wire_error(e);
  } catch (const std::bad_alloc&) {
  }
  if (r) {
    for (std::int32_t i = 0; i < r->n_outputs; ++i) (void)touch(r->outputs[i].table);
    // Written again, the record must read back: any failure here is a fault
    // of the writer or the reader, not a refused input.
    auto counter = velmor::wire::Writer::counting();
    velmor::wire::write_result(counter, *r);
    std::vector<std::uint64_t> again((counter.count() + 7) / 8);
    auto w = velmor::wire::Writer::to_memory(again.data(), counter.count());
    velmor::wire::write_result(w, *r);
    if (w.finish() != 0) std::abort();
    velmor_result* back = nullptr;
    try {
      back = velmor::wire::read_result(again.data(), counter.count());
    } catch (...) {
      std::abort();
    }
    if (back->n_outputs != r->n_outputs || back->n_documents != r->n_documents ||
        back->n_messages != r->n_messages || back->status != r->status) {
      std::abort();
    }
    velmor_result_free(back);
    velmor_result_free(r);
  }

  std::free(copy);
  return 0;
}
