// A method's result as the worker sends it, for tests that compare runs byte
// for byte (thread counts, run modes, equal policies).
#pragma once

#include <memory>
#include <vector>

#include "core/run_method.hpp"
#include "worker/wire.hpp"

namespace velmor::testing {

// A result of velmor::run_method, freed when it goes out of scope.
struct ResultFree {
  void operator()(velmor_result* r) const { velmor_result_free(r); }
};
using OwnedResult = std::unique_ptr<velmor_result, ResultFree>;

inline std::vector<unsigned char> result_wire_bytes(const velmor_result& r) {
  velmor::wire::Writer counter = velmor::wire::Writer::counting();
  velmor::wire::write_result(counter, r);
  std::vector<unsigned char> bytes(counter.count());
  velmor::wire::Writer writer = velmor::wire::Writer::to_memory(bytes.data(), bytes.size());
  velmor::wire::write_result(writer, r);
  return bytes;
}

}  // namespace velmor::testing
