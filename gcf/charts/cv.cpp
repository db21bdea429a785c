/*
 * Builds the cross-validation charts as JSON documents from the per-partition summaries of a
 * CVResult. These are bar charts of the baseline's and the model's mean R² with SD error bars and
 * a change text above each partition, the gcf prediction map, and a scatter of out-of-fold
 * predictions against observations. Every bar chart takes the same two-rows-per-summary table from
 * r2_columns. r2_axis_range gives the y range that the gcf bar panels share and that the annotated
 * sda/sdo chart uses, so the texts fit above the bars. The Json builders return panels for the
 * panel figures; the string builders dump a whole document.
 */
#include "gcf/charts/cv.hpp"

#include "charts/document.hpp"
#include "charts/map_chart.hpp"
#include "charts/panels.hpp"
#include "core/number_text.hpp"
#include "gcf/charts/common.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace velmor::gcf {

using charts::array_of;
using charts::axis_range;
using charts::legend_at;
using charts::object_of;

namespace {

// The baseline's category in the model column; it is also the key of baseline_labels, so both must
// keep the same text.
constexpr const char* kBaseline = "Baseline (X)";

// Lets an SD that is NaN or infinite add no height, instead of turning a bar top or an axis bound
// into NaN or infinity.
double sd_or_zero(double sd) { return std::isfinite(sd) ? sd : 0.0; }

// The height above which the change of one partition is written: the top of
// the higher bar, never below 0; NaN when the baseline's top is.
double annotation_height(const PartitionSummary& s) {
  // Example: base 0.40 ± 0.05 and model 0.50 ± 0.10 give tops 0.45 and 0.60, so the text sits at
  // 0.60; two bars below zero put it at 0.
  const double top_base = s.r2_base_mean + sd_or_zero(s.r2_base_sd);
  const double top_model = s.r2_model_mean + sd_or_zero(s.r2_model_sd);
  double y = top_base < top_model ? top_model : top_base;
  if (y < 0) y = 0;
  return y;
}

// A difference that is not finite, as from a NaN mean on either side, gives the fixed undefined
// text instead of a number.
Json change_text(const PartitionSummary& s, bool number_only) {
  const double d = s.r2_model_mean - s.r2_base_mean;
  if (!std::isfinite(d)) return bilingual_text("R² undefined: a fold's y is constant", "R² 无定义：某折测试 y 无变化");
  // A percentage needs a positive base; otherwise the difference itself.
  const std::string number =
      s.r2_base_mean > 0 ? format_limited(64, "%+.1f%%", s.r2_improvement) : format_limited(64, "%+.3f", d);
  // The bare figure, the same text in both languages; for example a base of -0.1 and a model of
  // 0.2 give "+0.300", and a positive base with r2_improvement 20 gives "+20.0%".
  if (number_only) return bilingual_text(number, number);
  return bilingual_text("R² change " + number, "R² 变化 " + number);
}

// A bold text mark above (x, annotation_height); panel is given only by the faceted chart, naming
// the summary's partition as its facet.
Json annotation(const PartitionSummary& s, bool number_only, double x, const std::string* panel) {
  Json a = object_of({{"type", "text"}, {"x", x}, {"y", annotation_height(s)}, {"pos", "above"}, {"strong", true}});
  if (panel != nullptr) a.set("panel", Json(*panel));
  a.set("text", change_text(s, number_only));
  return a;
}

// Any partition other than "spatial" is titled as random folds.
Json fold_title(const std::string& partition) {
  return partition == "spatial" ? bilingual_text("Spatial-block folds", "空间块折") : bilingual_text("Random folds", "随机折");
}

// The data columns of R² bars: two rows per summary, the baseline's and the
// model's; "partition" first when the bars are faceted.
Json r2_columns(const std::vector<PartitionSummary>& summaries, const std::string& model_label,
                bool with_partition) {
  // Example: summaries for spatial and random give four rows, spatial/baseline, spatial/model,
  // random/baseline, random/model, each with its mean and SD.
  std::vector<std::string> partitions;
  std::vector<std::string> models;
  std::vector<double> r2;
  std::vector<double> sd;
  for (const PartitionSummary& s : summaries) {
    partitions.insert(partitions.end(), 2, s.partition);
    models.push_back(kBaseline);
    models.push_back(model_label);
    r2.push_back(s.r2_base_mean);
    r2.push_back(s.r2_model_mean);
    sd.push_back(s.r2_base_sd);
    sd.push_back(s.r2_model_sd);
  }
  Json columns = Json::array();
  if (with_partition) {
    columns.push(data_column("partition", bilingual_text("Partition", "划分"), "strings", string_array(partitions)));
  }
  columns.push(data_column("model", bilingual_text("Model", "模型"), "strings", string_array(models)));
  columns.push(data_column("R2", bilingual_text("R² (mean over folds)", "R²(各折平均)"), "numbers", number_array(r2)));
  columns.push(data_column("sd", bilingual_text("SD over folds", "各折标准差"), "numbers", number_array(sd)));
  return object_of({{"columns", std::move(columns)}});
}

// {"Baseline (X)": its bilingual name}: the model bar names the model alike
// in both languages.
Json baseline_labels() { return object_of({{kBaseline, bilingual_text(kBaseline, "基线(X)")}}); }

// The x axis of one-partition bars, where only the baseline category gets a bilingual label.
Json baseline_category_labels() { return object_of({{"categoryLabels", baseline_labels()}}); }

Json r2_axis_title() {
  return bilingual_text("R² = 1 − SSE/SST (mean over folds ± SD)", "R² = 1 − SSE/SST(各折平均 ± 标准差)");
}

// A series list of one mark in colour 1, with error bars when a column is named.
Json one_series(const char* mark, const char* x, const char* y, const char* error) {
  Json s = charts::series_of(mark, x, y);
  if (error != nullptr) s.set("error", Json(error));
  s.set("color", Json(1));
  return array_of({std::move(s)});
}

// Bars of mean R² per model category, with the sd column as error bars.
Json bar_series() { return one_series("bar", "model", "R2", "sd"); }

// One gcf bar panel: the baseline and the model of one partition on the
// y range all panels share.
Json gcf_bar_panel(const PartitionSummary& s, const R2AxisRange& range) {
  // A 90 by 80 mm panel with the id gcf-cv-<partition>; the shared range keeps the panels' y
  // scales equal and leaves room above every bar for the change text at category position 0.5.
  Json doc = make_chart_document("gcf-cv-" + s.partition, "bar", fold_title(s.partition), "Set2", 90, 80);
  doc.set("data", r2_columns({s}, gcf_chart_labels().model_label, false));
  doc.set("x", baseline_category_labels());
  doc.set("y", axis_range(r2_axis_title(), range.min, range.max));
  doc.set("legend", legend_at("none"));
  doc.set("series", bar_series());
  doc.set("annotations", array_of({r2_change_annotation(s, false, 0.5)}));
  return doc;
}

}  // namespace

Json r2_change_annotation(const PartitionSummary& summary, bool number_only, double x) {
  return annotation(summary, number_only, x, nullptr);
}

R2AxisRange r2_axis_range(const std::vector<PartitionSummary>& summaries) {
  R2AxisRange r;
  // Top and bottom grow from their start at 0, so the range always includes 0; a mean that is not
  // finite is skipped.
  const auto widen = [&r](double mean, double sd) {
    if (!std::isfinite(mean)) return;
    const double s = sd_or_zero(sd);
    if (mean + s > r.top) r.top = mean + s;
    if (mean - s < r.bottom) r.bottom = mean - s;
  };
  for (const PartitionSummary& s : summaries) {
    widen(s.r2_base_mean, s.r2_base_sd);
    widen(s.r2_model_mean, s.r2_model_sd);
  }
  // Headroom of 20% above the top, or 12% of the span if that is more. Example: top 0.6 and bottom
  // 0 give max(0.72, 0.672) = 0.72 and min = 0 − 0.04 × 0.72 = −0.0288; top 0 and bottom −0.5 give
  // a max of 0.06.
  r.max = std::max(1.2 * r.top, r.top + 0.12 * (r.top - r.bottom));
  // When top and bottom are both 0 (no finite mean, or every bar at 0), max would be 0 and becomes
  // 1.
  if (!(r.max > 0)) r.max = 1;
  r.min = r.bottom - 0.04 * (r.max - r.bottom);
  return r;
}

Json build_cv_r2_panel(const CVResult& cv) {
  const std::string model = gcf_chart_labels().model_label;
  Json doc = make_chart_document("gcf-cv", "bar", bilingual_text("Cross-validated R²", "交叉验证 R²"), "Set2", 90, 68);
  doc.set("data", r2_columns(cv.summaries, model, true));
  const R2AxisRange range = r2_axis_range(cv.summaries);

  std::vector<std::string> order;
  Json annotations = Json::array();
  for (std::size_t i = 0; i < cv.summaries.size(); ++i) {
    const PartitionSummary& s = cv.summaries[i];
    // Partitions keep the order of their first summary; each annotation goes at i, the summary's
    // index, taken as the category position of its pair of grouped bars.
    if (std::find(order.begin(), order.end(), s.partition) == order.end()) order.push_back(s.partition);
    annotations.push(r2_change_annotation(s, true, static_cast<double>(i)));
  }
  Json x = charts::ordered_axis(bilingual_text("Partition", "划分"), order);
  // Bilingual category labels exist only for "spatial" and "random".
  x.set("categoryLabels",
        object_of({{"spatial", bilingual_text("Spatial", "空间块")}, {"random", bilingual_text("Random", "随机")}}));
  doc.set("x", std::move(x));
  doc.set("y", axis_range(bilingual_text("R² (mean over folds ± SD)", "R²(各折平均 ± 标准差)"), range.min, range.max));
  Json legend = legend_at("right", bilingual_text("Model", "模型"));
  legend.set("labels", baseline_labels());
  doc.set("legend", std::move(legend));
  Json bar = charts::series_of("bar", "partition", "R2");
  // One bar series on the partition axis, split into one bar per model by the model column.
  bar.set("group", Json("model"));
  bar.set("error", Json("sd"));
  doc.set("series", array_of({std::move(bar)}));
  doc.set("annotations", std::move(annotations));
  return doc;
}

std::string build_cv_r2_chart(const CVResult& cv, const ChartLabels& labels) {
  Json doc = make_chart_document(labels.prefix + "-cv", "bar", bilingual_text("Cross-validated R²", "交叉验证 R²"),
                                 "Set2", 140, 85);
  doc.set("data", r2_columns(cv.summaries, labels.model_label, true));
  doc.set("caption", bilingual_text("Bars: mean R² over folds. The observed-predicted chart's R² is pooled over all "
                                    "out-of-fold values.",
                                    "柱:各折 R² 的平均。观测-预测图的 R² 按全部折外预测合并计算。"));
  doc.set("x", baseline_category_labels());
  // The y axis starts at zero. With annotate_change, the shared range's max is added to it to
  // raise its top for the change texts, and the axis is set on the document again to carry that
  // max.
  Json y = charts::axis_from_zero(r2_axis_title());
  doc.set("y", y);
  doc.set("legend", legend_at("none"));
  // One facet per partition, tagged from a; each annotation names its facet through panel.
  doc.set("facet",
          object_of({{"by", "partition"},
                     {"tags", "a"},
                     {"labels", object_of({{"spatial", fold_title("spatial")}, {"random", fold_title("random")}})}}));
  doc.set("series", bar_series());
  if (labels.annotate_change) {
    Json annotations = Json::array();
    for (const PartitionSummary& s : cv.summaries) annotations.push(annotation(s, false, 0.5, &s.partition));
    doc.set("annotations", std::move(annotations));
    y.set("max", Json(r2_axis_range(cv.summaries).max));
    doc.set("y", std::move(y));
  }
  return doc.dump();
}

Json build_gcf_prediction_map(const std::vector<double>& x, const std::vector<double>& y,
                              const std::vector<double>& predicted, const std::string& response,
                              const charts::MapOutline* outline, const std::string& map_units, bool own_frame) {
  // map_cells checks the lengths (status 7) and keeps only the cells inside the outline; own_frame
  // is passed on as the map's north-arrow flag.
  const MapCells cells = map_cells("gcf-prediction-map", x, y, predicted, outline);
  return charts::make_map_chart(tile_map_spec("gcf-prediction-map", bilingual_text("GCF prediction", "GCF 预测"),
                                              cells.x, cells.y, cells.value, predicted_value_label(response),
                                              "YlOrRd", outline, map_units, own_frame));
}

std::string build_gcf_cv_prediction_chart(const CVResult& cv, const std::vector<double>& x,
                                          const std::vector<double>& y, const std::vector<double>& predicted,
                                          const std::string& response, const charts::MapOutline* outline,
                                          const std::string& map_units) {
  // One range for every bar panel so their y scales match.
  const R2AxisRange range = r2_axis_range(cv.summaries);
  std::vector<Json> panels;
  for (const PartitionSummary& s : cv.summaries) panels.push_back(gcf_bar_panel(s, range));
  // With the default two partitions the figure's key carries the north arrow
  // and scale bar of the map.
  const bool two_bars = panels.size() == 2;
  panels.push_back(build_gcf_prediction_map(x, y, predicted, response, outline, map_units, !two_bars));
  // Two columns at most: two partitions put the bars side by side and the map alone in the second
  // row, and add_panel_key is given index 2, the map's place after the two bars.
  const auto columns = static_cast<std::int32_t>(std::min<std::size_t>(panels.size(), 2));
  Json doc = charts::make_panels_chart(
      "gcf-cv-map", bilingual_text("Cross-validated R² and the GCF prediction", "交叉验证 R² 与 GCF 预测"), panels,
      columns, 0, Json(), outline_columns(outline));
  if (two_bars) charts::add_panel_key(doc, charts::PanelKeySpec{std::vector<std::int32_t>{2}, Json()});
  return doc.dump();
}

Json build_observed_predicted_chart(const CVResult& cv, const std::vector<double>& observed,
                                    const ChartLabels& labels, bool panel_form) {
  const std::string id = labels.prefix + "-observed-predicted";
  // An empty partition list leaves nothing to choose and is a caller fault.
  if (cv.partitions.empty()) throw_chart_fault(id, "there is no partition", "没有划分");
  // chosen ends at the last partition named "spatial", or stays 0 when there is none.
  std::size_t chosen = 0;
  for (std::size_t i = 0; i < cv.partitions.size(); ++i) {
    if (cv.partitions[i] == "spatial") chosen = i;
  }
  // Both checks come before oof is indexed: the chosen partition must have a prediction vector at
  // least as long as observed.
  if (chosen >= cv.oof_model.size() || cv.oof_model[chosen].size() < observed.size()) {
    throw_chart_fault(id, "the out-of-fold predictions are fewer than the observations",
                      "折外预测少于观测值");
  }
  const std::vector<double>& oof = cv.oof_model[chosen];
  std::vector<double> predicted;
  std::vector<double> obs;
  for (std::size_t i = 0; i < observed.size(); ++i) {
    // A NaN prediction drops its pair, so predicted and obs keep the same length and stay aligned;
    // for example oof {1, NaN, 3} with observed {2, 4, 6} gives the pairs (1, 2) and (3, 6).
    if (std::isnan(oof[i])) continue;
    predicted.push_back(oof[i]);
    obs.push_back(observed[i]);
  }

  // The panel form's title leaves out the model name; the standalone title puts it first.
  const bool spatial = cv.partitions[chosen] == "spatial";
  Json title;
  if (panel_form) {
    title = spatial ? bilingual_text("Observed vs predicted (spatial-block folds)", "观测值与预测值(空间块折)")
                    : bilingual_text("Observed vs predicted (random folds)", "观测值与预测值(随机折)");
  } else {
    title = spatial ? bilingual_text(labels.model_label + ": observed vs predicted (spatial blocks)",
                                     labels.model_label + ":观测值与预测值(空间块)")
                    : bilingual_text(labels.model_label + ": observed vs predicted (random folds)",
                                     labels.model_label + ":观测值与预测值(随机折)");
  }
  Json doc = make_chart_document(id, "scatter", std::move(title), "Set2", 90, 80);
  doc.set("data", charts::data_of({charts::number_column(
                                       "pred", bilingual_text("Predicted (out of fold)", "预测值(折外)"), predicted),
                                   charts::number_column("obs", bilingual_text("Observed", "观测值"), obs)}));
  doc.set("series", one_series("point", "pred", "obs", nullptr));
  // Asks for the identity line and an R² of the points, with the observed values on y.
  doc.set("fit", object_of({{"method", "identity"}, {"r2", true}, {"observed", "y"}}));
  // Only the standalone chart explains that this R² is pooled; the feature figure says so in its
  // own caption.
  if (!panel_form) {
    doc.set("caption", bilingual_text("R² pooled over all out-of-fold values; the R² chart shows the fold mean.",
                                      "R² 按全部折外预测合并计算;R² 图为各折平均。"));
  }
  return doc;
}

std::string observed_predicted_chart_json(const CVResult& cv, const std::vector<double>& observed,
                                          const ChartLabels& labels) {
  return build_observed_predicted_chart(cv, observed, labels, false).dump();
}

}  // namespace velmor::gcf
