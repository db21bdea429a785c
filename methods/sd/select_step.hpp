// The select step of sda and sdo: stability selection of the generated
// variables against the raw covariates, with its tables and chart.
#pragma once

#include "core/context.hpp"
#include "core/inputs.hpp"
#include "core/params.hpp"
#include "core/result.hpp"
#include "methods/sd/sd.hpp"

namespace velmor::methods::sd {

// Outputs "selection", "selected_vars" and, when variables were chosen, the
// document "selectedplot".
Result run_select_step(const Params& params, const Inputs& inputs, Context& ctx, const Method& method);

}  // namespace velmor::methods::sd
