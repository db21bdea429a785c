// The step choice that sda and sdo share.
#pragma once

#include "methods/sd/sd.hpp"

namespace velmor::methods::sd {

using FieldStep = Result (*)(const Params&, const Inputs&, Context&, const Method&);

// Reads "step" (absent or null: "field") and runs that step with the record.
Result dispatch_step(const Params& params, const Inputs& inputs, Context& ctx, const Method& method,
                     FieldStep field);

}  // namespace velmor::methods::sd
