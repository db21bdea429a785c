/*
 * Runs the predict step in the arithmetic policy P. Sample data are built so that every model
 * variable must be finite on every grid cell. The cross-validation is given every grid row, so its
 * full-data fits predict the whole grid. The grid predictions are moved out of the CV result
 * before it is reported, then the prediction fields, the selection, CV and out-of-fold tables, and
 * finally the chart documents are added. read_predict_map_params runs before any of this so that
 * bad map settings fail early.
 */
#include "methods/gcf/predict_step.hpp"

#include <optional>

#include "charts/outline.hpp"
#include "core/error.hpp"
#include "gcf/charts/cv.hpp"
#include "gcf/charts/feature.hpp"
#include "gcf/charts/maps.hpp"
#include "gcf/model/arith.hpp"
#include "gcf/model/cross_validation.hpp"
#include "gcf/model/cv_report.hpp"
#include "gcf/model/prediction_tables.hpp"
#include "gcf/model/selected_variables.hpp"
#include "gcf/model/selection.hpp"
#include "methods/gcf/sample_data.hpp"

namespace velmor::methods::gcf {

PredictMapParams read_predict_map_params(const Params& params, const Inputs& inputs) {
  PredictMapParams m;
  m.units = params.map_units();
  // colour_by_kind is true only for the choice "kind"; "varied" leaves it false.
  m.colour_by_kind = params.choice(param_spec(gcf_predict_own_params, "map_colours")) == "kind";
  // The outline itself is drawn late; the name must already be an input.
  if (params.has("boundary")) (void)inputs.table(params.string("boundary"));
  return m;
}

void add_predict_documents(Result& out, const GcfPredictInput& in, const velmor::gcf::CVResult& cv,
                           const velmor::gcf::SelectedVariables& selected, const std::vector<double>& y,
                           const std::vector<double>& grid_model, const PredictMapParams& maps) {
  const GcfCommonParams& c = in.common;
  // The outline may be absent, and the charts then receive a null pointer.
  const std::optional<charts::MapOutline> outline =
      charts::make_map_outline(in.params, in.inputs, c.grid_x, c.grid_y, in.ctx, &in.inputs.table(c.grid));
  const charts::MapOutline* o = outline ? &*outline : nullptr;
  const std::string response = in.params.string("y");
  out.documents.push_back(Document{
      "feature",
      velmor::gcf::build_gcf_feature_figure(cv, selected, y, c.grid_x, c.grid_y, grid_model, response, o, maps.units)});
  out.documents.push_back(Document{"predictionplot", velmor::gcf::build_gcf_cv_prediction_chart(
                                                         cv, c.grid_x, c.grid_y, grid_model, response, o, maps.units)});
  // The selected maps can span several pages, each a document numbered from 1.
  std::vector<std::string> pages = velmor::gcf::build_selected_maps(
      selected, c.variables.names, c.grid_columns, c.grid_x, c.grid_y, o, maps.units, maps.colour_by_kind, in.ctx);
  for (std::size_t i = 0; i < pages.size(); ++i)
    out.documents.push_back(Document{"selectedmaps_" + std::to_string(i + 1), std::move(pages[i])});
  // The scatter document is added only when the cross-validation produced partition summaries.
  if (!cv.summaries.empty())
    out.documents.push_back(
        Document{"scatter", velmor::gcf::observed_predicted_chart_json(cv, y, velmor::gcf::gcf_chart_labels())});
}

template <class P>
Result run_gcf_predict(const GcfPredictInput& in, const PredictMapParams& maps) {
  const GcfCommonParams& c = in.common;
  Context& ctx = in.ctx;
  // Every cell is predicted, so every model variable must be finite everywhere.
  SampleData<P> samples = build_gcf_sample_data<P>(in.params, in.inputs, c, ctx, true);
  ctx.progress(0.0, "Selecting variables");
  // Row indices 0..n-1, so the full-data fits predict every grid cell.
  std::vector<std::int64_t> grid_rows(c.grid_x.size());
  for (std::size_t i = 0; i < grid_rows.size(); ++i) grid_rows[i] = static_cast<std::int64_t>(i);
  velmor::gcf::CVResult cv =
      velmor::gcf::cross_validate<P>(samples.model, samples.rows, samples.y, samples.blocks, c.select_params,
                                     in.cv_params, in.partitions, in.parallel, ctx, &grid_rows, 1.0);
  const velmor::gcf::ChartLabels labels = velmor::gcf::gcf_chart_labels();
  velmor::gcf::report_selection(cv.full_selection, ctx, labels);
  // The grid predictions are taken out and cleared, so the CV result used by the reports and
  // tables no longer carries them.
  std::vector<double> grid_base = std::move(cv.grid_base);
  std::vector<double> grid_model = std::move(cv.grid_model);
  cv.grid_base.clear();
  cv.grid_model.clear();
  velmor::gcf::report_cv(cv, ctx);

  Result out;
  // grid_base is handed over by move, but grid_model is passed as is because add_predict_documents
  // still reads it below.
  velmor::gcf::add_prediction_fields(out, c.grid, std::move(grid_base), grid_model);
  velmor::gcf::add_selection_tables(out, cv.full_selection, c.variables);
  velmor::gcf::add_cv_table(out, cv, labels);
  velmor::gcf::add_oof_table(out, samples.rows, samples.y, samples.blocks, cv);
  const velmor::gcf::SelectedVariables selected = velmor::gcf::describe_selected_variables(
      in.params, cv.full_selection, c.variables, c.grid_columns, samples.rows, samples.y);
  add_predict_documents(out, in, cv, selected, samples.y, grid_model, maps);
  ctx.progress(1.0, "");
  return out;
}

// Explicit instantiations for the three policies the dispatchers use.
template Result run_gcf_predict<velmor::gcf::SwiftArith>(const GcfPredictInput&, const PredictMapParams&);
template Result run_gcf_predict<velmor::gcf::RLinuxArith>(const GcfPredictInput&, const PredictMapParams&);
template Result run_gcf_predict<velmor::gcf::RArm64Arith>(const GcfPredictInput&, const PredictMapParams&);

}  // namespace velmor::methods::gcf
