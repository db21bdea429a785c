#include "methods/lisp/charts.hpp"

#include <cmath>
#include <cstdio>
#include <limits>
#include <utility>

#include "charts/document.hpp"
#include "charts/layout.hpp"
#include "core/error.hpp"
#include "methods/lisp/pipeline.hpp"

namespace velmor::methods::lisp {
namespace {

using charts::bilingual_text;

[[noreturn]] void throw_chart_input(const char* what) {
  throw_error(VELMOR_E_INTERNAL, std::string("A lisp chart got unusable input: ") + what + ".",
              std::string("lisp 图表的输入不可用:") + what + "。");
}

// printf into the 64-byte buffer the labels are written into.
template <class... Args>
std::string printf64(const char* format, Args... args) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, format, args...);
  return buffer;
}

Json axis(Json title, double min, double max) {
  Json a = Json::object();
  a.set("title", std::move(title));
  a.set("min", Json(min));
  a.set("max", Json(max));
  return a;
}

double largest(std::span<const double> values) {
  double m = values[0];
  for (const double v : values) {
    if (v > m) m = v;
  }
  return m;
}

Json variogram_caption(bool by_hand, bool automap) {
  if (by_hand) {
    return automap ? bilingual_text("automap (gstat) fit; a = 3 × range parameter; κ set by hand.",
                                    "automap(gstat)拟合;a = 3 × 变程参数;κ 为手动指定。")
                   : bilingual_text("Grid-search fit; a = 3 × range parameter; κ set by hand.",
                                    "网格搜索拟合;a = 3 × 变程参数;κ 为手动指定。");
  }
  return automap ? bilingual_text("automap (gstat) fit; a = 3 × range parameter; κ = multiplier × a.",
                                  "automap(gstat)拟合;a = 3 × 变程参数;κ = 倍数 × a。")
                 : bilingual_text("Grid-search fit; a = 3 × range parameter; κ = multiplier × a.",
                                  "网格搜索拟合;a = 3 × 变程参数;κ = 倍数 × a。");
}

}  // namespace

Json chart_document(const char* kind, const char* id, Json title, const char* palette, double width,
                    double height) {
  Json size = Json::object();
  size.set("width", Json(width));
  size.set("height", Json(height));
  Json pal = Json::object();
  pal.set("name", Json(palette));
  Json doc = Json::object();
  doc.set("schema", Json(charts::kSchema));
  doc.set("kind", Json(kind));
  doc.set("id", Json(id));
  doc.set("title", std::move(title));
  doc.set("size", std::move(size));
  doc.set("palette", std::move(pal));
  return doc;
}

Json data_columns(std::vector<Json> columns) {
  Json list = Json::array();
  for (Json& c : columns) list.push(std::move(c));
  Json data = Json::object();
  data.set("columns", std::move(list));
  return data;
}

void add_vline(Json& annotations, double value) {
  Json a = Json::object();
  a.set("type", Json("vline"));
  a.set("value", Json(value));
  annotations.push(std::move(a));
}

void add_text_annotation(Json& annotations, double offset, double x, double y, const std::string& text,
                         bool end_aligned) {
  Json a = Json::object();
  a.set("type", Json("text"));
  a.set("x", Json(end_aligned ? x - offset : x + offset));
  a.set("y", Json(y));
  a.set("text", bilingual_text(text, text));
  if (end_aligned) a.set("align", Json("end"));
  annotations.push(std::move(a));
}

Json variogram_chart(const PipelineResult& result, std::span<const double> curve_dist,
                     std::span<const double> curve_value) {
  const std::vector<double>& bins = result.vario_dist;
  const std::vector<double>& gamma = result.vario_gamma;
  if (bins.empty() || gamma.size() != bins.size()) throw_chart_input("variogram bins");
  if (curve_dist.size() != curve_value.size()) throw_chart_input("variogram curve");
  const double nan = std::numeric_limits<double>::quiet_NaN();

  std::vector<double> dist(curve_dist.begin(), curve_dist.end());
  dist.insert(dist.end(), bins.begin(), bins.end());
  std::vector<double> model(curve_value.begin(), curve_value.end());
  model.resize(dist.size(), nan);
  std::vector<double> semivariance(curve_dist.size(), nan);
  semivariance.insert(semivariance.end(), gamma.begin(), gamma.end());

  Json doc = chart_document("line", "lisp-variogram",
                            bilingual_text("Semivariogram of y and the local extent κ", "y 的半变异函数与局部范围 κ"),
                            "Dark2", 90, 90);
  std::vector<Json> columns;
  columns.push_back(charts::number_column("dist", bilingual_text("Distance (km)", "距离(km)"), dist));
  columns.push_back(charts::number_column("model", bilingual_text("Exponential model", "指数模型"), model));
  columns.push_back(charts::number_column("gamma", bilingual_text("Empirical", "经验值"), semivariance));
  doc.set("data", data_columns(std::move(columns)));

  const double kappa = result.kappa;
  const double a = result.fit.range;
  const double sill = result.fit.sill;
  const double xmax = std::max(largest(bins), kappa) * 1.05;
  const double ymax = std::max(largest(gamma), sill) * 1.08;
  doc.set("x", axis(bilingual_text("Distance (km)", "距离(km)"), 0, xmax));
  doc.set("y", axis(bilingual_text("Semivariance", "半方差"), 0, ymax));

  Json series = Json::array();
  Json line = Json::object();
  line.set("mark", Json("line"));
  line.set("x", Json("dist"));
  line.set("y", Json("model"));
  line.set("label", bilingual_text("Exponential model", "指数模型"));
  line.set("color", Json(0));
  series.push(std::move(line));
  Json points = Json::object();
  points.set("mark", Json("point"));
  points.set("x", Json("dist"));
  points.set("y", Json("gamma"));
  points.set("label", bilingual_text("Empirical", "经验值"));
  points.set("color", Json(1));
  series.push(std::move(points));
  doc.set("series", std::move(series));

  const double off = xmax * 0.012;
  Json notes = Json::array();
  Json hline = Json::object();
  hline.set("type", Json("hline"));
  hline.set("value", Json(sill));
  notes.push(std::move(hline));

  // The sill label goes into the widest gap along the line.
  const std::string s = printf64("%.4g", sill);
  Json sill_label = Json::object();
  sill_label.set("type", Json("text"));
  if (xmax - kappa >= std::max(a, kappa - a)) {
    sill_label.set("x", Json(kappa + off));
    sill_label.set("y", Json(sill - 0.045 * ymax));
  } else {
    sill_label.set("x", Json(off + (a <= kappa - a ? a : 0.0)));
    sill_label.set("y", Json(sill + 0.015 * ymax));
  }
  sill_label.set("text", bilingual_text("sill = " + s, "基台值 = " + s));
  notes.push(std::move(sill_label));

  const std::string kappa_text = printf64("κ = %.2f km", kappa);
  const double w = off + xmax * static_cast<double>(kappa_text.size()) * 0.021;
  add_vline(notes, a);
  const std::string a_text = printf64("a = %.2f km", a);
  if (kappa - a >= w) {
    add_text_annotation(notes, off, a, 0.55 * ymax, a_text, false);
  } else if (a >= w) {
    add_text_annotation(notes, off, a, 0.55 * ymax, a_text, true);
  } else if (xmax - kappa >= w) {
    add_text_annotation(notes, off, kappa, 0.55 * ymax, a_text, false);
  } else {
    add_text_annotation(notes, off, kappa, 0.55 * ymax, a_text, true);
  }
  add_vline(notes, kappa);
  add_text_annotation(notes, off, kappa, 0.45 * ymax, kappa_text, !(xmax - kappa >= w));
  doc.set("annotations", std::move(notes));

  Json legend = Json::object();
  legend.set("position", Json("bottom"));
  doc.set("legend", std::move(legend));
  doc.set("caption", variogram_caption(result.kappa_by_hand, !std::isnan(result.diagonal)));
  return doc;
}

Json box_chart(const char* id, Json title, Json item_label, const std::vector<std::string>& groups,
               const std::vector<std::span<const double>>& values, Json caption) {
  if (values.size() != groups.size()) throw_chart_input("box groups");
  std::vector<std::optional<std::string>> items;
  std::vector<double> all;
  Json order = Json::array();
  for (std::size_t g = 0; g < groups.size(); ++g) {
    order.push(Json(groups[g]));
    items.insert(items.end(), values[g].size(), groups[g]);
    all.insert(all.end(), values[g].begin(), values[g].end());
  }
  Json doc = chart_document("box", id, std::move(title), "Set2", charts::panel_width(2, 95), 105);
  std::vector<Json> columns;
  columns.push_back(charts::string_column("item", std::move(item_label), items));
  columns.push_back(charts::number_column("value", bilingual_text("Local power value", "局部解释力"), all));
  doc.set("data", data_columns(std::move(columns)));
  Json x = Json::object();
  x.set("order", std::move(order));
  doc.set("x", std::move(x));
  Json y = Json::object();
  y.set("title", bilingual_text("Local power value", "局部解释力"));
  doc.set("y", std::move(y));
  Json box = Json::object();
  box.set("mark", Json("box"));
  box.set("x", Json("item"));
  box.set("y", Json("value"));
  box.set("color", Json(0));
  Json series = Json::array();
  series.push(std::move(box));
  doc.set("series", std::move(series));
  if (caption.kind != Json::Kind::null) doc.set("caption", std::move(caption));
  return doc;
}

}  // namespace velmor::methods::lisp
