/*
 * Builds the chart documents of a lisp run as JSON and appends each one, serialised, to the
 * result. build_lisp_charts first checks that every per-point, per-name and per-pair list agrees
 * in length. It then derives one MapLayout (boundary, units, aspect of the points) that every map
 * page shares. The q and pair pages turn each variable or pair into a MapGroup of titles and value
 * spans, and map_page lays these out in a grid over the shared layer columns. When any title would
 * be wider than title_limit_mm, the names are dropped from the titles and moved into the caption
 * as a legend.
 */
#include "methods/lisp/documents.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include "charts/document.hpp"
#include "charts/layout.hpp"
#include "charts/map_chart.hpp"
#include "charts/panels.hpp"
#include "core/error.hpp"
#include "gcf/charts/maps.hpp"
#include "methods/lisp/charts.hpp"

namespace velmor::methods::lisp {
namespace {

using charts::bilingual_text;

// Every mismatch that check_inputs finds ends here, with a message in English and Chinese naming
// the part that disagreed.
[[noreturn]] void throw_inconsistent(const char* what) {
  throw_error(VELMOR_E_INTERNAL, std::string("The lisp charts got inconsistent results: ") + what + ".",
              std::string("lisp 图表得到的结果不一致:") + what + "。");
}

// Every per-point list must hold one value per point, and there must be one
// list per name and per pair: the maps index them together.
void check_inputs(const ChartInputs& in) {
  const PipelineResult& r = in.result;
  const std::size_t n = in.lon.size();
  if (in.lat.size() != n) throw_inconsistent("coordinates of different lengths");
  if (r.q.size() != in.names.size() || r.p.size() != in.names.size()) throw_inconsistent("variables");
  if (r.pair_q.size() != r.pairs.size() || r.pair_p.size() != r.pairs.size()) throw_inconsistent("pairs");
  // unit_rings may be empty, in which case the maps draw points; when it is given, it needs one
  // entry per point.
  if (!in.unit_rings.empty() && in.unit_rings.size() != n) throw_inconsistent("unit polygons");
  const auto per_point = [n](const std::vector<double>& v) { return v.size() == n; };
  // Empty pair lists pass these checks, so a result without pairs is accepted.
  if (!std::all_of(r.q.begin(), r.q.end(), per_point) || !std::all_of(r.p.begin(), r.p.end(), per_point) ||
      !std::all_of(r.pair_q.begin(), r.pair_q.end(), per_point) ||
      !std::all_of(r.pair_p.begin(), r.pair_p.end(), per_point) || !per_point(r.omega0) || !per_point(r.omega0_p)) {
    throw_inconsistent("values per point");
  }
}

// A bilingual caption with a legend of names appended when the titles had to
// drop them.
Json caption_with_legend(const char* en, const char* zh, bool with_legend, const std::string& legend_en,
                         const std::string& legend_zh) {
  // The legend strings already carry their leading separator, so they are appended as they are and
  // closed with a full stop.
  if (!with_legend) return bilingual_text(en, zh);
  return bilingual_text(std::string(en) + legend_en + ".", std::string(zh) + legend_zh + "。");
}

// The shared data columns of the map documents.
Json map_data(const ChartInputs& in) {
  // The second argument tells the columns whether polygons are present, rather than points.
  return layer_columns(std::string(in.boundary), !in.unit_rings.empty(), in.unit_rings);
}

// The titles and values of one map pair of a page.
struct MapGroup {
  Json title;
  Json p_title;
  std::span<const double> values;
  std::span<const double> p_values;
};

// A page of map pairs, one per group, in a grid of c(groups) columns, with
// the rows of each group kept together and one key for all maps.
Json map_page(const ChartInputs& in, const MapLayout& layout, const char* panel, const char* id, Json title,
              std::vector<MapGroup> groups, std::span<const double> breaks, const char* symbol, Json caption) {
  const std::size_t n = groups.size();
  // The grid has one column per group up to two groups, then 2 up to four, then 3; for example, 5
  // groups give 3 columns.
  const std::int32_t columns = map_page_columns(n);
  std::vector<Json> panels;
  // Each group contributes two panels: its value map and its p map.
  panels.reserve(2 * n);
  for (MapGroup& g : groups) {
    MapPair pair = map_panel(panel, std::move(g.title), std::move(g.p_title), g.values, g.p_values, in.lon, in.lat,
                             breaks, symbol, !in.unit_rings.empty());
    // Each pair is finished with the page's column and group counts before it is moved into the
    // panel list.
    finish_map_pair(layout, pair.value_map, pair.p_map, columns, n);
    panels.push_back(std::move(pair.value_map));
    panels.push_back(std::move(pair.p_map));
  }
  Json doc = charts::make_panels_chart(id, std::move(title), panels, columns, 0, std::move(caption), map_data(in));
  // Each group occupies two rows, its value map and its p map, and they are kept together.
  doc.set("panelGroupRows", Json(2));
  charts::add_panel_key(doc, std::nullopt, Json());
  return doc;
}

Json quintile_maps(const ChartInputs& in, const MapLayout& layout) {
  const PipelineResult& r = in.result;
  const std::size_t n = in.names.size();
  // For example, 3 names give 2 columns, so the limit is min(157 / 2, 92) − 16 = 62.5 mm.
  const double limit = title_limit_mm(n);
  bool q_too_long = false;
  bool p_too_long = false;
  std::string legend_en;
  std::string legend_zh;
  for (std::size_t i = 0; i < n; ++i) {
    const std::string& name = in.names[i];
    // A single overlong name makes every value title drop its name, so the titles of a page stay
    // alike; q and p titles are judged separately.
    q_too_long = q_too_long || charts::text_width_mm("Local q: " + name) > limit;
    p_too_long = p_too_long || charts::text_width_mm("p value of local q: " + name) > limit;
    const std::string tag = gcf::map_tag(i);
    // The English legend starts with a space and separates entries with "; "; the Chinese legend
    // has no leading space and uses a full-width semicolon.
    legend_en += (i == 0 ? " " : "; ") + tag + ": " + name;
    legend_zh += (i == 0 ? "" : ";") + tag + ":" + name;
  }

  std::vector<MapGroup> groups;
  for (std::size_t i = 0; i < n; ++i) {
    const std::string& name = in.names[i];
    groups.push_back({q_too_long ? bilingual_text("Local q", "局部 q")
                                 : bilingual_text("Local q: " + name, "局部 q:" + name),
                      p_too_long ? bilingual_text("p value of local q", "局部 q 的 p 值")
                                 : bilingual_text("p value of local q: " + name, "局部 q 的 p 值:" + name),
                      r.q[i], r.p[i]});
  }
  // Only the value titles lose the names to a legend: the p titles stand
  // beside value titles that still name the variable.
  Json caption = caption_with_legend(
      "Quintile classes shared by all variables, so one may fill few classes. p changes if a constant is added to y, "
      "q does not (see the guide).",
      "五分位分级由所有变量共用,单个变量可能只占少数几级。y 加一个常数时 p 会变化,q 不变(见指南)。",
      q_too_long, legend_en, legend_zh);
  return map_page(in, layout, "qmap", "lisp-qmaps",
                  bilingual_text("Maps of the local q and its p value", "局部 q 及其 p 值的地图"), std::move(groups),
                  in.q_breaks, "q", std::move(caption));
}

// ω0 is a single pair, so it bypasses map_page and sets its own outlines, frames and sizes.
Json omega0_maps(const ChartInputs& in, const MapLayout& layout) {
  const PipelineResult& r = in.result;
  MapPair pair = map_panel("omega0map", bilingual_text("ω0: interaction of all variables", "ω0:全部变量的交互"),
                           bilingual_text("p value of ω0", "ω0 的 p 值"), r.omega0, r.omega0_p, in.lon, in.lat,
                           in.omega0_breaks, "ω", !in.unit_rings.empty());
  // The outline series are added only when the layout has boundary text.
  if (!layout.boundary.empty()) {
    charts::add_outline_series(pair.value_map, "boundary");
    charts::add_outline_series(pair.p_map, "boundary");
  }
  charts::add_map_frame(pair.value_map, layout.units, 0);
  charts::add_map_frame(pair.p_map, layout.units, 1);
  const double width = charts::panel_width(2, 95);
  // The height comes from the width less 33 and the aspect of the points, and is never below 34.
  const double height = std::max(charts::panel_height_short(width - 33, layout.aspect), 34.0);
  for (Json* map : {&pair.value_map, &pair.p_map}) {
    Json size = Json::object();
    size.set("width", Json(width));
    size.set("height", Json(height));
    map->set("size", std::move(size));
  }
  Json panels[] = {std::move(pair.value_map), std::move(pair.p_map)};
  return charts::make_panels_chart(
      "lisp-omega0maps", bilingual_text("Maps of ω0 (all variables)", "ω0(全部变量)的地图"), panels, 2, 0,
      bilingual_text("ω0 has its own quintile classes, from its own values. ω0's zones are grown from y itself; p "
                     "changes if a constant is added to y, q does not (see the guide).",
                     "ω0 使用由自身数值计算的五分位分级。ω0 的分区由 y 本身生成;y 加一个常数时 p 会变化,q 不变(见指南)。"),
      map_data(in));
}

// The pairs are named ω1, ω2, … by their index plus one, matching the symbols used in local_power.
Json pair_maps(const ChartInputs& in, const MapLayout& layout) {
  const PipelineResult& r = in.result;
  const std::size_t n = r.pairs.size();
  const double limit = title_limit_mm(n);
  bool too_long = false;
  std::string legend_en;
  std::string legend_zh;
  std::vector<std::string> symbols;
  for (std::size_t k = 0; k < n; ++k) {
    symbols.push_back("ω" + std::to_string(k + 1));
    const std::string text = symbols[k] + ": " + r.pairs[k].label;
    // The p titles never carry a pair's label, so one flag suffices here, unlike the two flags in
    // quintile_maps.
    too_long = too_long || charts::text_width_mm(text) > limit;
    legend_en += (k == 0 ? " " : "; ") + text;
    legend_zh += (k == 0 ? "" : ";") + symbols[k] + ":" + r.pairs[k].label;
  }

  std::vector<MapGroup> groups;
  for (std::size_t k = 0; k < n; ++k) {
    const std::string& label = r.pairs[k].label;
    // When any label is too long, each value title becomes the bare symbol in both languages.
    groups.push_back({too_long ? bilingual_text(symbols[k], symbols[k])
                               : bilingual_text(symbols[k] + ": " + label, symbols[k] + ":" + label),
                      bilingual_text("p value of " + symbols[k], symbols[k] + " 的 p 值"), r.pair_q[k], r.pair_p[k]});
  }
  Json caption = caption_with_legend(
      "Quintile classes shared by the variable pairs; the map of ω0 has its own classes. p changes if a constant is "
      "added to y, q does not (see the guide).",
      "五分位分级由所有变量对共用;ω0 的地图使用自己的分级。y 加一个常数时 p 会变化,q 不变(见指南)。", too_long,
      legend_en, legend_zh);
  return map_page(in, layout, "pairmap", "lisp-pairmaps", bilingual_text("Maps of the variable pairs", "变量对的地图"),
                  std::move(groups), in.omega_breaks, "ω", std::move(caption));
}

Json local_power(const ChartInputs& in) {
  const PipelineResult& r = in.result;
  const std::vector<std::string> names(in.names.begin(), in.names.end());
  std::vector<std::span<const double>> values(r.q.begin(), r.q.end());
  Json variables = box_chart("lisp-localq", bilingual_text("Local power of each variable", "各变量的局部解释力"),
                             bilingual_text("Variable", "变量"), names, values, Json());

  // The pairs from the last to the first, then ω0.
  std::vector<std::string> groups;
  // The span vector is reused for the interaction boxes.
  values.clear();
  // The loop counts k from the number of pairs minus one down to 0 and runs no times without
  // pairs; for example, 3 pairs give ω3, ω2, ω1, then ω0.
  for (std::size_t k = r.pairs.size(); k-- > 0;) {
    groups.push_back("ω" + std::to_string(k + 1));
    values.emplace_back(r.pair_q[k]);
  }
  groups.emplace_back("ω0");
  values.emplace_back(r.omega0);
  Json interactions = box_chart("lisp-interaction", bilingual_text("Local power of interactions", "交互作用的局部解释力"),
                                bilingual_text("Interaction", "交互"), groups, values, Json());

  // The caption lists ω0 first, then the pairs in their forward order.
  std::string en = "ω0: all variables (regression-tree zones)";
  std::string zh = "ω0:全部变量(回归树分区)";
  for (std::size_t k = 0; k < r.pairs.size(); ++k) {
    const std::string symbol = "ω" + std::to_string(k + 1);
    en += "; " + symbol + ": " + r.pairs[k].label;
    zh += ";" + symbol + ":" + r.pairs[k].label;
  }
  Json panels[] = {std::move(variables), std::move(interactions)};
  return charts::make_panels_chart("lisp-localpower", bilingual_text("Local power", "局部解释力"), panels, 2, 0,
                                   bilingual_text(en + ".", zh + "。"), Json());
}

}  // namespace

std::int32_t map_page_columns(std::size_t n) {
  // Here 0 groups give 0 columns and 1 gives 1.
  if (n < 2) return static_cast<std::int32_t>(n);
  return n <= 4 ? 2 : 3;
}

double title_limit_mm(std::size_t n) {
  // 1 column gives min(157, 92) − 16 = 76 mm, 2 columns give 62.5 mm, and 3 give about 36.3 mm.
  return std::min(157.0 / static_cast<double>(map_page_columns(n)), 92.0) - 16.0;
}

void build_lisp_charts(Result& out, const ChartInputs& in) {
  check_inputs(in);
  const MapLayout layout{std::string(in.boundary), std::string(in.units), charts::map_aspect(in.lon, in.lat)};
  // Each document is written out before the next is begun.
  out.documents.push_back({"qmaps", quintile_maps(in, layout).dump()});
  out.documents.push_back({"omega0maps", omega0_maps(in, layout).dump()});
  // Without pairs, the page would have no groups, so it is left out.
  if (!in.result.pairs.empty()) out.documents.push_back({"pairmaps", pair_maps(in, layout).dump()});
  out.documents.push_back({"variogram_plot", variogram_chart(in.result, in.curve_dist, in.curve_value).dump()});
  out.documents.push_back({"localpower", local_power(in).dump()});
}

}  // namespace velmor::methods::lisp
