// The "sie" method: the spatial information that prediction models leave in
// their residuals, over grids of several scales, per fold and per grid cell.
#pragma once

#include <string>
#include <vector>

#include "core/context.hpp"
#include "core/inputs.hpp"
#include "core/params.hpp"
#include "core/result.hpp"
#include "methods/sie/records.hpp"

namespace velmor::methods::sie {

Result run_sie(const Params& params, const Inputs& inputs, Context& ctx);

// The number as R's as.character writes it (15 significant digits); "NA" for any NaN,
// "Inf", "-Inf", and "0" for either zero.
std::string format_as_character(double x);

// The models grouped by the rows where their predictions are present, in the
// order of each group's first model, with the input's folds re-indexed; on
// the pool when a context is given (the same groups on any thread count).
std::vector<Data> build_groups(const SieInput& input, Context* ctx = nullptr);

}  // namespace velmor::methods::sie
