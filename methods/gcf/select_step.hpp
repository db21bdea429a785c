// The gcf step "select": the samples joined to the grid, the stability
// selection, its message, the tables "selection" and "selected_vars" and the
// chart document "selectedplot".
#pragma once

#include "core/context.hpp"
#include "core/inputs.hpp"
#include "core/params.hpp"
#include "core/result.hpp"
#include "methods/gcf/run_gcf.hpp"

namespace velmor::methods::gcf {

// The step after its keys, common parameters and policy have been read; P is
// the policy "arith" named. Defined for SwiftArith, RLinuxArith and
// RArm64Arith.
template <class P>
Result run_gcf_select(const Params& params, const Inputs& inputs, const GcfCommonParams& common, Context& ctx);

}  // namespace velmor::methods::gcf
