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
#include "gcf/model_records.hpp"
#include "methods/gcf/run_gcf.hpp"

namespace velmor::methods {

// What run_gcf has read for the step.
struct GcfPredictInput {
  const Params& params;
  const Inputs& inputs;
  const GcfCommonParams& common;
  Context& ctx;
  const gcf::CVParams& cvParams;
  const std::vector<std::string>& partitions;
  bool parallel;  // run mode other than 1
};

// The map settings, tested as soon as the partitions are read so that a bad
// value fails before any selection or fit.
struct PredictMapParams {
  std::string units;          // "" for "auto"
  bool colourByKind = false;  // "map_colours": "kind"
};
PredictMapParams read_predict_map_params(const Params& params, const Inputs& inputs);

// Fields "prediction" of the grid: pred_base, pred_gcf and their difference.
void add_prediction_fields(Result& out, const std::string& grid, std::vector<double> base,
                           std::vector<double> model);
// The same with the difference as the caller formed it and the model column
// "pred_<model_id>".
void add_prediction_fields(Result& out, const std::string& grid, std::vector<double> base,
                           std::vector<double> model, std::vector<double> diff, const std::string& model_id);

// Table "oof": the 1-based row (column `row_column`), response and block of
// every sample, then the fold label and both out-of-fold predictions of
// every partition ("oof_<model_id>_<partition>" for the model).
void add_oof_table(Result& out, const std::vector<std::int64_t>& rows, const std::vector<double>& y,
                   const std::vector<std::string>& blocks, const gcf::CVResult& cv,
                   const std::string& row_column = "grid_row", const std::string& model_id = "gcf");

// The documents "feature", "predictionplot", "selectedmaps_<i>" and, with a
// partition summary, "scatter"; the map outline is made here.
void add_predict_documents(Result& out, const GcfPredictInput& in, const gcf::CVResult& cv,
                           const gcf::SelectedVariables& selected, const std::vector<double>& y,
                           const std::vector<double>& gridModel, const PredictMapParams& maps);

// The whole step in the policy P: sample data with every model variable
// finite over the whole grid, the cross-validation with the full-data fits,
// the messages, then "prediction", "selection", "cv", "folds",
// "foldSelections", "oof" and the documents. `maps` holds the map settings
// read before any work. Defined for SwiftArith, RLinuxArith and RArm64Arith.
template <class P>
Result run_gcf_predict(const GcfPredictInput& in, const PredictMapParams& maps);

}  // namespace velmor::methods
