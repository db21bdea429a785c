// The lisp method's parameter keys: the list its key test uses and the
// parameter reference is written from.
#pragma once

#include <array>

#include "core/param_table.hpp"

namespace velmor::methods::lisp {

// Each entry gives the key, its type, its default ("required" when one must be given, "none" when
// it may be left out), what a value must be, and its description. Some entries add a bound from
// between or above_finite, or, for variogram_fit, an empty bound followed by the allowed names.
// For example, multiplier 2 with a practical range of 50 km gives a 100 km window. With
// vario_cutoff 4 and a largest distance of 200 km, the calculator's cutoff is 50 km. The last two
// entries are named constants rather than literals.
inline constexpr auto kParams = std::to_array<ParamSpec>({
    {"layer", "string", "\"layer\"", "an input table",
     "the table to read: the one named \"layer\" (not the first table) unless this names another; ignored when "
     "the request holds one table"},
    {"lon", "string", "required", "a numeric column", "longitude column (WGS84 degrees)"},
    {"lat", "string", "required", "a numeric column", "latitude column (WGS84 degrees)"},
    {"y", "string", "required", "a numeric column", "the response"},
    {"x", "strings", "required", "at least one; none equal to lon, lat or y; none twice",
     "explanatory variables, in the order given"},
    {"variogram_fit", "choice", "\"automap\"", "", "variogram fit: automatic exponential fit or grid-search calculator",
     {}, "automap, calculator"},
    {"vario_bins", "integer", "12", "", "number of variogram bins of the calculator fit", between(6, 25)},
    {"vario_cutoff", "integer", "4", "", "the calculator's cutoff is the largest distance divided by this",
     between(3, 5)},
    {"multiplier", "number", "2", "", "window radius = multiplier × practical range of the fitted variogram",
     between(1, 4)},
    {"kappa_km", "number", "none", "", "window radius in km set by hand; replaces the variogram's",
     above_finite(0)},
    {"discnum", "integer", "4", "", "number of quantile classes of each explanatory variable for local q",
     between(3, 8)},
    {"n_pairs", "integer", "3", "", "largest number of variable pairs", between(1, 6)},
    {"n_velmor", "integer", "5", "", "number of classes of the global benchmark", between(2, 10)},
    kBoundaryParam,
    kMapUnitsParam,
});

}  // namespace velmor::methods::lisp
