// The "lisp" method: local q of variables, of variable pairs and ω0 of all
// variables in windows sized by a fitted variogram, with a global benchmark.
#pragma once

#include "core/context.hpp"
#include "core/inputs.hpp"
#include "core/params.hpp"
#include "core/result.hpp"

namespace velmor::methods::lisp {

Result run_lisp(const Params& params, const Inputs& inputs, Context& ctx);

}  // namespace velmor::methods::lisp
