/*
 * Builds the JSON chart documents of the lisp method. These are a semivariogram line chart with
 * sill, a and κ marks, a box chart of local power values by group, and pairs of class maps showing
 * a value and its p-value significance, drawn as points or as polygons. map_panel sorts values
 * into classes from the breaks and calls scatter_map once for each map. finish_map_pair then adds
 * the outline, frame and size to both documents. layer_columns supplies the "rings" and boundary
 * columns that the polygon and outline series refer to by name. Input that does not fit raises an
 * internal error through throw_chart_input.
 */
#include "methods/lisp/charts.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "charts/document.hpp"
#include "charts/layout.hpp"
#include "charts/map_chart.hpp"
#include "charts/outline.hpp"
#include "core/error.hpp"
#include "core/number_text.hpp"
#include "methods/lisp/pipeline.hpp"

namespace velmor::methods::lisp {
namespace {

using charts::array_of;
using charts::axis_range;
using charts::axis_title;
using charts::bilingual_text;
using charts::chart_document;
using charts::data_of;
using charts::legend_at;
using charts::object_of;

// The bytes a label is written into, its end included.
constexpr std::size_t kLabelBuffer = 64;

// Raises VELMOR_E_INTERNAL with an English and a Chinese message. It is declared noreturn, so
// callers continue as if the bad case cannot get past this call.
[[noreturn]] void throw_chart_input(const char* what) {
  throw_error(VELMOR_E_INTERNAL, std::string("A lisp chart got unusable input: ") + what + ".",
              std::string("lisp 图表的输入不可用:") + what + "。");
}

// {"mark", "x", "y", "label", "color"}: a series of two data columns.
Json xy_series(const char* mark, const char* x, const std::string& y, Json label, double color) {
  Json s = charts::series_of(mark, x, y);
  s.set("label", std::move(label));
  s.set("color", Json(color));
  return s;
}

// Reads values[0] before the loop, so the span must not be empty. variogram_chart, its only caller
// here, checks that bins is not empty and that gamma has the same size. A NaN is skipped unless it
// comes first.
double largest(std::span<const double> values) {
  double m = values[0];
  for (const double v : values) {
    if (v > m) m = v;
  }
  return m;
}

// Picks one of four captions from two flags. The caller passes automap as "result.diagonal is not
// NaN".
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

void set_axes(Json& doc) {
  doc.set("x", axis_title(bilingual_text("Longitude", "经度")));
  doc.set("y", axis_title(bilingual_text("Latitude", "纬度")));
}

// Makes labels such as "[0.100,0.250]" for the first class and "(0.250,0.400]" for later ones,
// matching the intervals used in map_panel.
std::string class_label(const char* open, double lo, double hi) {
  return format_limited(kLabelBuffer, "%s%.3f,%.3f]", open, lo, hi);
}

}  // namespace

void add_vline(Json& annotations, double value) { annotations.push(object_of({{"type", "vline"}, {"value", value}})); }

// The text is moved off the line at x by offset. It goes to the right when start-aligned. When
// end-aligned it goes to the left and is marked "align": "end", so it never covers its vertical
// line.
void add_text_annotation(Json& annotations, double offset, double x, double y, const std::string& text,
                         bool end_aligned) {
  Json a = object_of(
      {{"type", "text"}, {"x", end_aligned ? x - offset : x + offset}, {"y", y}, {"text", bilingual_text(text, text)}});
  if (end_aligned) a.set("align", Json("end"));
  annotations.push(std::move(a));
}

// Puts the fitted curve and the empirical bins into one table, curve points first and bins after.
// model is NaN on the bin rows and gamma is NaN on the curve rows, so each series draws only its
// own points. Example: 100 curve points and 15 bins give 115 rows.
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
  doc.set("data", data_of({charts::number_column("dist", bilingual_text("Distance (km)", "距离(km)"), dist),
                           charts::number_column("model", bilingual_text("Exponential model", "指数模型"), model),
                           charts::number_column("gamma", bilingual_text("Empirical", "经验值"), semivariance)}));

  const double kappa = result.kappa;
  const double a = result.fit.range;
  const double sill = result.fit.sill;
  // The axes reach 5% past the larger of the last bin and κ, and 8% past the larger of the highest
  // γ and the sill, so the κ line and the sill line both stay inside the plot.
  const double xmax = std::max(largest(bins), kappa) * 1.05;
  const double ymax = std::max(largest(gamma), sill) * 1.08;
  doc.set("x", axis_range(bilingual_text("Distance (km)", "距离(km)"), 0, xmax));
  doc.set("y", axis_range(bilingual_text("Semivariance", "半方差"), 0, ymax));
  doc.set("series", array_of({xy_series("line", "dist", "model", bilingual_text("Exponential model", "指数模型"), 0),
                              xy_series("point", "dist", "gamma", bilingual_text("Empirical", "经验值"), 1)}));

  const double off = xmax * 0.012;
  Json notes = Json::array();
  notes.push(object_of({{"type", "hline"}, {"value", sill}}));

  // The sill label goes into the widest gap along the line.
  const std::string s = format_limited(kLabelBuffer, "%.4g", sill);
  // Example: xmax 105, κ 100, a 30. The space right of κ is 5, against max(30, 70) = 70 on the
  // left, so the label goes left. Since a ≤ κ − a it starts at a + off, just above the line.
  const bool right_of_kappa = xmax - kappa >= std::max(a, kappa - a);
  notes.push(object_of({{"type", "text"},
                        {"x", right_of_kappa ? kappa + off : off + (a <= kappa - a ? a : 0.0)},
                        {"y", right_of_kappa ? sill - 0.045 * ymax : sill + 0.015 * ymax},
                        {"text", bilingual_text("sill = " + s, "基台值 = " + s)}}));

  const std::string kappa_text = format_limited(kLabelBuffer, "κ = %.2f km", kappa);
  // w estimates the width of a label: the offset plus 2.1% of the axis for each byte of the κ
  // text. The a label is tested against this same width.
  const double w = off + xmax * static_cast<double>(kappa_text.size()) * 0.021;
  add_vline(notes, a);
  const std::string a_text = format_limited(kLabelBuffer, "a = %.2f km", a);
  // The a label is tried in this order: right of a if it fits before κ, left of a if it fits after
  // 0, otherwise at κ on whichever side has room.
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
  // The κ label sits at 0.45 of the height, under the a label's 0.55, so the two do not overlap
  // when both hang off κ. It is end-aligned when it does not fit right of κ.
  add_text_annotation(notes, off, kappa, 0.45 * ymax, kappa_text, !(xmax - kappa >= w));
  doc.set("annotations", std::move(notes));

  doc.set("legend", legend_at("bottom"));
  doc.set("caption", variogram_caption(result.kappa_by_hand, !std::isnan(result.diagonal)));
  return doc;
}

// Flattens the groups into long form, with each value tagged by its group name. The x order is
// fixed to the order of groups, and there must be one value span per group.
Json box_chart(const char* id, Json title, Json item_label, const std::vector<std::string>& groups,
               const std::vector<std::span<const double>>& values, Json caption) {
  if (values.size() != groups.size()) throw_chart_input("box groups");
  std::vector<std::optional<std::string>> items;
  std::vector<double> all;
  for (std::size_t g = 0; g < groups.size(); ++g) {
    items.insert(items.end(), values[g].size(), groups[g]);
    all.insert(all.end(), values[g].begin(), values[g].end());
  }
  Json doc = chart_document("box", id, std::move(title), "Set2", charts::panel_width(2, 95), 105);
  doc.set("data", data_of({charts::string_column("item", std::move(item_label), items),
                           charts::number_column("value", bilingual_text("Local power value", "局部解释力"), all)}));
  doc.set("x", object_of({{"order", charts::string_array(groups)}}));
  doc.set("y", axis_title(bilingual_text("Local power value", "局部解释力")));
  doc.set("series", array_of({charts::series_of("box", "item", "value").set("color", 0)}));
  // A null caption leaves the document without a caption key.
  if (caption.kind != Json::Kind::null) doc.set("caption", std::move(caption));
  return doc;
}

// ---------------------------------------------------------------- map panels

Json scatter_map(const std::string& id, Json title, std::span<const double> x, std::span<const double> y,
                 std::span<const std::int32_t> codes, const std::vector<Json>& class_labels, const char* palette,
                 Json value_label, bool polygons, const std::vector<std::string>& class_texts) {
  // x, y and codes describe the same points, one entry each, and codes index class_labels.
  if (x.size() != y.size() || x.size() != codes.size()) throw_chart_input("point lists of different lengths");
  const std::size_t K = class_labels.size();
  for (const std::int32_t c : codes) {
    // Codes must lie in [0, K). With K = 0 the bound becomes 1, so code 0 passes here. Polygon
    // mode then rejects it below, and point mode draws no series.
    if (c < 0 || static_cast<std::size_t>(c) >= std::max<std::size_t>(K, 1)) throw_chart_input("class code");
  }
  Json doc = chart_document("scatter", id, std::move(title), palette, 90, 70);
  // The palette asks for at least three classes even when K is smaller, and is reversed.
  Json pal =
      object_of({{"name", palette}, {"classes", static_cast<double>(std::max<std::size_t>(K, 3))}, {"reverse", true}});

  // In polygon mode each row carries only its class text. Its shape comes from the "rings" column
  // that layer_columns adds, and the axes are kept at equal scale.
  if (polygons) {
    if (class_texts.size() < K || (K == 0 && !codes.empty())) throw_chart_input("class texts");
    Json levels = Json::array();
    for (std::size_t k = 0; k < K; ++k) levels.push(Json(class_texts[k]));
    pal.set("levels", std::move(levels));
    doc.set("palette", std::move(pal));
    std::vector<std::optional<std::string>> texts;
    texts.reserve(codes.size());
    for (const std::int32_t c : codes) texts.emplace_back(class_texts[static_cast<std::size_t>(c)]);
    doc.set("data", data_of({charts::string_column("class", value_label, texts)}));
    set_axes(doc);
    doc.set("legend", legend_at("right", std::move(value_label)));
    doc.set("series", array_of({object_of({{"mark", "polygon"}, {"rings", "rings"}, {"group", "class"}})}));
    doc.set("equalAxes", Json(true));
    return doc;
  }

  doc.set("palette", std::move(pal));
  const double nan = std::numeric_limits<double>::quiet_NaN();
  std::vector<Json> columns;
  columns.push_back(charts::number_column("lon", bilingual_text("Longitude", "经度"), x));
  Json series = Json::array();
  std::vector<double> lat(y.size());
  // Point mode splits the latitudes into one column per class, NaN outside that class, so each
  // class is its own series with colour index k − 1. Example: codes {0, 1, 0} and y {10, 20, 30}
  // give lat1 = {10, NaN, 30} and lat2 = {NaN, 20, NaN}.
  for (std::size_t k = 1; k <= K; ++k) {
    const std::string name = "lat" + std::to_string(k);
    for (std::size_t i = 0; i < y.size(); ++i) {
      lat[i] = static_cast<std::size_t>(codes[i]) == k - 1 ? y[i] : nan;
    }
    columns.push_back(charts::number_column(name, class_labels[k - 1], lat));
    series.push(xy_series("point", "lon", name, class_labels[k - 1], static_cast<double>(k - 1)));
  }
  doc.set("data", data_of(std::move(columns)));
  set_axes(doc);
  doc.set("legend", legend_at("right", std::move(value_label)));
  doc.set("series", std::move(series));
  return doc;
}

// Returns the class map of values and the significance map of p_values, drawn over the same
// coordinates.
MapPair map_panel(const std::string& name, Json title, Json p_title, std::span<const double> values,
                  std::span<const double> p_values, std::span<const double> lon, std::span<const double> lat,
                  std::span<const double> breaks, const char* symbol, bool polygons) {
  // A polygon map labels every row by its class: without two breaks there is no class.
  if (breaks.size() < 2) throw_chart_input("fewer than two class breaks");
  if (p_values.size() != values.size() || lon.size() != values.size() || lat.size() != values.size()) {
    throw_chart_input("point lists of different lengths");
  }
  const std::size_t K = breaks.size() - 1;
  std::vector<std::string> texts;
  std::vector<Json> labels;
  for (std::size_t j = 0; j < K; ++j) {
    texts.push_back(class_label(j == 0 ? "[" : "(", breaks[j], breaks[j + 1]));
    labels.push_back(bilingual_text(texts.back(), texts.back()));
  }
  std::vector<std::int32_t> codes(values.size(), 0), sig(values.size(), 2);
  for (std::size_t i = 0; i < values.size(); ++i) {
    const double v = values[i];
    // The first class is closed at both ends and the later ones are open on the left. A value
    // outside every class, or NaN, keeps code 0. Example: breaks {0, 1, 2, 3} give 1 → 0, 1.5 → 1,
    // 2 → 1, 5 → 0.
    if (!(breaks[0] <= v && v <= breaks[1])) {
      for (std::size_t j = 1; j < K; ++j) {
        if (breaks[j] < v && v <= breaks[j + 1]) {
          codes[i] = static_cast<std::int32_t>(j);
          break;
        }
      }
    }
    const double p = p_values[i];
    // p < 0.01 gives 0, p < 0.05 gives 1, and everything else gives 2, including a NaN p, since
    // both comparisons are false.
    sig[i] = p < 0.01 ? 0 : (p < 0.05 ? 1 : 2);
  }
  MapPair pair;
  pair.value_map = scatter_map("lisp-" + name, std::move(title), lon, lat, codes, labels, "RdYlBu",
                               bilingual_text(symbol, symbol), polygons, texts);
  // The p map's id drops the last three characters of name, so "abcxyz" gives "lisp-abcsigmap".
  // Names shorter than three characters are kept whole.
  const std::string stem = name.size() < 3 ? name : name.substr(0, name.size() - 3);
  const std::vector<std::string> sig_texts{"<0.01", "<0.05", "≥0.05"};
  std::vector<Json> sig_labels;
  for (const std::string& t : sig_texts) sig_labels.push_back(bilingual_text(t, t));
  pair.p_map = scatter_map("lisp-" + stem + "sigmap", std::move(p_title), lon, lat, sig, sig_labels, "Greens",
                           bilingual_text("p value", "p 值"), polygons, sig_texts);
  return pair;
}

void finish_map_pair(const MapLayout& layout, Json& value_map, Json& p_map, std::int32_t columns,
                     std::uint64_t panels) {
  if (columns < 1) throw_chart_input("no panel column");
  const auto c = static_cast<std::uint64_t>(columns);
  // Example: columns 2 and panels 4 divide evenly, so base = 160 / 2 − 3 = 77. With panels 3,
  // kPanelMaxWidth is used instead. The width is always 125, and only the height depends on base
  // and the aspect.
  const double base = (panels % c == 0 ? 160.0 : charts::kPanelMaxWidth) / static_cast<double>(columns) - 3.0;
  for (Json* doc : {&value_map, &p_map}) {
    // The outline series is added only when the layout has a boundary, so it matches what
    // layer_columns supplies.
    if (!layout.boundary.empty()) charts::add_outline_series(*doc, "boundary");
    charts::add_map_frame(*doc, layout.units, 0);
    doc->set("size", charts::size_of(125, charts::panel_height_short(base, layout.aspect)));
  }
}

// Point maps need only the boundary columns. Polygon maps get a new array with the rings column
// first, then the first boundary column if there is one.
Json layer_columns(const std::string& boundary, bool polygons,
                   std::span<const std::optional<std::string>> unit_rings) {
  Json b = charts::boundary_columns("boundary", boundary);
  if (!polygons) return b;
  Json columns = Json::array();
  columns.push(charts::string_column("rings", bilingual_text("Polygons", "面"), unit_rings));
  if (b.kind != Json::Kind::null) columns.push(b.elements()[0]);
  return columns;
}


}  // namespace velmor::methods::lisp
