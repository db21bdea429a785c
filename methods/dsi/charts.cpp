/*
 * Builds the two JSON chart documents of the dsi method and appends them to out.documents:
 * "theta", which draws a triangle per model over its θ₁–θ₃ range, and "comparison", which plots θ
 * against each accuracy metric in its own facet. Both charts drop models whose θ values are not
 * finite, and the comparison chart also drops models whose metrics are not finite. The palette is
 * chosen from the count that remains. Data columns are index-aligned, and an NA entry ends each
 * model's polyline so that lines of different models do not join. build_dsi_charts writes the
 * theta document first, then the comparison.
 */
#include "methods/dsi/charts.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>

#include "charts/document.hpp"
#include "charts/layout.hpp"
#include "core/number_text.hpp"
#include "rcompat/rinterface.hpp"

namespace velmor::methods::dsi {
namespace {

// The palette of a chart, chosen from the number of models it keeps.
struct ChartPalette {
  // When false, every model shares colour 0 and the legend is hidden, and the comparison chart
  // labels points with text notes instead.
  bool by_model = true;  // colours and legend follow the model
  const char* name = "Dark2";
  std::int32_t classes = 8;
  // Palette index used for the dashed apex lines and the range bars.
  std::int32_t neutral = 7;  // colour of marks that belong to no single model
};

// One panel of the accuracy chart.
struct MetricPanel {
  const char* name;
  Json label;
  // Reads this panel's metric from one model's accuracy record.
  std::function<double(const ModelAccuracy&)> get;
};

using charts::array_of;
using charts::bilingual_text;
using charts::data_of;
using charts::series_of;

Json model_label() { return bilingual_text("Model", "模型"); }

bool finite_theta(const ModelResult& m) {
  return std::isfinite(m.theta_min) && std::isfinite(m.theta_probable) && std::isfinite(m.theta_max);
}

std::string theta_text(const char* symbol, double v) {
  return std::string(symbol) + " (" + format_limited(64, "%.3f", v) + ")";
}

// The low and high ends of the θ₁ and θ₃ values; 0 and 0 for none.
std::pair<double, double> theta_extent(const std::vector<const ModelResult*>& kept) {
  if (kept.empty()) return {0.0, 0.0};
  // Starts from the first θ₁ and widens over θ₁ and θ₃ only; θ₂ is added separately by
  // theta_chart.
  double lo = kept[0]->theta_min, hi = kept[0]->theta_min;
  for (const ModelResult* m : kept) {
    lo = std::min({lo, m->theta_min, m->theta_max});
    hi = std::max({hi, m->theta_min, m->theta_max});
  }
  return {lo, hi};
}

// Up to 11 models get a colour each (Dark2, then Paired); more share one colour.
ChartPalette chart_palette(std::size_t models) {
  // For example, 9 models get the 12-class Paired palette with neutral index 0, and 12 or more
  // models set by_model to false.
  if (models <= 7) return {true, "Dark2", 8, 7};
  if (models <= 11) return {true, "Paired", 12, 0};
  return {false, "Dark2", 8, 7};
}

double metric_r2(const ModelAccuracy& a) { return a.r2; }
double metric_rmse(const ModelAccuracy& a) { return a.rmse; }
double metric_mae(const ModelAccuracy& a) { return a.mae; }

// {"min": lo - 4 % of the span, "max": hi + 4 %}.
Json padded_axis_range(double lo, double hi) {
  // For example, lo 0 and hi 1 give min -0.04 and max 1.04; when lo equals hi the range is not
  // padded.
  return charts::object_of({{"min", lo - 0.04 * (hi - lo)}, {"max", hi + 0.04 * (hi - lo)}});
}

Json titled_axis_range(Json title, double lo, double hi) {
  Json r = padded_axis_range(lo, hi);
  r.set("title", std::move(title));
  return r;
}

// A text note at (x, y) aligned by `align`; the same text in both languages.
Json anchored_text_note(const std::string& text, const char* align, double x, double y) {
  return charts::object_of(
      {{"type", "text"}, {"x", x}, {"y", y}, {"align", align}, {"text", bilingual_text(text, text)}});
}

// A text note placed by `pos` around (x, y), in `panel` when it is not empty.
Json placed_text_note(const std::string& text, const char* pos, const std::string& panel, double x, double y) {
  Json n =
      charts::object_of({{"type", "text"}, {"x", x}, {"y", y}, {"pos", pos}, {"text", bilingual_text(text, text)}});
  if (!panel.empty()) n.set("panel", panel);
  return n;
}

// schema, kind, id, title, size, palette and legend, in that order.
Json summary_chart_header(const char* kind, const char* id, Json title, const ChartPalette& palette, bool legend,
                          double width, double height) {
  Json doc = charts::document_opening(kind, id, std::move(title), width, height);
  doc.set("palette", charts::palette_of(palette.name, palette.classes));
  // A legend is shown only when it is asked for and colours follow the model.
  doc.set("legend", legend && palette.by_model ? charts::legend_at("right", model_label()) : charts::legend_at("none"));
  return doc;
}

}  // namespace

void theta_chart(Result& out, const std::vector<ModelResult>& rows) {
  std::vector<const ModelResult*> kept;
  for (const ModelResult& m : rows) {
    if (finite_theta(m)) kept.push_back(&m);
  }
  const std::size_t count = kept.size();
  // Both the height and the row positions are measured in kept models.
  const auto n = static_cast<double>(count);
  const ChartPalette palette = chart_palette(count);

  const auto [lo, hi] = theta_extent(kept);
  double lo2 = lo, hi2 = hi;
  for (const ModelResult* m : kept) {
    lo2 = std::min(lo2, m->theta_probable);
    hi2 = std::max(hi2, m->theta_probable);
  }
  // For example, 3 models give H = max(91, 105) = 105, P = 83 and k ≈ 0.163.
  const double H = std::max(22.0 * n + 25.0, 105.0);
  const double P = H - 22.0;
  const double k = 13.5 / P;
  // The span has a floor of 0.05, so pad is never below 0.00175.
  const double pad = 0.035 * std::max(hi - lo, 0.05);
  // G is solved so that G = k × (xmax - xmin) whenever the G terms decide the x extent.
  // Substituting that width, (hi2 - lo2) + 2·pad + 2G, gives G(1 - 2k) = k(2·pad + hi2 - lo2).
  const double G = k * (2.0 * pad + (hi2 - lo2)) / (1.0 - 2.0 * k);
  const double xmin = std::min(lo2 - pad - G, lo - 5.5 * pad);
  const double xmax = std::max(hi + 5.5 * pad, hi2 + pad + G);
  const double W = k * (xmax - xmin);
  const double half = W / 2.0;
  const double dy = 3.5 * (n + 0.07) / P;

  std::vector<std::string> model;
  std::vector<double> theta, row, apex_theta, apex_row;
  Json breaks = Json::array(), labels = Json::array(), notes = Json::array();
  const double na = R_NaReal;
  for (std::size_t i = 0; i < count; ++i) {
    const ModelResult& m = *kept[i];
    // Rows count down from the top, so the first kept model is drawn highest; b is the triangle
    // base and a its apex.
    const double r = static_cast<double>(count - i);
    const double b = r - 0.22, a = r + 0.3;
    const double t1 = m.theta_min, t2 = m.theta_probable, t3 = m.theta_max;
    model.insert(model.end(), 5, m.label);
    // The outline runs θ₁→θ₃ along the base, up to the θ₂ apex, and back to θ₁; the NA ends this
    // model's line.
    theta.insert(theta.end(), {t1, t3, t2, t1, na});
    row.insert(row.end(), {b, b, a, b, na});
    // The apex line runs from (θ₂, base) to (θ₂, apex). It is padded with NA to five entries so
    // all columns stay the same length.
    apex_theta.insert(apex_theta.end(), {t2, t2, na, na, na});
    apex_row.insert(apex_row.end(), {b, a, na, na, na});
    breaks.push(r);
    labels.push(m.label);

    const bool below_zero = xmin < 0.0;
    const std::string s1 = theta_text("θ₁", t1), s2 = theta_text("θ₂", t2), s3 = theta_text("θ₃", t3);
    // When the x axis reaches below zero and θ₁ - pad lies in (0, W), the θ₁ note is anchored at
    // θ₁ just under the base instead of placed to its left. θ₃ mirrors this on the negative side,
    // and θ₂ is anchored beside the apex when it lies within W/2 of zero.
    if (below_zero && 0.0 < t1 - pad && t1 - pad < W) {
      notes.push(anchored_text_note(s1, "start", t1, b - dy));
    } else {
      notes.push(placed_text_note(s1, "left", "", t1 - pad, r - 0.05));
    }
    if (below_zero && t3 + pad < 0.0 && 0.0 < t3 + pad + W) {
      notes.push(anchored_text_note(s3, "end", t3, b - dy));
    } else {
      notes.push(placed_text_note(s3, "right", "", t3 + pad, r - 0.05));
    }
    if (below_zero && -half < t2 && t2 < half) {
      notes.push(t2 < 0.0 ? anchored_text_note(s2, "end", t2 - pad, r + 0.4)
                          : anchored_text_note(s2, "start", t2 + pad, r + 0.4));
    } else {
      notes.push(placed_text_note(s2, "center", "", t2, r + 0.44));
    }
  }
  // A vertical line marks zero whenever the axis extends below it.
  if (xmin < 0.0) notes.push(charts::object_of({{"type", "vline"}, {"value", 0}}));

  const Json axis_title = bilingual_text("Degree of spatial interpretability (DSI, θ)", "空间解释度(DSI,θ)");

  Json doc = summary_chart_header("line", "dsi-theta", bilingual_text("θ range by model", "各模型的 θ 范围"), palette,
                                  false, 140, H);
  doc.set("subtitle", bilingual_text("Triangle base θ₁ to θ₃, apex (dashed) at θ₂; models ordered by θ₃.",
                                     "三角形底边从 θ₁ 到 θ₃,顶点(虚线)位于 θ₂;模型按 θ₃ 排序。"));
  doc.set("data",
          data_of({charts::text_column("model", model_label(), model),
                   charts::number_column("theta", axis_title, theta), charts::number_column("row", model_label(), row),
                   charts::number_column("apex_theta", bilingual_text("θ₂", "θ₂"), apex_theta),
                   charts::number_column("apex_row", model_label(), apex_row)}));
  doc.set("x", titled_axis_range(axis_title, xmin, xmax));
  // Rows run from 1 to n; the extra room above row n leaves space for the θ₂ notes.
  Json y = padded_axis_range(0.55, n + 0.62);
  y.set("breaks", std::move(breaks));
  y.set("labels", std::move(labels));
  doc.set("y", std::move(y));
  Json apex = series_of("line", "apex_theta", "apex_row");
  apex.set("dash", true);
  apex.set("color", palette.neutral);
  Json outline = series_of("line", "theta", "row");
  // Outlines are grouped by model when each model has its own colour, and otherwise use colour 0.
  if (palette.by_model) {
    outline.set("group", "model");
  } else {
    outline.set("color", 0);
  }
  doc.set("series", array_of({std::move(apex), std::move(outline)}));
  doc.set("annotations", std::move(notes));
  out.documents.push_back(Document{"theta", doc.dump()});
}

void accuracy_chart(Result& out, const std::vector<ModelResult>& rows, const std::vector<ModelAccuracy>& accuracy) {
  const MetricPanel metrics[] = {
      {"R2", bilingual_text("R² (1 − SSE/SST)", "R²(1 − SSE/SST)"), metric_r2},
      {"RMSE", bilingual_text("RMSE", "RMSE"), metric_rmse},
      {"MAE", bilingual_text("MAE", "MAE"), metric_mae},
  };
  std::vector<std::size_t> kept;
  std::vector<const ModelResult*> kept_rows;
  // Only indices present in both vectors are considered, and rows[j] pairs with accuracy[j].
  for (std::size_t j = 0; j < rows.size() && j < accuracy.size(); ++j) {
    const ModelAccuracy& a = accuracy[j];
    if (finite_theta(rows[j]) && std::isfinite(a.r2) && std::isfinite(a.rmse) && std::isfinite(a.mae)) {
      kept.push_back(j);
      kept_rows.push_back(&rows[j]);
    }
  }
  const ChartPalette palette = chart_palette(kept.size());
  const auto [lo, hi] = theta_extent(kept_rows);
  // The θ span has a floor of 0.1, so the y padding never collapses.
  const double s = std::max(hi - lo, 0.1);

  std::vector<std::string> metric, model;
  std::vector<double> value, theta_range, theta_probable;
  Json notes = Json::array(), labels = Json::object(), panels = Json::object();
  const double na = R_NaReal;
  for (const MetricPanel& panel : metrics) {
    double vmin = 0.0, vmax = 0.0;
    // The range starts from the first kept value; with no kept models it stays 0 to 0.
    for (std::size_t t = 0; t < kept.size(); ++t) {
      const double v = panel.get(accuracy[kept[t]]);
      vmin = t == 0 ? v : std::min(vmin, v);
      vmax = t == 0 ? v : std::max(vmax, v);
    }
    // For example, R² values from 0.6 to 0.8 give candidates 0.016, 0.048 and 0.01, so pad is
    // 0.048. The x range is then padded again by 4 % in padded_axis_range.
    const double pad = std::max({0.08 * (vmax - vmin), 0.06 * std::max(std::fabs(vmin), std::fabs(vmax)), 0.01});
    for (const std::size_t j : kept) {
      const ModelResult& m = rows[j];
      const double v = panel.get(accuracy[j]);
      metric.insert(metric.end(), 3, panel.name);
      model.insert(model.end(), 3, m.label);
      // Three entries per model and metric: the horizontal range from θ₁ to θ₃ at the metric
      // value, ending in NA. θ₂ sits only in the first entry.
      value.insert(value.end(), {v, v, na});
      theta_range.insert(theta_range.end(), {m.theta_min, m.theta_max, na});
      theta_probable.insert(theta_probable.end(), {m.theta_probable, na, na});
      if (!palette.by_model) {
        // Without per-model colours, each point is named by a note in its own panel, to the right
        // of the θ₂ point.
        Json note = placed_text_note(m.label, "right", panel.name, v, m.theta_probable);
        note.set("offset", 0.35);
        notes.push(std::move(note));
      }
    }
    labels.set(panel.name, panel.label);
    panels.set(panel.name, charts::object_of({{"x", padded_axis_range(vmin - pad, vmax + pad)}}));
  }

  Json doc = summary_chart_header("scatter", "dsi-accuracy", bilingual_text("DSI and accuracy metrics", "DSI 与精度指标"),
                                  palette, true, charts::kPanelMaxWidth, 75);
  doc.set("data", data_of({charts::text_column("metric", bilingual_text("Metric", "指标"), metric),
                           charts::text_column("model", model_label(), model),
                           charts::number_column("value", bilingual_text("Accuracy", "精度"), value),
                           charts::number_column("theta_range", bilingual_text("θ₁–θ₃", "θ₁–θ₃"), theta_range),
                           charts::number_column("theta_probable", bilingual_text("θ₂", "θ₂"), theta_probable)}));
  // The padding is asymmetric: 6 % of the span below and 10 % above.
  doc.set("y", titled_axis_range(bilingual_text("DSI (θ)", "DSI(θ)"), lo - 0.06 * s, hi + 0.1 * s));
  Json order = Json::array();
  for (const MetricPanel& panel : metrics) order.push(panel.name);
  doc.set("facet", charts::object_of({{"by", "metric"},
                                      {"order", std::move(order)},
                                      {"scales", "free_x"},
                                      {"label", "x"},
                                      {"tags", "a"},
                                      {"labels", std::move(labels)},
                                      {"panels", std::move(panels)}}));
  Json range = series_of("line", "value", "theta_range");
  range.set("color", palette.neutral);
  range.set("caps", true);
  range.set("label", bilingual_text("θ₁–θ₃ range", "θ₁–θ₃ 范围"));
  Json point = series_of("point", "value", "theta_probable");
  if (palette.by_model) {
    point.set("group", "model");
  } else {
    point.set("color", 0);
    point.set("label", bilingual_text("θ₂", "θ₂"));
  }
  doc.set("series", array_of({std::move(range), std::move(point)}));
  doc.set("annotations", std::move(notes));
  out.documents.push_back(Document{"comparison", doc.dump()});
}

void build_dsi_charts(Result& out, const std::vector<ModelResult>& dsi_rows,
                      const std::vector<ModelResult>& accuracy_rows, const std::vector<ModelAccuracy>& accuracy) {
  theta_chart(out, dsi_rows);
  accuracy_chart(out, accuracy_rows, accuracy);
}

}  // namespace velmor::methods::dsi
