// The sie method's parameter keys: the list its key test uses and the
// parameter reference is written from.
#pragma once

#include <array>

#include "core/param_table.hpp"

namespace velmor::methods::sie {

// One entry per key: name, value type, default (or "required"/"none"), accepted values, and a
// description, with an optional bound checked against the value. The trailing boundary and
// map-units entries are shared definitions from param_table. Changing a default here changes the
// parameter reference as well, while SieSettings keeps its own initial values.
inline constexpr auto kParams = std::to_array<ParamSpec>({
    {"layer", "string", "the first input table", "an input table", "the table that holds every field"},
    {"y", "string", "required", "a numeric column", "the response"},
    {"pred", "strings", "required", "at least one numeric column, none twice", "prediction fields, one per model"},
    {"coord_x", "string", "required", "a numeric column", "x coordinate column"},
    {"coord_y", "string", "required", "a numeric column", "y coordinate column"},
    {"fold", "string", "none", "a numeric, logical or categorical column", "fold of each row"},
    {"nbins", "integer", "20", "", "number of bins of the values", between(2, 1000)},
    {"scales", "integers", "[4, 6, 8, 10]", "not empty", "grid sizes", between(2, 1000)},
    {"tau", "number", "1", "", "the measure's τ", above_finite(0)},
    kBoundaryParam,
    kMapUnitsParam,
});

}  // namespace velmor::methods::sie
