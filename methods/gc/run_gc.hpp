// The "gc" method: geocomplexity of variables from their k nearest
// neighbours, with curves and quantile bins against the variable, curve
// charts and maps.
#pragma once

#include "core/context.hpp"
#include "core/inputs.hpp"
#include "core/params.hpp"
#include "core/result.hpp"

namespace velmor::methods::gc {

Result run_gc(const Params& params, const Inputs& inputs, Context& ctx);

}  // namespace velmor::methods::gc
