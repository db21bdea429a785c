/*
 * Runs the select step for the method record it is given: it loads the model input, runs stability
 * selection over every row, reports the result, and builds the output tables plus an optional
 * chart. The model data is built from copies of the input columns, and `in.columns` is still read
 * afterwards by describe_selected_variables. `method.km` decides two things: the last column of
 * the selected-variables table is "tau" or "sign", and the chart is the quantile chart or the
 * outlier chart. Progress runs from 0 to 1, and the step finishes at 1.
 */
#include "methods/sd/select_step.hpp"

#include "gcf/charts/selected.hpp"
#include "gcf/model/arith.hpp"
#include "gcf/model/model_data.hpp"
#include "gcf/model/readers.hpp"
#include "gcf/model/selected_variables.hpp"
#include "gcf/model/selection.hpp"
#include "methods/sd/model_input.hpp"

namespace velmor::methods::sd {

Result run_select_step(const Params& params, const Inputs& inputs, Context& ctx, const Method& method) {
  velmor::gcf::check_unknown_params(params, select_step_keys);
  const ModelInput in = load_model_input(params, inputs, ctx, method);
  const velmor::gcf::VariableLists variables{in.names, in.groups, in.categories};
  // Copies: the description below reads the model input's own columns.
  const velmor::gcf::ModelData<velmor::gcf::RArm64Arith> data(in.names, in.groups, in.categories, in.columns);
  // Every row is a training row, so for 5 rows train is {0, 1, 2, 3, 4}.
  std::vector<std::int64_t> train(in.rows.size());
  for (std::size_t i = 0; i < train.size(); ++i) train[i] = static_cast<std::int64_t>(i);
  const bool parallel = ctx.mode() != Mode::serial;
  const velmor::gcf::SelectionResult selection =
      velmor::gcf::select(data, in.rows, in.y, in.blocks, train, in.select_params, parallel, ctx, 0.0, 1.0);
  velmor::gcf::report_selection(selection, ctx, method.labels);

  Result out;
  velmor::gcf::add_selection_tables(out, selection, variables);
  const velmor::gcf::SelectedVariables selected =
      velmor::gcf::describe_selected_variables(params, selection, variables, in.columns, in.rows, in.y);
  velmor::gcf::add_selected_vars_table(out, selected, method.km ? "tau" : "sign");
  // The chart document is added only when at least one variable was selected, so an empty
  // selection gives tables without "selectedplot".
  if (!selected.entries.empty()) {
    out.documents.push_back(
        Document{"selectedplot", method.km ? velmor::gcf::build_selected_quantile_chart(selected, method.labels)
                                           : velmor::gcf::build_selected_outlier_chart(selected, method.labels)});
  }
  ctx.progress(1.0);
  return out;
}

}  // namespace velmor::methods::sd
