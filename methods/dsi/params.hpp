// The dsi method's parameter keys: the list its key test uses and the
// parameter reference is written from.
#pragma once

#include <array>

#include "core/param_table.hpp"

namespace velmor::methods::dsi {

inline constexpr auto kParams = std::to_array<ParamSpec>({
    {"layer", "string", "the first input table", "an input table", "the table of points"},
    {"lon", "string", "required", "a numeric column", "longitude column (WGS84 degrees)"},
    {"lat", "string", "required", "a numeric column", "latitude column (WGS84 degrees)"},
    {"y", "string", "required", "a numeric column", "the response"},
    {"models", "strings", "required", "at least one numeric column, none equal to lon, lat or y",
     "one column per model: its residuals or its predictions"},
    {"model_input", "choice", "\"errors\"", "errors, predictions", "what the model columns hold"},
    {"predictors", "strings", "[]", "numeric columns", "columns for the regression-tree stratification"},
    {"k", "integer", "8", "clamped to 2 … points − 1", "number of neighbours"},
    {"distance", "choice", "\"greatcircle_spdep\"", "greatcircle, albers3577, greatcircle_spdep",
     "the distance between neighbours"},
    {"n_velmor", "integer", "12", "1 to 1000000", "largest number of groups of the stratification"},
    {"seed", "integer", "42", "-2147483647 to 2147483647", "seed of the stratification's random stream"},
    {"local_n", "integer", "50", "10 to 100000", "smallest window of the local phase"},
    {"local_kappa_km", "number", "none", "finite and above 0", "window radius in km of the local phase"},
    kBoundaryParam,
    kMapUnitsParam,
});

}  // namespace velmor::methods::dsi
