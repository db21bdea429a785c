// The gc method's parameter keys: the list its key test uses and the
// parameter reference is written from.
#pragma once

#include <array>

#include "core/param_table.hpp"

namespace velmor::methods::gc {

inline constexpr auto kParams = std::to_array<ParamSpec>({
    {"layer", "string", "the first input table", "an input table", "the table of points"},
    {"vars", "strings", "required", "at least one numeric column, none twice, no coordinate column",
     "the variables whose geocomplexity is computed"},
    {"k", "integer", "6", "below the number of complete rows; 2 or above for the calculator variant",
     "number of nearest neighbours", at_least(1)},
    {"variant", "choice", "\"package\"", "", "which variant of the local complexity is computed", {},
     "package, calculator"},
    kBoundaryParam,
    kMapUnitsParam,
});

}  // namespace velmor::methods::gc
