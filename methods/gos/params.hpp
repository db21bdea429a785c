// The gos method's parameter keys: the list its key test uses and the
// parameter reference is written from.
#pragma once

#include <array>

#include "core/param_table.hpp"

namespace velmor::methods::gos {

inline constexpr auto kParams = std::to_array<ParamSpec>({
    {"samples", "string", "\"samples\"", "an input table", "the table of samples"},
    {"grid", "string", "none (hold-out mode)", "an input table",
     "the table to predict; absent or empty: prediction of hold-out samples only"},
    kBoundaryParam,
    kMapUnitsParam,
    {"y", "string", "required", "a numeric column of samples", "the response"},
    {"x", "strings", "required", "numeric columns; at least 2 besides y (repeats dropped)", "the covariates"},
    {"dolog", "boolean", "false", "", "model the natural logarithm of the response"},
    {"dooutlier", "boolean", "false", "", "remove response outliers before modelling"},
    {"outcoef", "number", "2.5", "positive and finite (tested when dooutlier is true)",
     "outlier width in standard deviations"},
    {"kappas", "numbers", "[0.01, 0.03, 0.05, 0.08, 0.2, 1]", "at least 2; each 0 < κ ≤ 1", "candidate κ values"},
    {"nrepeat", "number", "3", "1 to 20 (truncated to an integer)", "repeats of the random split"},
    {"nsplit", "number", "0.5", "0.1 to 0.9", "training share of each split"},
    {"zeta", "number", "0.9", "one of 0.9, 0.95, 0.99, 0.995, 0.999, 1", "the uncertainty level the outputs single out"},
});

}  // namespace velmor::methods::gos
