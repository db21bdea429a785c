// The gcf predict step: cross-validates the raw covariates against the raw
// covariates plus the selected GCF variables, predicts the grid from all
// samples, and returns the prediction fields, the tables and the charts.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/context.hpp"
#include "core/inputs.hpp"
#include "core/params.hpp"
#include "core/result.hpp"
#include "gcf/model/model_records.hpp"
#include "gcf/model/prediction_tables.hpp"
#include "methods/gcf/run_gcf.hpp"

namespace velmor::methods::gcf {

// What run_gcf has read for the step.
struct GcfPredictInput {
  const Params& params;
  const Inputs& inputs;
  const GcfCommonParams& common;
  Context& ctx;
  const velmor::gcf::CVParams& cv_params;
  const std::vector<std::string>& partitions;
  bool parallel;  // run mode other than 1
};

// The map settings, tested as soon as the partitions are read so that a bad
// value fails before any selection or fit.
struct PredictMapParams {
  std::string units;          // "" for "auto"
  bool colour_by_kind = false;  // "map_colours": "kind"
};
PredictMapParams read_predict_map_params(const Params& params, const Inputs& inputs);

// The documents "feature", "predictionplot", "selectedmaps_<i>" and, with a
// partition summary, "scatter"; the map outline is made here.
void add_predict_documents(Result& out, const GcfPredictInput& in, const velmor::gcf::CVResult& cv,
                           const velmor::gcf::SelectedVariables& selected, const std::vector<double>& y,
                           const std::vector<double>& grid_model, const PredictMapParams& maps);

// The whole step in the policy P: sample data with every model variable
// finite over the whole grid, the cross-validation with the full-data fits,
// the messages, then "prediction", "selection", "cv", "folds",
// "foldSelections", "oof" and the documents. `maps` holds the map settings
// read before any work. Defined for SwiftArith, RLinuxArith and RArm64Arith.
template <class P>
Result run_gcf_predict(const GcfPredictInput& in, const PredictMapParams& maps);

}  // namespace velmor::methods::gcf
