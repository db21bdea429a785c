// The gcf method's parameter keys per step: the lists the key tests use and
// the parameter reference is written from. The selection and cross-validation
// settings it shares with sda and sdo are in gcf/model/params.hpp.
#pragma once

#include <array>

#include "core/param_table.hpp"
#include "gcf/model/params.hpp"

namespace velmor::methods::gcf {

// parse_gcf_arith maps swift to 1, r-ldouble to 2 and r-arm64 to 3, and any other value to 0. The
// dispatchers send 0 and 3 alike to RArm64Arith.
inline constexpr ParamSpec kGcfArith{"arith", "choice", "\"native\"", "",
                                     "arithmetic of the computation (native is R's on arm64)", {},
                                     "native, swift, r-ldouble, r-arm64"};
// run_gcf applies this inference in order: an explicit step, then trees/folds/partitions, then
// samples, then field.
inline constexpr ParamSpec kGcfStep{"step", "choice", "inferred", "",
                                    "the step; without it: predict when trees, folds or partitions are given, select "
                                    "when samples is, else field",
                                    {}, "field, select, predict"};

// Each entry gives key, type, default text, allowed text, description and an optional range.
// qstep, theta, bins, varioExp, varioBuffers and sweep are read through param_spec. The defaults
// of buffers, probs, the bands and dNorm are computed in run_gcf_field from the buffer ladder.
inline constexpr auto gcf_field_params = std::to_array<ParamSpec>({
    kGcfStep,
    kGcfArith,
    {"grid", "string", "the first input table", "an input table", "the grid table"},
    {"covariates", "strings", "every numeric column that is not a coordinate", "numeric columns, none twice",
     "the covariates"},
    {"buffers", "numbers", "2u, 3u, …, 10u (u from the grid spacing)", "", "buffer radii, in coordinate units"},
    {"qstep", "number", "0.05", "read when probs is absent", "step of the quantile levels 0, qstep, …, 1",
     between(0.0001, 1)},
    {"probs", "numbers", "the levels from qstep", "", "quantile levels of the distribution statistics"},
    {"fineBand", "numbers", "[the smallest buffer]", "", "buffers of the fine band"},
    {"broadBand", "numbers", "[the largest buffer]", "", "buffers of the broad band"},
    {"dNorm", "number", "the largest buffer (0 without buffers)", "", "radius of the local normalisation"},
    {"theta", "number", "2", "", "the operators' θ"},
    {"bins", "integer", "10", "", "number of rank classes", between(2, 200)},
    {"varioExp", "boolean", "true", "", "compute the local variogram variables"},
    {"varioBuffers", "numbers", "[]", "", "buffers of the local variograms"},
    {"sweep", "boolean", "false", "", "also write every per-buffer value (the output sweep)"},
});

// The select step's own keys are joined with the selection settings shared with sda and sdo. Step
// reuses the field step's choices.
inline constexpr auto gcf_select_params = join_params(
    std::to_array<ParamSpec>({
        {"step", "choice", "inferred", "", "the step (see the field step)", {}, kGcfStep.choices},
        kGcfArith,
        {"grid", "string", "the first input table", "an input table", "the grid table with the field step's variables"},
        {"covariates", "strings", "[]", "columns of the grid", "the raw covariates (the baseline)"},
        {"candidates", "strings", "[]", "columns of the grid", "the variables to choose from"},
        {"catalog", "string", "none", "a CSV file with feature, group, category",
         "path of the field step's catalogue (which covariate each variable belongs to)"},
        {"samples", "string", "required", "an input table", "the table of samples"},
        {"y", "string", "required", "a numeric column of samples", "the response"},
        {"gridId", "string", "the value of sampleId", "a column of grid", "ID column of the grid"},
        {"sampleId", "string", "none (match by coordinates)", "a column of samples",
         "ID column of the samples; when given, samples are matched to cells by ID"},
        {"aggregate", "choice", "\"mean\"", "", "how responses of several samples in one cell are combined", {},
         "mean, median"},
    }),
    velmor::gcf::select_setting_params);

// The predict step accepts the select step's keys and these.
inline constexpr auto gcf_predict_own_params = join_params(
    velmor::gcf::cv_settings(velmor::gcf::kPartitionsMayBeEmpty),
    std::to_array<ParamSpec>({{"map_colours", "choice", "\"varied\"", "",
                               "colours of the variable maps: one per variable, or one per kind", {}, "varied, kind"}}));
// The full predict list: every select key followed by the cross-validation settings and
// map_colours.
inline constexpr auto gcf_predict_params = join_params(gcf_select_params, gcf_predict_own_params);

inline constexpr auto gcf_field_keys = param_keys(gcf_field_params);
inline constexpr auto gcf_select_keys = param_keys(gcf_select_params);
// Holds only the predict step's own keys. run_gcf joins them with gcf_select_keys before checking
// a predict call.
inline constexpr auto gcf_predict_keys = param_keys(gcf_predict_own_params);

}  // namespace velmor::methods::gcf
