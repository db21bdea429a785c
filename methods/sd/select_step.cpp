#include "methods/sd/select_step.hpp"

#include "gcf/charts/selected.hpp"
#include "gcf/field/arith.hpp"
#include "gcf/model/model_data.hpp"
#include "gcf/model/readers.hpp"
#include "gcf/model/selected_variables.hpp"
#include "gcf/model/selection.hpp"
#include "methods/sd/model_input.hpp"

namespace velmor::sd {

Result run_select_step(const Params& params, const Inputs& inputs, Context& ctx, const Method& method) {
  gcf::check_unknown_params(params, select_step_keys);
  const ModelInput in = load_model_input(params, inputs, ctx, method);
  const gcf::VariableLists variables{in.names, in.groups, in.categories};
  // Copies: the description below reads the model input's own columns.
  const gcf::ModelData<gcf::RArm64Arith> data(in.names, in.groups, in.categories, in.columns);
  std::vector<std::int64_t> train(in.rows.size());
  for (std::size_t i = 0; i < train.size(); ++i) train[i] = static_cast<std::int64_t>(i);
  const bool parallel = ctx.mode() != Mode::serial;
  const gcf::SelectionResult selection =
      gcf::select(data, in.rows, in.y, in.blocks, train, in.select_params, parallel, ctx, 0.0, 1.0);
  gcf::report_selection(selection, ctx, method.labels);

  Result out;
  gcf::add_selection_tables(out, selection, variables);
  const gcf::SelectedVariables selected =
      gcf::describe_selected_variables(params, selection, variables, in.columns, in.rows, in.y);
  gcf::add_selected_vars_table(out, selected, method.km ? "tau" : "sign");
  if (!selected.entries.empty()) {
    out.documents.push_back(Document{"selectedplot", method.km
                                                         ? gcf::build_selected_quantile_chart(selected, method.labels)
                                                         : gcf::build_selected_outlier_chart(selected, method.labels)});
  }
  ctx.progress(1.0);
  return out;
}

}  // namespace velmor::sd
