// The cv step of sda and sdo: cross-validates the raw covariates against the
// raw covariates plus the selected variables, computes the chosen variables
// at every grid cell as if the cells were samples, and predicts both models
// over the grid.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.hpp"
#include "core/inputs.hpp"
#include "core/params.hpp"
#include "core/result.hpp"
#include "gcf/model/model_records.hpp"
#include "gcf/model/readers.hpp"
#include "methods/sd/model_input.hpp"
#include "methods/sd/sd.hpp"

namespace velmor::methods::sd {

// The keys the cv step accepts besides the select step's.
inline constexpr auto cv_own_keys = param_keys(cv_own_params);

// The select step's keys, then the cv step's own: 22 in all.
inline constexpr auto cv_step_keys = [] {
  std::array<std::string_view, select_step_keys.size() + cv_own_keys.size()> keys{};
  std::size_t k = 0;
  for (std::string_view key : select_step_keys) keys[k++] = key;
  for (std::string_view key : cv_own_keys) keys[k++] = key;
  return keys;
}();

// The two models at the grid cells. Set by predict_grid, read by the step's
// outputs and the map writer.
struct GridPrediction {
  std::vector<double> base;                    // baseline per cell; R's NA where not predicted
  std::vector<double> model;                   // the model with the selected variables; NA where not predicted
  std::vector<double> diff;                    // model - base; NA where not predicted
  std::vector<std::vector<double>> variables;  // per recipe, the generator's value at every cell
};

// Outputs: fields "prediction"; tables "selection", "gridVariables", "cv",
// "folds", "foldSelections", "oof"; documents (the method's maps),
// "predictionplot", "cvplot", "scatter".
Result run_cv_step(const Params& params, const Inputs& inputs, Context& ctx, const Method& method);

// Appends one variable of the prediction data: its model-input column over the
// samples' records followed by its grid values; a cell whose value is not
// finite is cleared in `predictable`.
void append_grid_variable(const ModelInput& model, const std::string& name, const std::vector<double>& grid_values,
                          std::vector<std::string>& names, std::vector<std::string>& groups,
                          std::vector<std::string>& categories, std::vector<std::vector<double>>& columns,
                          std::size_t cells, std::vector<std::uint8_t>& predictable);

// The chosen variables at the grid cells (progress 0.7 to 0.9) and both
// models fitted on all usable samples and predicted at every cell whose
// coordinates and variables are finite.
GridPrediction predict_grid(const ModelInput& model, const FieldInput& grid,
                            const velmor::gcf::SelectionResult& selection, const velmor::gcf::CVParams& cv,
                            const std::vector<VariableSpec>& recipes, bool parallel, Context& ctx,
                            const Method& method);

}  // namespace velmor::methods::sd
