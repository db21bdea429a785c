// The map panels of the lisp method: a value map and a p-value map per
// panel, drawn as points (one series per class) or as the layer's polygons.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <utility>

#include "charts/document.hpp"
#include "charts/layout.hpp"
#include "charts/map_chart.hpp"
#include "charts/outline.hpp"
#include "core/error.hpp"
#include "methods/lisp/charts.hpp"

namespace velmor::methods::lisp {
namespace {

using charts::bilingual_text;

// Raises the internal-error status with the reason in English and Chinese; it never returns, so
// callers need no code after it.
[[noreturn]] void throw_map_input(const char* what) {
  throw_error(VELMOR_E_INTERNAL, std::string("A lisp map got unusable input: ") + what + ".",
              std::string("lisp 地图的输入不可用:") + what + "。");
}

// Both branches of scatter_map title the axes this way, since every map plots longitude against
// latitude.
void set_axes(Json& doc) {
  Json x = Json::object();
  x.set("title", bilingual_text("Longitude", "经度"));
  Json y = Json::object();
  y.set("title", bilingual_text("Latitude", "纬度"));
  doc.set("x", std::move(x));
  doc.set("y", std::move(y));
}

Json right_legend(Json title) {
  Json legend = Json::object();
  legend.set("position", Json("right"));
  legend.set("title", std::move(title));
  return legend;
}

// Interval text with three decimals: open "(" with 0.25 and 1.5 gives "(0.250,1.500]". map_panel
// passes "[" only for the first class, whose lower end it also counts in.
std::string class_label(const char* open, double lo, double hi) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%s%.3f,%.3f]", open, lo, hi);
  return buffer;
}

}  // namespace

// Draws one map. With polygons it makes a single polygon series grouped by each row's class text.
// Otherwise it makes one point series per class. The codes index both class_labels and
// class_texts.
Json scatter_map(const std::string& id, Json title, std::span<const double> x, std::span<const double> y,
                 std::span<const std::int32_t> codes, const std::vector<Json>& class_labels, const char* palette,
                 Json value_label, bool polygons, const std::vector<std::string>& class_texts) {
  if (x.size() != y.size() || x.size() != codes.size()) throw_map_input("point lists of different lengths");
  const std::size_t K = class_labels.size();
  for (const std::int32_t c : codes) {
    // A code must lie in [0, max(K, 1)), so with no class labels only code 0 passes here; the
    // polygon branch rejects that case below when there are codes.
    if (c < 0 || static_cast<std::size_t>(c) >= std::max<std::size_t>(K, 1)) throw_map_input("class code");
  }
  Json doc = chart_document("scatter", id.c_str(), std::move(title), palette, 90, 70);
  Json pal = Json::object();
  pal.set("name", Json(palette));
  // The palette asks for at least three colours, so two classes still request 3.
  pal.set("classes", Json(static_cast<double>(std::max<std::size_t>(K, 3))));
  pal.set("reverse", Json(true));

  if (polygons) {
    // Every class needs a text. This also makes class_texts[c] below a valid index, since c < K.
    if (class_texts.size() < K || (K == 0 && !codes.empty())) throw_map_input("class texts");
    Json levels = Json::array();
    for (std::size_t k = 0; k < K; ++k) levels.push(Json(class_texts[k]));
    pal.set("levels", std::move(levels));
    doc.set("palette", std::move(pal));
    std::vector<std::optional<std::string>> texts;
    texts.reserve(codes.size());
    for (const std::int32_t c : codes) texts.emplace_back(class_texts[static_cast<std::size_t>(c)]);
    std::vector<Json> columns;
    columns.push_back(charts::string_column("class", value_label, texts));
    doc.set("data", data_columns(std::move(columns)));
    Json series = Json::object();
    series.set("mark", Json("polygon"));
    // Names the "rings" column that layer_columns puts in the page's shared data, not a column of
    // this document.
    series.set("rings", Json("rings"));
    series.set("group", Json("class"));
    set_axes(doc);
    doc.set("legend", right_legend(std::move(value_label)));
    Json list = Json::array();
    list.push(std::move(series));
    doc.set("series", std::move(list));
    doc.set("equalAxes", Json(true));
    return doc;
  }

  doc.set("palette", std::move(pal));
  const double nan = std::numeric_limits<double>::quiet_NaN();
  std::vector<Json> columns;
  columns.push_back(charts::number_column("lon", bilingual_text("Longitude", "经度"), x));
  Json series = Json::array();
  // One buffer serves all classes; each pass rewrites every element before the column is made from
  // it.
  std::vector<double> lat(y.size());
  // Class k gets column "latk", holding y where the code is k - 1 and NaN elsewhere, so each
  // series shows only its own points. Codes {0, 1, 0} with y {10, 20, 30} give lat1 {10, NaN, 30}
  // and lat2 {NaN, 20, NaN}.
  for (std::size_t k = 1; k <= K; ++k) {
    const std::string name = "lat" + std::to_string(k);
    for (std::size_t i = 0; i < y.size(); ++i) {
      lat[i] = static_cast<std::size_t>(codes[i]) == k - 1 ? y[i] : nan;
    }
    columns.push_back(charts::number_column(name, class_labels[k - 1], lat));
    Json s = Json::object();
    s.set("mark", Json("point"));
    s.set("x", Json("lon"));
    s.set("y", Json(name));
    s.set("label", class_labels[k - 1]);
    // The colour is the 0-based class index into the palette set above.
    s.set("color", Json(static_cast<double>(k - 1)));
    series.push(std::move(s));
  }
  doc.set("data", data_columns(std::move(columns)));
  set_axes(doc);
  doc.set("legend", right_legend(std::move(value_label)));
  doc.set("series", std::move(series));
  return doc;
}

// Classes each value by the breaks and each p value by 0.01 and 0.05, then draws both maps with
// scatter_map; the p map always has the same three significance classes.
MapPair map_panel(const std::string& name, Json title, Json p_title, std::span<const double> values,
                  std::span<const double> p_values, std::span<const double> lon, std::span<const double> lat,
                  std::span<const double> breaks, const char* symbol, bool polygons) {
  // A polygon map labels every row by its class: without two breaks there is no class.
  if (breaks.size() < 2) throw_map_input("fewer than two class breaks");
  if (p_values.size() != values.size() || lon.size() != values.size() || lat.size() != values.size()) {
    throw_map_input("point lists of different lengths");
  }
  const std::size_t K = breaks.size() - 1;
  std::vector<std::string> texts;
  std::vector<Json> labels;
  for (std::size_t j = 0; j < K; ++j) {
    texts.push_back(class_label(j == 0 ? "[" : "(", breaks[j], breaks[j + 1]));
    labels.push_back(bilingual_text(texts.back(), texts.back()));
  }
  // Codes start at class 0 and significance at class 2, so a row the loops do not place keeps
  // those.
  std::vector<std::int32_t> codes(values.size(), 0), sig(values.size(), 2);
  for (std::size_t i = 0; i < values.size(); ++i) {
    const double v = values[i];
    // The first class is closed at both ends, the others only above. With breaks {0, 1, 2, 3}, v =
    // 1 gets code 0, v = 1.5 code 1 and v = 3 code 2; a value in no interval, NaN included, keeps
    // code 0.
    if (!(breaks[0] <= v && v <= breaks[1])) {
      for (std::size_t j = 1; j < K; ++j) {
        if (breaks[j] < v && v <= breaks[j + 1]) {
          codes[i] = static_cast<std::int32_t>(j);
          break;
        }
      }
    }
    const double p = p_values[i];
    // NaN fails both tests and lands in class 2; p = 0.03 gives class 1.
    sig[i] = p < 0.01 ? 0 : (p < 0.05 ? 1 : 2);
  }
  MapPair pair;
  pair.value_map = scatter_map("lisp-" + name, std::move(title), lon, lat, codes, labels, "RdYlBu",
                               bilingual_text(symbol, symbol), polygons, texts);
  // Drops the trailing "map" for the p map's id, so "qmap" gives "lisp-qsigmap"; names shorter
  // than three characters stay whole.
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
  if (columns < 1) throw_map_input("no panel column");
  const auto c = static_cast<std::uint64_t>(columns);
  // The base is 160 divided by the columns, minus 3, when the panels fill the last row, and 190
  // otherwise: 4 panels in 2 columns give 77, and 3 panels in 2 columns give 92.
  const double base = (panels % c == 0 ? 160.0 : 190.0) / static_cast<double>(columns) - 3.0;
  for (Json* doc : {&value_map, &p_map}) {
    // The outline series reads the "boundary" column that layer_columns supplies, so it is added
    // only when there is boundary text.
    if (!layout.boundary.empty()) charts::add_outline_series(*doc, "boundary");
    charts::add_map_frame(*doc, layout.units, 0);
    Json size = Json::object();
    // The width stays 125 whatever the column count; only the height follows the base and the
    // aspect.
    size.set("width", Json(125));
    size.set("height", Json(charts::panel_height_short(base, layout.aspect)));
    doc->set("size", std::move(size));
  }
}

// On a point layer, returns boundary_columns as it comes. On a polygon layer, builds an array with
// "rings" first, then the first entry of the boundary columns when there is one.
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
