/*
 * Runs the gcf select step under one arithmetic policy. The samples are joined to the grid and
 * checked only at the sampled cells. Stability selection then runs over those cells, and its
 * result becomes a log message, the selection tables, the selected-variables table and, when any
 * variable is selected, a chart document.
 */
#include "methods/gcf/select_step.hpp"

#include <utility>

#include "gcf/charts/selected.hpp"
#include "gcf/model/arith.hpp"
#include "gcf/model/model_records.hpp"
#include "gcf/model/selected_variables.hpp"
#include "gcf/model/selection.hpp"
#include "methods/gcf/sample_data.hpp"

namespace velmor::methods::gcf {

template <class P>
Result run_gcf_select(const Params& params, const Inputs& inputs, const GcfCommonParams& common, Context& ctx) {
  // Any run mode other than serial lets the selection run in parallel.
  const bool parallel = ctx.mode() != Mode::serial;
  const SampleData<P> samples = build_gcf_sample_data<P>(params, inputs, common, ctx, false);
  const velmor::gcf::SelectionResult selection =
      velmor::gcf::select<P>(samples.model, samples.rows, samples.y, samples.blocks, samples.train,
                             common.select_params, parallel, ctx, 0.0, 1.0);
  velmor::gcf::report_selection(selection, ctx, velmor::gcf::gcf_chart_labels());
  Result out;
  velmor::gcf::add_selection_tables(out, selection, common.variables);
  const velmor::gcf::SelectedVariables selected = velmor::gcf::describe_selected_variables(
      params, selection, common.variables, common.grid_columns, samples.rows, samples.y);
  velmor::gcf::add_selected_vars_table(out, selected, "op");
  // An empty selection yields the tables alone, with no chart document.
  if (!selected.entries.empty())
    out.documents.push_back(Document{"selectedplot", velmor::gcf::gcf_selected_chart_json(selected)});
  ctx.progress(1.0);
  return out;
}

// Explicit instantiations for the three policies that parse_gcf_arith can name besides native.
template Result run_gcf_select<velmor::gcf::SwiftArith>(const Params&, const Inputs&, const GcfCommonParams&, Context&);
template Result run_gcf_select<velmor::gcf::RLinuxArith>(const Params&, const Inputs&, const GcfCommonParams&,
                                                         Context&);
template Result run_gcf_select<velmor::gcf::RArm64Arith>(const Params&, const Inputs&, const GcfCommonParams&,
                                                         Context&);

}  // namespace velmor::methods::gcf
