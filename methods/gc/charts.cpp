/*
 * Builds the gc method's chart documents as compact JSON text. build_curve_chart makes one line
 * chart per variable. Its seven data columns are padded with R's NA to one length, and up to three
 * series are pushed in a fixed order: the band when curve.band is set, the bin-mean points with
 * their error bars, and the fitted line when curve.ok is set. build_gc_maps returns nothing above
 * kMaxMapPoints. Otherwise it chooses between layer polygons, tiles for a regular grid, and points
 * with a boundary, then draws one 0–1 map per variable with palettes in an order seeded by the
 * variable names, and wraps the maps in one panels document.
 */
#include "methods/gc/charts.hpp"

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <utility>

#include "charts/document.hpp"
#include "charts/grid.hpp"
#include "charts/layout.hpp"
#include "charts/map_chart.hpp"
#include "charts/outline.hpp"
#include "charts/palettes.hpp"
#include "charts/panels.hpp"
#include "core/error.hpp"

namespace velmor::methods::gc {

using charts::bilingual_text;
using charts::palette_of;
using charts::series_of;

namespace {

Json curve_caption(bool some_curve, bool all_curves) {
  // all_curves is tested first, so it wins when both flags are set; with neither flag set, no
  // variable got a curve.
  if (all_curves) {
    return bilingual_text("Binned means, 95% CI; curve fitted to means; pointwise, assumes independence",
                          "分箱均值,95% 置信区间;曲线拟合自均值;逐点,假定相互独立");
  }
  if (some_curve) {
    return bilingual_text(
        "Binned means, 95% CI; curve, where there is one, fitted to means; pointwise, assumes independence",
        "分箱均值,95% 置信区间;曲线(如有)拟合自均值;逐点,假定相互独立");
  }
  return bilingual_text("Binned means, 95% CI; too few bins for a curve; pointwise, assumes independence",
                        "分箱均值,95% 置信区间;分箱太少,没有曲线;逐点,假定相互独立");
}

// The values padded to `length` with R's NA, as a data column.
Json padded_column(const char* name, Json label, const std::vector<double>& values, std::size_t length) {
  // values is const, so it is copied before padding; with 20 bins and a 100-point curve grid, the
  // x, gc and ci columns each get 80 trailing NA values.
  std::vector<double> copy = values;
  copy.resize(length, velmor_na_real());
  return charts::number_column(name, std::move(label), copy);
}

}  // namespace

std::string build_curve_chart(const char* variable, const BinMeans& bins, const BinCurve& curve, int V,
                              bool some_curve, bool all_curves) {
  // A null variable gives an empty title instead of a string_view built from a null pointer.
  const std::string_view name = variable != nullptr ? std::string_view(variable) : std::string_view();
  // Every column is padded to L, the longer of the bin count and the curve grid.
  const std::size_t L = std::max(bins.x.size(), curve.x.size());
  // The chart is square: the same width w is also used as the height below.
  const double w = charts::panel_width(charts::panel_columns(V), 90.0);
  const Json name_text = bilingual_text(name, name);
  const Json gc_label = bilingual_text("Geocomplexity (GC)", "地理复杂性(GC)");

  Json doc = charts::document_start("line", "gc-curve", name_text);
  doc.set("caption", curve_caption(some_curve, all_curves));
  doc.set("size", charts::size_of(w, w));
  doc.set("palette", palette_of("Set1", 9));
  doc.set("data",
          charts::data_of(
              {padded_column("x", name_text, bins.x, L), padded_column("gc", gc_label, bins.gc, L),
               padded_column("ci", bilingual_text("95% CI half-width", "95% 置信区间半宽"), bins.half_width, L),
               padded_column("curve_x", name_text, curve.x, L),
               padded_column("curve_gc",
                             curve.method == "lm" ? bilingual_text("Linear fit", "线性拟合")
                                                  : bilingual_text("Loess fit", "loess 拟合"),
                             curve.gc, L),
               padded_column("curve_lower", bilingual_text("95% band, lower", "95% 置信带下限"), curve.lower, L),
               padded_column("curve_upper", bilingual_text("95% band, upper", "95% 置信带上限"), curve.upper, L)}));
  doc.set("x", charts::axis_title(name_text));
  doc.set("y", charts::axis_title(gc_label));
  doc.set("legend", charts::legend_at("none"));

  Json series = Json::array();
  // curve.band is set only when some grid point kept both bounds, so a band of NA values is never
  // pushed; when present it is first in the series list.
  if (curve.band) {
    Json band = series_of("band", "curve_x", "curve_lower");
    band.set("yUpper", "curve_upper");
    band.set("label", bilingual_text("95% band of the curve", "曲线的 95% 置信带"));
    band.set("palette", palette_of("Oranges", 6));
    band.set("color", 1);
    series.push(std::move(band));
  }
  // The points series is always pushed, even when every bin mean is NA.
  Json points = series_of("point", "x", "gc");
  points.set("error", "ci");
  points.set("label", bilingual_text("Bin means, 95% CI", "分箱均值与 95% 置信区间"));
  points.set("palette", palette_of("Greys", 9));
  points.set("color", 8);
  series.push(std::move(points));
  if (curve.ok) {
    Json line = series_of("line", "curve_x", "curve_gc");
    line.set("label", bilingual_text("Curve fitted to the means", "拟合均值的曲线"));
    // Unlike the band and points, the line sets no palette of its own.
    line.set("color", 0);
    series.push(std::move(line));
  }
  doc.set("series", std::move(series));
  return doc.dump();
}

std::optional<std::string> build_gc_maps(const MapInputs& in, const Params& params, const Inputs& inputs,
                                         Context& ctx) {
  const std::size_t n = in.lon.size();
  // Leaving here before the layer, boundary or map units are read keeps large requests from
  // loading them.
  if (n > kMaxMapPoints) {
    ctx.log("The maps of the GC fields are left out (more than 100000 points); the fields are in the output layer.",
            "GC 字段地图未生成(超过 100000 个点);各字段在输出图层中。");
    return std::nullopt;
  }
  const std::vector<std::string>& names = *in.names;
  const auto V = static_cast<std::int32_t>(names.size());

  // The layer's polygons are parsed once, for all maps.
  std::vector<std::optional<std::string>> units;
  const std::vector<std::optional<std::string>> layer_units = charts::load_layer_polygons(*in.layer, ctx);
  // When the layer yields polygons, each complete row takes the polygon of its input row through
  // in.rows; a row index past the list gets none.
  if (!layer_units.empty()) {
    units.reserve(n);
    for (const std::size_t r : *in.rows) units.push_back(r < layer_units.size() ? layer_units[r] : std::nullopt);
  }
  // Tiles are used only when no polygons were found and the points form a regular grid.
  const bool tiles = units.empty() && charts::is_regular_grid(in.lon, in.lat);
  const double aspect = charts::map_aspect(in.lon, in.lat);
  const std::int32_t c = charts::panel_columns(V);
  const std::string map_units = params.map_units();

  std::string boundary;
  std::vector<std::size_t> drawn;  // indices of the complete rows the maps show
  std::optional<charts::MapOutline> outline;
  // An outline is attempted only for tiles. Rows marked outside it, or past its inside vector, are
  // not drawn. Without an outline every row is drawn, and a boundary is loaded only for point
  // maps, so tiles whose outline failed get neither.
  if (tiles) outline = charts::make_map_outline(params, inputs, in.lon, in.lat, ctx, nullptr);
  if (outline) {
    boundary = outline->boundary_rings;
    for (std::size_t j = 0; j < n; ++j) {
      if (j < outline->inside.size() && outline->inside[j] != 0) drawn.push_back(j);
    }
  } else {
    if (!tiles) boundary = charts::load_boundary(params, inputs, ctx);
    drawn.resize(n);
    for (std::size_t j = 0; j < n; ++j) drawn[j] = j;
  }

  std::vector<std::string_view> palettes(charts::kSequentialPalettes.begin(), charts::kSequentialPalettes.end());
  // The seed comes from the variable names alone, so the same names give the same palette order.
  std::uint64_t state = charts::palette_seed(names);
  charts::shuffle_palettes(palettes, state);

  const double w = std::min(charts::kPanelMaxWidth / static_cast<double>(c), 95.0);
  // The height follows the data's aspect, with a different width deduction depending on whether
  // map units are set.
  const double h = map_units.empty() ? charts::panel_height(w - 31.0, aspect)
                                     : charts::panel_height_short(w - 15.0, aspect);
  // x and y are gathered once and shared by every map; value is refilled for each variable.
  std::vector<double> x(drawn.size()), y(drawn.size()), value(drawn.size());
  for (std::size_t j = 0; j < drawn.size(); ++j) {
    x[j] = in.lon[drawn[j]];
    y[j] = in.lat[drawn[j]];
  }
  std::vector<Json> maps;
  std::size_t p = 0;
  for (std::int32_t i = 0; i < V; ++i) {
    const std::string& v = names[static_cast<std::size_t>(i)];
    const std::vector<double>& g = (*in.gc)[static_cast<std::size_t>(i)];
    for (std::size_t j = 0; j < drawn.size(); ++j) value[j] = g[drawn[j]];
    charts::MapChartSpec setup;
    setup.id = "gc-map";
    setup.title = bilingual_text(v, v);
    setup.x = x;
    setup.y = y;
    setup.value = value;
    setup.value_label = bilingual_text("GC", "GC");
    setup.palette = std::string(palettes[p]);
    // The range is fixed to 0..1 because the GC fields are scaled to that range.
    setup.min = 0.0;
    setup.max = 1.0;
    setup.tiles = tiles;
    setup.x_label = bilingual_text("Longitude", "经度");
    setup.y_label = bilingual_text("Latitude", "纬度");
    setup.outline_column = boundary.empty() ? "" : "boundary";
    setup.polygon_column = units.empty() ? "" : "units";
    setup.map_units = map_units;
    // Only the last map gets the arrow, and only when the last panel row is full: with V=4 and c=2
    // the fourth map has one, with V=3 and c=2 none does.
    setup.north_arrow = i == V - 1 && V % c == 0;
    Json doc = charts::make_map_chart(setup);
    doc.set("size", charts::size_of(w, h));
    maps.push_back(std::move(doc));
    // p wraps, so with more variables than palettes the palettes repeat in the same order.
    p = (p + 1) % palettes.size();
  }
  Json doc = charts::make_panels_chart(
      "gc-maps", bilingual_text("Maps of the GC fields", "GC 字段地图"), maps, c, 0,
      bilingual_text("Each variable is scaled to 0–1 on its own: compare locations within a variable, not values "
                     "across variables.",
                     "每个变量各自归一化到 0–1:应比较同一变量内的不同位置,而不是跨变量比较数值。"),
      charts::map_columns("boundary", boundary, units));
  // A key with an empty panel list is added only when the last row is short and map units are set.
  if (V % c != 0 && !map_units.empty()) {
    charts::PanelKeySpec key;
    key.panels = std::vector<std::int32_t>{};
    charts::add_panel_key(doc, key);
  }
  return doc.dump();
}

}  // namespace velmor::methods::gc
