// The parameter keys of the sda and sdo steps: the lists their key tests use
// and the parameter reference is written from. The selection and
// cross-validation settings are shared with gcf.
#pragma once

#include <array>

#include "core/param_table.hpp"
#include "gcf/model/params.hpp"

namespace velmor::methods::sd {

// The step choice shared by every sd step's list, defaulting to the field step.
inline constexpr ParamSpec kStepParam{"step", "choice", "\"field\"", "", "the step", {}, "field, select, cv"};

// Keys both field steps take: samples, grid, covariates and positive finite buffer radii.
inline constexpr auto field_common_params = std::to_array<ParamSpec>({
    kStepParam,
    {"samples", "string", "required", "an input table", "the table of samples"},
    {"grid", "string", "required", "an input table", "the grid table with the covariates"},
    {"covariates", "strings", "required", "numeric columns of grid, none twice, no coordinate column",
     "the covariates"},
    {"buffers", "numbers", "required", "not empty; none twice",
     "buffer radii around the samples (sda: km; sdo: coordinate units)", above_finite(0)},
});

// sda also takes the quantile levels, each between 0 and 1.
inline constexpr auto sda_field_params = join_params(
    field_common_params,
    std::to_array<ParamSpec>({{"quantiles", "numbers", "the eleven levels k · 0.1, k = 0 … 10", "at least one; none twice",
                               "quantile levels of the cells within each buffer", between(0, 1)}}));

// sdo also takes the outlier threshold s, the statistic and min_cells; read_catalog later reads s,
// the statistic (as operator) and min_cells back from the catalogue rather than from here.
inline constexpr auto sdo_field_params = join_params(
    field_common_params, std::to_array<ParamSpec>({
                             {"s", "number", "2", "", "threshold of the outlier strength", at_least_finite(0)},
                             {"statistic", "choice", "\"zsum\"", "", "the outlier statistic", {},
                              "zsum, rawsum, count"},
                             {"min_cells", "integer", "10", "", "fewest cells in a buffer for a value",
                              between(0, 1000000000)},
                         }));

// The select step's own keys followed by gcf's shared selection settings.
inline constexpr auto select_step_params = join_params(
    std::to_array<ParamSpec>({
        kStepParam,
        {"samples", "string", "required", "an input table", "the samples table with the field step's variables"},
        {"covariates", "strings", "required", "not empty; each listed in the catalogue as X",
         "the raw covariates (the baseline)"},
        {"candidates", "strings", "required", "not empty; each listed in the catalogue",
         "the variables to choose from"},
        {"catalog", "string", "required", "a CSV file with feature, group, category",
         "path of the field step's catalogue"},
        {"y", "string", "required", "a numeric column of samples, not a model variable", "the response"},
    }),
    velmor::gcf::select_setting_params);

// The cv step accepts the select step's keys and these.
inline constexpr auto cv_own_params = join_params(
    std::to_array<ParamSpec>({{"grid", "string", "required", "an input table", "the grid table to predict"}}),
    velmor::gcf::cv_settings(velmor::gcf::kPartitionsNotEmpty));
// Select keys first, then the cv step's own, the same order cv_step_keys builds.
inline constexpr auto cv_step_params = join_params(select_step_params, cv_own_params);

}  // namespace velmor::methods::sd
