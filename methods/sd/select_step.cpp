#include "methods/sd/select_step.hpp"

#include "gcf/arith.hpp"
#include "gcf/model_data.hpp"
#include "methods/gcf/readers.hpp"
#include "methods/gcf/selection.hpp"
#include "methods/sd/model_input.hpp"

namespace velmor::sd {

Result run_select_step(const Params& params, const Inputs& inputs, Context& ctx, const Method& method) {
  gcf::check_unknown_params(params, select_step_keys);
  const ModelInput in = load_model_input(params, inputs, ctx, method);
  // Copies: the description below reads the model input's own lists.
  const gcf::ModelData<gcf::RArm64Arith> data(in.names, in.groups, in.categories, in.columns);
  std::vector<std::int64_t> train(in.rows.size());
  for (std::size_t i = 0; i < train.size(); ++i) train[i] = static_cast<std::int64_t>(i);
  const bool parallel = ctx.mode() != Mode::serial;
  const gcf::SelectionResult selection =
      gcf::select(data, in.rows, in.y, in.blocks, train, in.select_params, parallel, ctx, 0.0, 1.0);
  gcf::report_selection(selection, ctx, method.labels);

  Result out;
  ctx.progress(1.0);
  return out;
}

}  // namespace velmor::sd
