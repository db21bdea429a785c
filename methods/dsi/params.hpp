// The dsi method's parameter keys: the list its key test uses and the
// parameter reference is written from.
#pragma once

#include <array>

#include "core/param_table.hpp"

namespace velmor::methods::dsi {

// Each entry gives the key, its type, its default as text, a constraint text and a description.
// Some entries add a range check such as between(…) or above_finite(0), and choice entries also
// list their allowed texts. The distance texts follow the Distance values 0, 1 and 2 in order.
// Defaults are written with quotes for strings, [] for an empty list and none for no default. The
// boundary and map-unit entries come from the shared kBoundaryParam and kMapUnitsParam.
inline constexpr auto kParams = std::to_array<ParamSpec>({
    {"layer", "string", "the first input table", "an input table", "the table of points"},
    {"lon", "string", "required", "a numeric column", "longitude column (WGS84 degrees)"},
    {"lat", "string", "required", "a numeric column", "latitude column (WGS84 degrees)"},
    {"y", "string", "required", "a numeric column", "the response"},
    {"models", "strings", "required", "at least one numeric column, none equal to lon, lat or y",
     "one column per model: its residuals or its predictions"},
    {"model_input", "choice", "\"errors\"", "", "what the model columns hold", {}, "errors, predictions"},
    {"predictors", "strings", "[]", "numeric columns", "columns for the regression-tree stratification"},
    {"k", "integer", "8", "clamped to 2 … points − 1", "number of neighbours"},
    {"distance", "choice", "\"greatcircle_spdep\"", "", "the distance between neighbours", {},
     "greatcircle, albers3577, greatcircle_spdep"},
    {"n_velmor", "integer", "12", "", "largest number of groups of the stratification", between(1, 1000000)},
    {"seed", "integer", "42", "", "seed of the stratification's random stream", between(-2147483647, 2147483647)},
    {"local_n", "integer", "50", "", "smallest window of the local phase", between(10, 100000)},
    {"local_kappa_km", "number", "none", "", "window radius in km of the local phase", above_finite(0)},
    kBoundaryParam,
    kMapUnitsParam,
});

}  // namespace velmor::methods::dsi
