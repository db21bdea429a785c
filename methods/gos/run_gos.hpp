// The "gos" method: prediction by geographically optimal similarity, with κ
// chosen by repeated random splits, accuracy against BCS and a linear model,
// and the prediction with its uncertainty on a grid or on held-out samples.
#pragma once

#include <string_view>
#include <vector>

#include "core/context.hpp"
#include "core/inputs.hpp"
#include "core/params.hpp"
#include "core/result.hpp"
#include "methods/gos/records.hpp"

namespace velmor::methods::gos {

Result run_gos(const Params& params, const Inputs& inputs, Context& ctx);

}  // namespace velmor::methods::gos
