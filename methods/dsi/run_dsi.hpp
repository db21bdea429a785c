// The "dsi" method: how much of the spatial autocorrelation and stratified
// heterogeneity of a response each model's residuals no longer show.
#pragma once

#include "core/context.hpp"
#include "core/inputs.hpp"
#include "core/params.hpp"
#include "core/result.hpp"

namespace velmor::methods::dsi {

Result run_dsi(const Params& params, const Inputs& inputs, Context& ctx);

}  // namespace velmor::methods::dsi
