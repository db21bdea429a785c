// The method registry: the fixed table from a method name to its run function.
// The table itself is defined with the methods (methods/registry.cpp), so the
// core never includes a method.
#pragma once

#include <span>
#include <string_view>

#include "core/context.hpp"
#include "core/inputs.hpp"
#include "core/params.hpp"
#include "core/result.hpp"

namespace velmor {

// Every method has this form; failures are thrown (velmor::Error).
using RunFn = Result (*)(const Params& params, const Inputs& inputs, Context& ctx);

struct MethodEntry {
  const char* name;
  RunFn run;
  bool hidden;  // only keeps the row out of velmor_methods()
};

// The ten rows, public methods first, "__example_mean" last (defined in
// methods/registry.cpp).
std::span<const MethodEntry> method_table();

// The row of `table` whose name equals `name` byte for byte, or null.
const MethodEntry* find_method_in(std::span<const MethodEntry> table, std::string_view name);
// The registry's row named exactly `name` (letter case matters), or null.
const MethodEntry* find_method(std::string_view name);

// Status 4: "<name> is not implemented yet in this build."
[[noreturn]] void not_implemented(const char* name);

}  // namespace velmor

extern "C" {
// The names of the public methods, in table order, then a null pointer.
const char* const* velmor_methods(void);
}
