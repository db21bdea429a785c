#include "methods/gcf/predict_step.hpp"

#include <optional>

#include "charts/outline.hpp"
#include "core/error.hpp"
#include "gcf/arith.hpp"
#include "gcf/charts_cv.hpp"
#include "gcf/charts_feature.hpp"
#include "gcf/charts_maps.hpp"
#include "gcf/cv_report.hpp"
#include "methods/gcf/cross_validation.hpp"
#include "methods/gcf/sample_data.hpp"
#include "methods/gcf/selected_variables.hpp"
#include "methods/gcf/selection.hpp"

namespace velmor::methods {

namespace {

[[noreturn]] void throw_length_mismatch(const char* what) {
  throw_error(7, std::string("Internal error: the ") + what + " do not match the samples.",
              std::string("内部错误:") + what + " 与样本不符。");
}

}  // namespace

PredictMapParams read_predict_map_params(const Params& params, const Inputs& inputs) {
  PredictMapParams m;
  m.units = params.map_units();
  m.colourByKind = params.choice(param_spec(gcf_predict_own_params, "map_colours")) == "kind";
  // The outline itself is drawn late; the name must already be an input.
  if (params.has("boundary")) (void)inputs.table(params.string("boundary"));
  return m;
}

void add_prediction_fields(Result& out, const std::string& grid, std::vector<double> base,
                           std::vector<double> model) {
  if (base.size() != model.size()) throw_length_mismatch("grid predictions");
  std::vector<double> diff(base.size());
  for (std::size_t i = 0; i < diff.size(); ++i) diff[i] = model[i] - base[i];
  add_prediction_fields(out, grid, std::move(base), std::move(model), std::move(diff), "gcf");
}

void add_prediction_fields(Result& out, const std::string& grid, std::vector<double> base,
                           std::vector<double> model, std::vector<double> diff, const std::string& model_id) {
  if (base.size() != model.size() || diff.size() != base.size()) throw_length_mismatch("grid predictions");
  Output& f = out.add_fields("prediction", grid);
  f.columns.push_back(Column::doubles("pred_base", std::move(base)));
  f.columns.push_back(Column::doubles("pred_" + model_id, std::move(model)));
  f.columns.push_back(Column::doubles("pred_diff", std::move(diff)));
}

void add_oof_table(Result& out, const std::vector<std::int64_t>& rows, const std::vector<double>& y,
                   const std::vector<std::string>& blocks, const gcf::CVResult& cv, const std::string& row_column,
                   const std::string& model_id) {
  const std::size_t n = rows.size();
  if (y.size() != n || blocks.size() != n) throw_length_mismatch("responses or blocks");
  const std::size_t parts = cv.partitions.size();
  if (cv.foldIds.size() != parts || cv.oofBase.size() != parts || cv.oofModel.size() != parts)
    throw_length_mismatch("fold lists");
  for (std::size_t p = 0; p < parts; ++p)
    if (cv.foldIds[p].size() != n || cv.oofBase[p].size() != n || cv.oofModel[p].size() != n)
      throw_length_mismatch("out-of-fold lists");
  std::vector<std::int32_t> gridRow(n);
  std::vector<std::optional<std::string>> block(n);
  for (std::size_t i = 0; i < n; ++i) {
    gridRow[i] = static_cast<std::int32_t>(rows[i] + 1);
    block[i] = blocks[i];
  }
  Output& t = out.add_table("oof");
  t.columns.push_back(Column::ints(row_column, std::move(gridRow)));
  t.columns.push_back(Column::doubles("y", y));
  t.columns.push_back(Column::strings("block", std::move(block)));
  for (std::size_t p = 0; p < parts; ++p) {
    const std::string& name = cv.partitions[p];
    t.columns.push_back(Column::ints("fold_" + name, cv.foldIds[p]));
    t.columns.push_back(Column::doubles("oof_base_" + name, cv.oofBase[p]));
    t.columns.push_back(Column::doubles("oof_" + model_id + "_" + name, cv.oofModel[p]));
  }
}

void add_predict_documents(Result& out, const GcfPredictInput& in, const gcf::CVResult& cv,
                           const gcf::SelectedVariables& selected, const std::vector<double>& y,
                           const std::vector<double>& gridModel, const PredictMapParams& maps) {
  const GcfCommonParams& c = in.common;
  const std::optional<charts::MapOutline> outline =
      charts::make_map_outline(in.params, in.inputs, c.gridX, c.gridY, in.ctx, &in.inputs.table(c.grid));
  const charts::MapOutline* o = outline ? &*outline : nullptr;
  const std::string response = in.params.string("y");
  out.documents.push_back(Document{
      "feature", gcf::build_gcf_feature_figure(cv, selected, y, c.gridX, c.gridY, gridModel, response, o, maps.units)});
  out.documents.push_back(Document{
      "predictionplot", gcf::build_gcf_cv_prediction_chart(cv, c.gridX, c.gridY, gridModel, response, o, maps.units)});
  std::vector<std::string> pages = gcf::build_selected_maps(selected, c.variables.names, c.gridColumns, c.gridX,
                                                            c.gridY, o, maps.units, maps.colourByKind, in.ctx);
  for (std::size_t i = 0; i < pages.size(); ++i)
    out.documents.push_back(Document{"selectedmaps_" + std::to_string(i + 1), std::move(pages[i])});
  if (!cv.summaries.empty())
    out.documents.push_back(Document{"scatter", gcf::observed_predicted_chart_json(cv, y, gcf::gcf_chart_labels())});
}

template <class P>
Result run_gcf_predict(const GcfPredictInput& in, const PredictMapParams& maps) {
  const GcfCommonParams& c = in.common;
  Context& ctx = in.ctx;
  // Every cell is predicted, so every model variable must be finite everywhere.
  SampleData<P> samples = build_gcf_sample_data<P>(in.params, in.inputs, c, ctx, true);
  ctx.progress(0.0, "Selecting variables");
  std::vector<std::int64_t> gridRows(c.gridX.size());
  for (std::size_t i = 0; i < gridRows.size(); ++i) gridRows[i] = static_cast<std::int64_t>(i);
  gcf::CVResult cv = gcf::cross_validate<P>(samples.model, samples.rows, samples.y, samples.blocks, c.selectParams,
                                            in.cvParams, in.partitions, in.parallel, ctx, &gridRows, 1.0);
  const gcf::ChartLabels labels = gcf::gcf_chart_labels();
  gcf::report_selection(cv.fullSelection, ctx, labels);
  std::vector<double> gridBase = std::move(cv.gridBase);
  std::vector<double> gridModel = std::move(cv.gridModel);
  cv.gridBase.clear();
  cv.gridModel.clear();
  gcf::report_cv(cv, ctx);

  Result out;
  add_prediction_fields(out, c.grid, std::move(gridBase), gridModel);
  gcf::add_selection_tables(out, cv.fullSelection, c.variables);
  gcf::add_cv_table(out, cv, labels);
  add_oof_table(out, samples.rows, samples.y, samples.blocks, cv);
  const gcf::SelectedVariables selected =
      gcf::describe_selected_variables(in.params, cv.fullSelection, c.variables, c.gridColumns, samples.rows,
                                       samples.y);
  add_predict_documents(out, in, cv, selected, samples.y, gridModel, maps);
  ctx.progress(1.0, "");
  return out;
}

template Result run_gcf_predict<gcf::SwiftArith>(const GcfPredictInput&, const PredictMapParams&);
template Result run_gcf_predict<gcf::RLinuxArith>(const GcfPredictInput&, const PredictMapParams&);
template Result run_gcf_predict<gcf::RArm64Arith>(const GcfPredictInput&, const PredictMapParams&);

}  // namespace velmor::methods
