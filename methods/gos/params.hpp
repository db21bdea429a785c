// The gos method's parameter keys: the list its key test uses and the
// parameter reference is written from.
#pragma once

#include <array>

#include "core/param_table.hpp"

namespace velmor::methods::gos {

// Each entry gives the key, its value type, its default as shown in the reference, a condition
// text and a description. Some add a range check, and "zeta" adds its list of allowed values.
// kBoundaryParam and kMapUnitsParam are shared entries. run_gos derives its accepted keys from
// this table and looks up the "outcoef", "kappas" and "zeta" entries by name for their checks. The
// κ range is above 0 up to 1, and nrepeat and nsplit use closed ranges.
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
    {"outcoef", "number", "2.5", "tested when dooutlier is true", "outlier width in standard deviations",
     above_finite(0)},
    {"kappas", "numbers", "[0.01, 0.03, 0.05, 0.08, 0.2, 1]", "at least 2", "candidate κ values",
     above_to(0, 1)},
    {"nrepeat", "number", "3", "truncated to an integer", "repeats of the random split", between(1, 20)},
    {"nsplit", "number", "0.5", "", "training share of each split", between(0.1, 0.9)},
    {"zeta", "number", "0.9", "", "the uncertainty level the outputs single out", {},
     "0.9, 0.95, 0.99, 0.995, 0.999, 1"},
});

}  // namespace velmor::methods::gos
