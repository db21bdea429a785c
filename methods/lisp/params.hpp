// The lisp method's parameter keys: the list its key test uses and the
// parameter reference is written from.
#pragma once

#include <array>

#include "core/param_table.hpp"

namespace velmor::methods::lisp {

inline constexpr auto kParams = std::to_array<ParamSpec>({
    {"layer", "string", "\"layer\"", "an input table", "the table to read; ignored when the request holds one table"},
    {"lon", "string", "required", "a numeric column", "longitude column (WGS84 degrees)"},
    {"lat", "string", "required", "a numeric column", "latitude column (WGS84 degrees)"},
    {"y", "string", "required", "a numeric column", "the response"},
    {"x", "strings", "required", "at least one; none equal to lon, lat or y; none twice",
     "explanatory variables, in the order given"},
    {"variogram_fit", "choice", "\"automap\"", "automap, calculator",
     "variogram fit: automatic exponential fit or grid-search calculator"},
    {"vario_bins", "integer", "12", "6 to 25", "number of variogram bins of the calculator fit"},
    {"vario_cutoff", "integer", "4", "3 to 5", "the calculator's cutoff is the largest distance divided by this"},
    {"multiplier", "number", "2", "1 to 4", "window radius = multiplier × practical range of the fitted variogram"},
    {"kappa_km", "number", "none", "finite and above 0", "window radius in km set by hand; replaces the variogram's"},
    {"discnum", "integer", "4", "3 to 8", "number of quantile classes of each explanatory variable for local q"},
    {"n_pairs", "integer", "3", "1 to 6", "largest number of variable pairs"},
    {"n_velmor", "integer", "5", "2 to 10", "number of classes of the global benchmark"},
    kBoundaryParam,
    kMapUnitsParam,
});

}  // namespace velmor::methods::lisp
