// The gcf step "field": the grid and covariates, the field parameters with
// their defaults, compute_field in the chosen policy, and the outputs
// "candidates", "catalog" and "sweep".
#pragma once

#include <string>
#include <vector>

#include "core/context.hpp"
#include "core/inputs.hpp"
#include "core/params.hpp"
#include "core/result.hpp"

namespace velmor::methods::gcf {

// R's seq(from, to, by) for by > 0.
std::vector<double> seq_by(const std::string& name, double from, double to, double by);
// The default buffer unit for a typical spacing s: the nearest (in log) of
// 1, 2, 2.5 and 5 times the powers of ten around s; 1 when s is not positive
// and finite.
double default_unit(double spacing);

Result run_gcf_field(const Params& params, const Inputs& inputs, Context& ctx);

}  // namespace velmor::methods::gcf
