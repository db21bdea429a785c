#include "methods/dsi/maps.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "charts/document.hpp"
#include "charts/grid.hpp"
#include "charts/layout.hpp"
#include "charts/map_chart.hpp"
#include "charts/outline.hpp"
#include "charts/panels.hpp"
#include "core/thread_pool.hpp"
#include "rcompat/sequence.hpp"

namespace velmor::methods::dsi {
namespace {

using charts::array_of;
using charts::axis_title;
using charts::bilingual_text;
using charts::data_of;
using charts::legend_at;
using charts::size_of;

Json crossed_palette() {
  Json levels = Json::array();
  for (int i = 1; i <= 3; ++i) {
    for (int j = 1; j <= 3; ++j) levels.push("a" + std::to_string(i) + "h" + std::to_string(j));
  }
  return charts::object_of({{"name", "Blues"}, {"cross", "OrRd"}, {"levels", std::move(levels)}});
}

int tercile_class(double v, const std::pair<double, double>& limits) {
  if (v <= limits.first) return 1;
  if (v <= limits.second) return 2;
  return 3;
}

std::string limit_text(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.3f", v);
  return buf;
}

// schema, kind, id, title, size and the crossed palette of a map or the key.
Json bivariate_head(const char* id, Json title, double width, double height) {
  Json doc = charts::document_opening("scatter", id, std::move(title), width, height);
  doc.set("palette", crossed_palette());
  return doc;
}

// Two lines of cells per panel row: a map fills a 2 × 2 block, the key the
// top-left cell of its block.
Json panel_layout(std::size_t maps, std::size_t columns) {
  const std::size_t rows = (maps + columns) / columns;
  Json lines = Json::array();
  for (std::size_t q = 0; q < rows; ++q) {
    for (int line = 0; line < 2; ++line) {
      std::string text;
      for (std::size_t p = q * columns; p < q * columns + columns; ++p) {
        const std::string letter = charts::map_tag(p);
        const std::string first = (p < maps || (p == maps && line == 0)) ? letter : ".";
        const std::string second = p < maps ? letter : ".";
        if (!text.empty()) text += " ";
        text += first + " " + second;
      }
      lines.push(text);
    }
  }
  return lines;
}

}  // namespace

std::optional<std::pair<double, double>> tercile_limits(const std::vector<LocalResult>& results, Share share) {
  std::vector<double> values;
  for (const LocalResult& r : results) {
    const std::vector<double>& v = share == Share::kAutocorrelation ? r.eta_a : r.eta_h;
    for (const double x : v) {
      if (std::isfinite(x)) values.push_back(x);
    }
  }
  if (values.size() < 3) return std::nullopt;
  const std::vector<double> probs{1.0 / 3.0, 2.0 / 3.0};
  const std::vector<double> q = r::quantile7(values, probs, false);
  return std::make_pair(q[0], q[1]);
}

Json key_axis(Json title, const std::pair<double, double>& limits, bool vertical_labels) {
  Json breaks = Json::array();
  breaks.push(1);
  breaks.push(2);
  Json labels = Json::array();
  labels.push(limit_text(limits.first));
  labels.push(limit_text(limits.second));
  Json a = axis_title(std::move(title));
  a.set("breaks", std::move(breaks));
  a.set("labels", std::move(labels));
  a.set("min", 0);
  a.set("max", 3);
  if (vertical_labels) a.set("verticalLabels", true);
  return a;
}

namespace {

// What every bivariate panel shares.
struct Bivariate {
  std::pair<double, double> la, lh;  // tercile limits of the two shares
  std::size_t n = 0;                 // models
  std::size_t columns = 0;
  double w = 0.0, map_height = 0.0, key = 0.0;
  bool polygons = false;
};

std::optional<Bivariate> bivariate_setup(const std::vector<LocalResult>& results, std::span<const double> lon,
                                         std::span<const double> lat,
                                         std::span<const std::optional<std::string>> unit_rings) {
  const auto la = tercile_limits(results, Share::kAutocorrelation);
  const auto lh = tercile_limits(results, Share::kHeterogeneity);
  if (!la || !lh) return std::nullopt;
  Bivariate b;
  b.la = *la;
  b.lh = *lh;
  b.n = results.size();
  b.columns = std::min<std::size_t>(b.n, 2) + 1;
  b.w = std::min(190.0 / static_cast<double>(b.columns), 95.0);
  b.map_height = (b.w - 3.0) * charts::map_aspect(lon, lat) + 11.0;
  b.key = std::min(b.w, 80.0) * 0.5 + 12.0;
  b.polygons = !unit_rings.empty();
  return b;
}

// The bivariate map of model m.
Json bivariate_panel(const Bivariate& b, std::size_t m, const std::vector<std::string>& labels,
                     const std::vector<LocalResult>& results, std::span<const double> lon,
                     std::span<const double> lat, const std::string& map_units, const std::string& boundary_rings) {
  const std::size_t n = b.n;
  const auto& la = b.la;
  const auto& lh = b.lh;
  const double w = b.w, map_height = b.map_height;
  const bool polygons = b.polygons;
  const Json class_label = bilingual_text("Class", "分级");
  const Json lon_label = bilingual_text("Longitude", "经度");
  const Json lat_label = bilingual_text("Latitude", "纬度");

  std::vector<std::optional<std::string>> classes;
  classes.reserve(lon.size());
  for (std::size_t i = 0; i < lon.size(); ++i) {
    const double ea = results[m].eta_a[i], eh = results[m].eta_h[i];
    if (!std::isfinite(ea) || !std::isfinite(eh)) {
      classes.emplace_back("none");
    } else {
      classes.emplace_back("a" + std::to_string(tercile_class(ea, la)) + "h" + std::to_string(tercile_class(eh, lh)));
    }
  }
  std::vector<Json> cols{charts::string_column("class", class_label, classes)};
  if (!polygons) {
    cols.push_back(charts::number_column("lon", lon_label, lon));
    cols.push_back(charts::number_column("lat", lat_label, lat));
  }
  Json series = polygons ? charts::object_of({{"mark", "polygon"}, {"rings", "units"}})
                         : charts::series_of("point", "lon", "lat");
  series.set("group", "class");

  Json doc = bivariate_head("dsi-local-bivariate-map", bilingual_text(labels[m], labels[m]), w, map_height);
  doc.set("data", data_of(std::move(cols)));
  doc.set("x", axis_title(lon_label));
  doc.set("y", axis_title(lat_label));
  doc.set("legend", legend_at("none"));
  doc.set("series", array_of({std::move(series)}));
  doc.set("equalAxes", true);
  if (!boundary_rings.empty()) charts::add_outline_series(doc, "boundary");
  charts::add_map_frame(doc, map_units, m + 1 == n ? 1 : 0);
  return doc;
}

// The page of the bivariate panels with the key.
std::string bivariate_page(const Bivariate& b, std::vector<Json> panels,
                           std::span<const std::optional<std::string>> unit_rings,
                           const std::string& boundary_rings) {
  const std::size_t n = b.n, columns = b.columns;
  const double key = b.key;
  const Json class_label = bilingual_text("Class", "分级");

  std::vector<std::optional<std::string>> levels, squares;
  for (int i = 1; i <= 3; ++i) {
    for (int j = 1; j <= 3; ++j) {
      levels.emplace_back("a" + std::to_string(i) + "h" + std::to_string(j));
      const std::string x0 = std::to_string(i - 1), x1 = std::to_string(i), y0 = std::to_string(j - 1),
                        y1 = std::to_string(j);
      squares.emplace_back(x0 + " " + y0 + "," + x1 + " " + y0 + "," + x1 + " " + y1 + "," + x0 + " " + y1);
    }
  }
  Json key_doc = bivariate_head("dsi-local-bivariate-key", bilingual_text("Classes", "分级"), key, key);
  key_doc.set("data", data_of({charts::string_column("class", class_label, levels),
                               charts::string_column("squares", class_label, squares)}));
  key_doc.set("x", key_axis(bilingual_text("Autocorrelation explained (local)", "解释的空间自相关(局部)"), b.la, true));
  key_doc.set("y", key_axis(bilingual_text("Heterogeneity explained (local)", "解释的空间异质性(局部)"), b.lh, false));
  key_doc.set("legend", legend_at("none"));
  key_doc.set("series", array_of({charts::object_of({{"mark", "polygon"}, {"rings", "squares"}, {"group", "class"}})}));
  key_doc.set("equalAxes", false);
  key_doc.set("panelTag", false);
  panels.push_back(std::move(key_doc));

  Json page = charts::make_panels_chart(
      "dsi-localbivariate", bilingual_text("Maps of the two local explained shares", "两个局部解释度的地图"), panels,
      static_cast<std::int32_t>(columns), 0,
      bilingual_text("Each location's class of the autocorrelation explained (blue, left to right) and of the "
                     "heterogeneity explained (red, bottom to top): terciles over all models, the limits on the key's "
                     "axes. Dark: both high. Grey: nothing to explain in that window.",
                     "每个位置的空间自相关解释度(蓝色,由左至右)与空间异质性解释度(红色,由下至上)的分级:所有模型共用的三分位,"
                     "界限标在图例的坐标轴上。深色:两者都高。灰色:该窗口内没有可解释的格局。"),
      charts::map_columns("boundary", boundary_rings, unit_rings));
  if (n <= 25) page.set("panelLayout", panel_layout(n, columns));
  return page.dump();
}


}  // namespace

std::string bivariate_maps(const std::vector<std::string>& labels, const std::vector<LocalResult>& results,
                           std::span<const double> lon, std::span<const double> lat,
                           std::span<const std::optional<std::string>> unit_rings, const std::string& map_units,
                           const std::string& boundary_rings) {
  const std::optional<Bivariate> b = bivariate_setup(results, lon, lat, unit_rings);
  if (!b) return "";
  std::vector<Json> panels;
  for (std::size_t m = 0; m < b->n; ++m) {
    panels.push_back(bivariate_panel(*b, m, labels, results, lon, lat, map_units, boundary_rings));
  }
  return bivariate_page(*b, std::move(panels), unit_rings, boundary_rings);
}

void add_local_map_pages(Context& ctx, const LocalPhaseInput& in, const std::vector<LocalResult>& results,
                         Result& out) {
  const std::size_t models = results.size();
  std::vector<std::optional<std::string>> unit_rings;
  const std::vector<std::optional<std::string>> layer_rings = charts::load_layer_polygons(*in.table, ctx);
  if (!layer_rings.empty()) {
    unit_rings = in.rows->gather(layer_rings);
  }
  std::string units = in.params->map_units();
  if (units.empty()) units = "degrees";
  const std::string boundary = charts::load_boundary(*in.params, *in.inputs, ctx);
  const bool tiles = unit_rings.empty() && charts::is_regular_grid(in.lon, in.lat);
  const double aspect = charts::map_aspect(in.lon, in.lat);
  const std::int32_t c = charts::panel_columns(static_cast<std::int32_t>(models));
  const double r = models % static_cast<std::size_t>(c) == 0 ? 36.0 : 0.0;
  const double width = std::min((190.0 - r) / static_cast<double>(c), 100.0) - 3.0;

  // The panels of both pages, one task each, then the two pages, one task
  // each: every task writes only its own slot.
  const std::optional<Bivariate> biv = bivariate_setup(results, in.lon, in.lat, unit_rings);
  std::vector<Json> panels(models), biv_panels(biv ? models : 0);
  parallel_for(ctx, static_cast<std::int64_t>(models + biv_panels.size()), 1, [&](std::int64_t task) {
    const auto m = static_cast<std::size_t>(task);
    if (m >= models) {
      biv_panels[m - models] =
          bivariate_panel(*biv, m - models, in.labels, results, in.lon, in.lat, units, boundary);
      return;
    }
    charts::MapChartSpec setup;
    setup.id = "dsi-local-map";
    setup.title = bilingual_text(in.labels[m], in.labels[m]);
    setup.x = in.lon;
    setup.y = in.lat;
    setup.value = results[m].dsi;
    setup.value_label = bilingual_text("Local DSI", "局部 DSI");
    setup.palette = "Spectral";
    setup.min = 0.0;
    setup.max = 1.0;
    setup.tiles = tiles;
    setup.x_label = bilingual_text("Longitude", "经度");
    setup.y_label = bilingual_text("Latitude", "纬度");
    if (!boundary.empty()) setup.outline_column = "boundary";
    if (!unit_rings.empty()) setup.polygon_column = "units";
    setup.map_units = units;
    setup.north_arrow = false;
    Json doc = charts::make_map_chart(setup);
    charts::reverse_fill_palette(doc);
    doc.set("size", size_of(100, charts::panel_height_short(width, aspect)));
    panels[m] = std::move(doc);
  });
  const std::string ln = std::to_string(in.local_n);
  const Json caption =
      in.local_kappa_km > 0.0
          ? bilingual_text("Local DSI of each model: the larger of the two explained shares, computed in each "
                           "location's window of the points within the chosen distance (at least " +
                               ln +
                               "). Grey: nothing to explain in that window. Neighbouring windows overlap; the values "
                               "do not sum to the global DSI.",
                           "各模型的局部 DSI:两个解释度中较大的一个,在每个位置的窗口(所选距离内的点,至少 " + ln +
                               " 个)内计算。灰色:该窗口内没有可解释的格局。相邻窗口相互重叠;局部值之和不等于全局 DSI。")
          : bilingual_text("Local DSI of each model: the larger of the two explained shares, computed in each "
                           "location's window of its " +
                               ln +
                               " nearest points. Grey: nothing to explain in that window. Neighbouring windows "
                               "overlap; the values do not sum to the global DSI.",
                           "各模型的局部 DSI:两个解释度中较大的一个,在每个位置最近的 " + ln +
                               " 个点构成的窗口内计算。灰色:该窗口内没有可解释的格局。相邻窗口相互重叠;局部值之和不等于全局 DSI。");
  std::string local_page, bivariate;
  parallel_for(ctx, biv ? 2 : 1, 1, [&](std::int64_t task) {
    if (task == 1) {
      bivariate = bivariate_page(*biv, std::move(biv_panels), unit_rings, boundary);
      return;
    }
    Json page = charts::make_panels_chart("dsi-localmaps", bilingual_text("Maps of the local DSI", "局部 DSI 地图"),
                                          panels, c, 0, caption, charts::map_columns("boundary", boundary, unit_rings));
    charts::add_panel_key(page, std::nullopt, Json());
    local_page = page.dump();
  });
  out.documents.push_back(Document{"localmaps", std::move(local_page)});
  if (!bivariate.empty()) out.documents.push_back(Document{"localbivariate", std::move(bivariate)});
}

}  // namespace velmor::methods::dsi
