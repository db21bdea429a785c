// The risk-mean maps of opgd and the feature figure.
#include <algorithm>
#include <optional>
#include <utility>

#include "charts/document.hpp"
#include "charts/layout.hpp"
#include "charts/map_chart.hpp"
#include "charts/outline.hpp"
#include "charts/panels.hpp"
#include "charts/wkt.hpp"
#include "core/error.hpp"
#include "methods/opgd/charts.hpp"

namespace velmor::methods::opgd {

using charts::array_of;
using charts::axis_title;
using charts::bilingual_text;
using charts::chart_document;
using charts::data_of;
using charts::number_column;
using charts::string_column;

namespace {

// Category given to every unit that has no stratum: units that are not among the complete rows,
// and rows whose code is missing or out of range. The legend shows it as "No stratum".
constexpr const char* kNoStratum = "(no stratum)";

}  // namespace

// Builds one map per factor, with each geometry unit coloured by its stratum, and returns the
// panels document as text. For the factor at panels.best it also keeps a copy with its own
// geometry columns in panels.riskmean_map for the feature figure. It returns an empty string,
// after a log message, when there is no geometry or row map, when the layer passes the unit or
// vertex limits, or when it has no points or polygons.
std::string build_riskmean_maps(const ChartInputs& in, const std::vector<FactorPalette>& palettes,
                                FeaturePanels& panels, Context& ctx) {
  // rows maps each complete row j, the index into the stratification codes, to its unit in the
  // layer. Without it no code can be placed on a unit.
  if (in.geometry.empty() || in.rows == nullptr) {
    ctx.log("The layer has no geometry: the maps of the risk means are left out.", "图层没有几何:风险均值地图未生成。");
    return {};
  }
  bool overflow = false;
  const charts::LayerPolygons P = charts::parse_layer_polygons(in.geometry, &overflow);
  if (overflow) {
    const std::string units = std::to_string(charts::kMaxUnits);
    const std::string vertices = std::to_string(charts::kMaxVertices);
    ctx.log("The maps of the risk means are left out (more than " + units + " units or " + vertices + " vertices).",
            "风险均值地图未生成(超过 " + units + " 个单元或 " + vertices + " 个顶点)。");
    return {};
  }
  if (P.status == 0) {
    ctx.log("The layer has no points or polygons: the maps of the risk means are left out.",
            "图层没有点或面:风险均值地图未生成。");
    return {};
  }
  const Json X = in.geographic ? bilingual_text("Longitude", "经度") : bilingual_text("X coordinate", "X 坐标");
  const Json Y = in.geographic ? bilingual_text("Latitude", "纬度") : bilingual_text("Y coordinate", "Y 坐标");

  // The geometry columns, stored once in the panels document.
  std::vector<Json> shared;
  // Status 1 gives polygon rings; any other non-zero status gives point coordinates, so the series
  // below switches between the two marks on the same test.
  if (P.status == 1) {
    shared.push_back(string_column("rings", bilingual_text("Polygons", "面"), P.unit_rings));
  } else {
    shared.push_back(number_column("x", X, P.point_x));
    shared.push_back(number_column("y", Y, P.point_y));
  }
  const std::size_t R = in.geometry.size();
  std::vector<double> units(R);
  // Units are numbered from 1 in layer order and written as a number column beside their stratum
  // label.
  for (std::size_t u = 0; u < R; ++u) units[u] = static_cast<double>(u + 1);

  const CoreResult& core = *in.result;
  const std::size_t F = in.factors->size();
  // Map height follows the layer's aspect ratio. Equal extents give 52 + 22 = 74, which is also
  // the height when extent_x is 0, and a ratio of 2 gives 126, clamped to 110.
  double h = P.extent_x > 0 ? P.extent_y / P.extent_x * 52.0 + 22.0 : 74.0;
  h = std::clamp(h, 45.0, 110.0);
  std::size_t k = 0;
  for (std::size_t i = 0; i < F; ++i) {
    k = std::max(k, occupied_labels(core.stratifications[i], core.stratum_stats[i]).size());
  }
  // The height must also fit the legend of the factor with the most occupied labels. For example k
  // = 20 gives 21 × 3.7 + 22 = 99.7, which replaces any smaller h. Every map uses this one height.
  const double H = std::max(h, (static_cast<double>(k) + 1.0) * 3.7 + 22.0);

  const Json unit_label = bilingual_text("Unit", "单元");
  const Json stratum_label = bilingual_text("Stratum", "层");
  std::vector<Json> maps;
  for (std::size_t i = 0; i < F; ++i) {
    const std::string& name = (*in.factors)[i].name;
    const gd::Velmor& S = core.stratifications[i];
    std::vector<std::optional<std::string>> labels(R, std::string(kNoStratum));
    // Walks only the shorter of rows and codes. An NA code, a code outside 1..K, or a row beyond
    // the geometry leaves that unit at kNoStratum.
    for (std::size_t j = 0; j < in.rows->size() && j < S.codes.size(); ++j) {
      const std::int32_t c = S.codes[j];
      const std::size_t row = (*in.rows)[j];
      if (c != na_integer && c >= 1 && c <= S.K && row < R) labels[row] = S.labels.at(static_cast<std::size_t>(c) - 1);
    }
    Json doc = chart_document("scatter", "opgd-riskmean-map", bilingual_text(name, name), palettes[i].name, 90, H);
    doc.set("palette", palette_object(palettes[i], occupied_labels(S, core.stratum_stats[i])));
    doc.set("data",
            data_of({number_column("unit", unit_label, units), string_column("stratum", stratum_label, labels)}));
    Json series = P.status == 1 ? charts::object_of({{"mark", "polygon"}, {"rings", "rings"}})
                                : charts::series_of("point", "x", "y");
    series.set("group", Json("stratum"));
    doc.set("series", array_of({std::move(series)}));
    doc.set("x", axis_title(X));
    doc.set("y", axis_title(Y));
    Json legend = charts::legend_at("right", stratum_label);
    Json legend_labels = Json::object();
    legend_labels.set(kNoStratum, bilingual_text("No stratum", "无分层"));
    legend.set("labels", std::move(legend_labels));
    doc.set("legend", std::move(legend));
    doc.set("equalAxes", Json(true));
    // The copy is taken before the outline and map frame are added to doc. build_feature_figure
    // adds the frame with the layout of that figure.
    if (i == panels.best) {
      // The feature figure's map panel carries its own geometry columns.
      Json copy = doc;
      std::vector<Json> columns = {number_column("unit", unit_label, units),
                                   string_column("stratum", stratum_label, labels)};
      // shared is copied here and moved out only after the loop, so the best factor's panel still
      // gets the geometry columns.
      columns.insert(columns.end(), shared.begin(), shared.end());
      copy.set("data", data_of(std::move(columns)));
      if (!in.boundary.empty()) charts::add_outline_series(copy, "boundary");
      panels.riskmean_map = std::move(copy);
    }
    if (!in.boundary.empty()) charts::add_outline_series(doc, "boundary");
    // Only the last map gets flag 1, and only when F is even or 1. With an odd F above 1 the
    // two-column grid leaves an empty cell, which the panel key added below fills.
    const bool north = i + 1 == F && (F % 2 == 0 || F == 1);
    charts::add_map_frame(doc, in.map_units, north ? 1 : 0);
    maps.push_back(std::move(doc));
  }

  Json columns = Json::array();
  for (Json& c : shared) columns.push(std::move(c));
  // The boundary contributes the first element of its column list, so the panels document holds
  // every geometry column once.
  if (!in.boundary.empty()) columns.push(charts::boundary_columns("boundary", in.boundary).elements().at(0));
  // Two columns at most; a single factor gives one column.
  Json doc = charts::make_panels_chart("opgd-riskmean-maps", bilingual_text("Maps of the risk means", "风险均值地图"),
                                       maps, static_cast<std::int32_t>(std::min<std::size_t>(F, 2)), 0,
                                       bilingual_text("Each unit has the colour of its stratum in the risk-mean chart.",
                                                      "每个单元的颜色即风险均值图中其分层的颜色。"),
                                       std::move(columns));
  if (F > 1 && F % 2 == 1) charts::add_panel_key(doc, std::span<const std::int32_t>(), Json());
  return doc.dump();
}

// Assembles the feature figure from the panels in FeaturePanels, in the fixed order of slots,
// skipping null panels. It appends the result to out.documents as "feature". panelFrame is 3 × m
// clamped to 27..120: m = 5 gives 27, m = 20 gives 60.
void build_feature_figure(Result& out, const std::string& name, std::size_t m, FeaturePanels& panels,
                          const std::string& boundary, const std::string& map_units, bool three_columns, double q) {
  // When "Q by number of intervals: name" is wider than 74 mm, every titled panel drops the factor
  // name. The caption then says which panels belong to this factor.
  const bool long_titles = charts::text_width_mm("Q by number of intervals: " + name) > 74.0;
  if (panels.riskmean_map.kind != Json::Kind::null) {
    // Frame flag 0 with three columns and 1 with two, set on the stored map before it is copied
    // below.
    charts::add_map_frame(panels.riskmean_map, map_units, three_columns ? 0 : 1);
  }
  struct Slot {
    Json* doc;
    const char* en;
    const char* zh;
    bool with_name;
  };
  // Slot order is panel order. The ecological slot has no title text, so that panel keeps the
  // title it already carries.
  const Slot slots[] = {
      {&panels.qsurface, "Q by number of intervals", "Q 值随区间数的变化", true},
      {&panels.breaks, "Optimal breaks", "最优断点", true},
      {&panels.factor, "Factor detector", "因子探测", false},
      {&panels.riskmean, "Risk mean", "风险均值", true},
      {&panels.riskmean_map, "Risk-mean map", "风险均值图", true},
      {&panels.risk, "Risk detector", "风险探测", true},
      {&panels.interaction, "Interaction detector", "交互探测", false},
      {&panels.ecological, nullptr, nullptr, false},
  };
  std::vector<Json> list;
  std::optional<std::int32_t> map_position;
  for (const Slot& slot : slots) {
    if (slot.doc->kind == Json::Kind::null) continue;
    Json copy = *slot.doc;
    if (slot.en != nullptr) {
      const bool named = slot.with_name && !long_titles;
      copy.set("title", bilingual_text(named ? std::string(slot.en) + ": " + name : std::string(slot.en),
                                       named ? std::string(slot.zh) + ":" + name : std::string(slot.zh)));
    }
    // map_position counts only the panels kept so far, so it is the map's index in the figure, as
    // the panel key needs.
    if (slot.doc == &panels.riskmean_map) map_position = static_cast<std::int32_t>(list.size());
    list.push_back(std::move(copy));
  }
  Json caption;
  // An empty name stands for the case where no factor has a defined q.
  if (!name.empty()) {
    const std::string Q = format_q(q);
    caption = bilingual_text(
        "Factor with the largest q: " + name + " (q = " + Q + ")." +
            (long_titles ? " The panels of Q, breaks, risk mean, map and risk detector are of this factor." : "") +
            " Error bars: 95% confidence interval." + panels.notes_en,
        "q 最大的因子:" + name + "(q = " + Q + ")。" +
            (long_titles ? "Q 值、断点、风险均值、地图与风险探测的子图均为该因子。" : "") + "误差棒:95% 置信区间。" +
            panels.notes_zh);
  } else {
    caption = bilingual_text("No factor has a defined q." + panels.notes_en, "没有因子的 q 有定义。" + panels.notes_zh);
  }
  // Boundary columns are attached only when the map panel is present.
  Json columns = map_position ? charts::boundary_columns("boundary", boundary) : Json();
  Json doc = charts::make_panels_chart("opgd-feature", bilingual_text("OPGD feature figure", "OPGD 代表性图"), list,
                                       three_columns ? 3 : 2, 0, std::move(caption), std::move(columns));
  // Only a three-column figure gets a panel key. It is tied to the map's position and titled with
  // that panel's letter.
  if (three_columns && map_position) {
    const std::int32_t p = *map_position;
    const std::string letter = charts::map_tag(static_cast<std::size_t>(p));
    charts::add_panel_key(doc, std::span<const std::int32_t>(&p, 1),
                          bilingual_text("Mapping elements for figure " + letter, "图 " + letter + " 的制图要素"));
  }
  doc.set("panelFrame", Json(std::clamp(3.0 * static_cast<double>(m), 27.0, 120.0)));
  out.documents.push_back(Document{"feature", doc.dump()});
}

}  // namespace velmor::methods::opgd
