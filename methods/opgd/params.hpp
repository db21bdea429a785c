// The opgd method's parameter keys: the list its key test uses and the
// parameter reference is written from.
#pragma once

#include <array>

#include "core/param_table.hpp"

namespace velmor::methods::opgd {

// Keys accepted by opgd. Each entry gives the key, its type, its default, what it admits and what
// it does. itv carries bounds between(2, 20), which read_intervals checks, and discmethod and
// eco_method list their choices. The run function looks entries up by key string, so a renamed key
// must change there too.
inline constexpr auto kParams = std::to_array<ParamSpec>({
    {"layer", "string", "the first input table", "an input table", "the table that holds the response and the factors"},
    {"y", "string", "required", "a numeric column", "the response"},
    {"cont", "strings", "[]", "numeric columns", "continuous factors, discretised by the optimal discretisation"},
    {"cat", "strings", "[]", "columns of any type", "categorical factors, used as they are"},
    {"discmethod", "strings", "[\"equal\", \"natural\", \"quantile\"]", "none twice; at least one when cont is given",
     "the discretisation methods tried for each continuous factor; the time of \"natural\" grows with the square of "
     "the number of rows (about three hours for 2 000 000 rows on 8 cores), \"equal\" and \"quantile\" take seconds",
     {}, "equal, natural, quantile, geometric, sd"},
    {"itv", "integers", "[3, 7]", "two of them, [from, to] with from ≤ to",
     "the numbers of intervals tried for each continuous factor", between(2, 20)},
    {"fct_sig", "boolean", "true", "", "the factor chart shows only the factors with p < 0.05"},
    {"eco_method", "choice", "\"GD\"", "", "which ecological detector the ecological chart shows", {}, "GD, gdverse"},
    kBoundaryParam,
    kMapUnitsParam,
});

}  // namespace velmor::methods::opgd
