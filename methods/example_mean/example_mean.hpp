// The hidden example method "__example_mean": the means of numeric columns,
// run like any public method but left out of the list of method names.
#pragma once

#include "core/context.hpp"
#include "core/inputs.hpp"
#include "core/params.hpp"
#include "core/result.hpp"

namespace velmor::methods::example_mean {

// Means of numeric columns: shows end to end what a method does.
Result run_example_mean(const Params& params, const Inputs& inputs, Context& ctx);

}  // namespace velmor::methods::example_mean
