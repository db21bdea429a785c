/*
 * Turns the local results into two chart pages. "localmaps" holds one map of local DSI per model
 * on a fixed 0–1 scale. "localbivariate" sorts each point into nine classes a<i>h<j> by the
 * terciles of its local η_a and η_h, pooled over all models, and adds a key of nine squares.
 * bivariate_maps builds that page as one document tree. add_local_map_pages instead dumps each
 * panel with empty data arrays, writes each array once as text in slices on the pool, splices the
 * texts in, and builds the two pages on two tasks.
 */
#include "methods/dsi/maps.hpp"

#include <algorithm>
#include <cmath>

#include "charts/document.hpp"
#include "charts/grid.hpp"
#include "charts/layout.hpp"
#include "charts/map_chart.hpp"
#include "charts/outline.hpp"
#include "charts/panel_text.hpp"
#include "charts/panels.hpp"
#include "core/number_text.hpp"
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

// i is the autocorrelation tercile and j the heterogeneity tercile, with j varying fastest. This
// order must match bivariate_class and the key.
Json crossed_palette() {
  Json levels = Json::array();
  for (int i = 1; i <= 3; ++i) {
    for (int j = 1; j <= 3; ++j) levels.push("a" + std::to_string(i) + "h" + std::to_string(j));
  }
  return charts::object_of({{"name", "Blues"}, {"cross", "OrRd"}, {"levels", std::move(levels)}});
}

// Upper limits are inclusive: with limits (0.2, 0.6), 0.2 is class 1, 0.5 class 2 and 0.7 class 3.
int tercile_class(double v, const std::pair<double, double>& limits) {
  if (v <= limits.first) return 1;
  if (v <= limits.second) return 2;
  return 3;
}

// Three decimals for the key's axis labels: 0.33333 prints as "0.333".
std::string limit_text(double v) {
  return format_limited(32, "%.3f", v);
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
  // The count includes one slot beyond the maps, for the key, so rows = ⌈(maps + 1) / columns⌉.
  // With 2 maps in 3 columns the lines are "A A B B K ." and "A A B B . .", where A, B and K are
  // the map_tag of slots 0, 1 and 2. Slots past the key stay ".".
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

// Each share is pooled over every model and point, skipping NA and infinite values, so all panels
// share one set of limits. Type 7 quantiles at 1/3 and 2/3 of {0, 1, 2, 3} give (1, 2). Fewer than
// three finite values give no limits.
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

// The key spans 0 to 3, one unit per class. The ticks at 1 and 2 fall on the class borders and
// show the lower and upper limit.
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

// Without limits for both shares there is no bivariate page. The key takes one extra column, after
// up to two model columns: one model gives 2 columns, two or more give 3. Panel width is capped at
// 95, and map height follows the points' aspect.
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
  b.w = std::min(charts::kPanelMaxWidth / static_cast<double>(b.columns), 95.0);
  b.map_height = (b.w - 3.0) * charts::map_aspect(lon, lat) + 11.0;
  b.key = std::min(b.w, 80.0) * 0.5 + 12.0;
  b.polygons = !unit_rings.empty();
  return b;
}

// The class of one point: "a<i>h<j>" by the terciles, "none" where a share is
// not finite.
const char* bivariate_class(const Bivariate& b, const LocalResult& r, std::size_t i) {
  // The index is (i − 1)·3 + (j − 1): η_a in tercile 2 and η_h in tercile 3 give 5, which is
  // "a2h3". "none" marks windows where either local share is NA.
  static constexpr const char* kClasses[9] = {"a1h1", "a1h2", "a1h3", "a2h1", "a2h2", "a2h3", "a3h1", "a3h2", "a3h3"};
  const double ea = r.eta_a[i], eh = r.eta_h[i];
  if (!std::isfinite(ea) || !std::isfinite(eh)) return "none";
  return kClasses[(tercile_class(ea, b.la) - 1) * 3 + (tercile_class(eh, b.lh) - 1)];
}

// The bivariate map of model m. Its columns hold the given classes and
// coordinates; the text path passes them empty and fills them in later.
Json bivariate_panel(const Bivariate& b, std::size_t m, const std::vector<std::string>& labels,
                     std::span<const std::optional<std::string>> classes, std::span<const double> lon,
                     std::span<const double> lat, const std::string& map_units, const std::string& boundary_rings) {
  const Json class_label = bilingual_text("Class", "分级");
  const Json lon_label = bilingual_text("Longitude", "经度");
  const Json lat_label = bilingual_text("Latitude", "纬度");
  std::vector<Json> cols{charts::string_column("class", class_label, classes)};
  // With polygons, the marks read the "units" rings from the page's map columns, so no coordinate
  // columns are written.
  if (!b.polygons) {
    cols.push_back(charts::number_column("lon", lon_label, lon));
    cols.push_back(charts::number_column("lat", lat_label, lat));
  }
  Json series = b.polygons ? charts::object_of({{"mark", "polygon"}, {"rings", "units"}})
                           : charts::series_of("point", "lon", "lat");
  series.set("group", "class");

  Json doc = bivariate_head("dsi-local-bivariate-map", bilingual_text(labels[m], labels[m]), b.w, b.map_height);
  doc.set("data", data_of(std::move(cols)));
  doc.set("x", axis_title(lon_label));
  doc.set("y", axis_title(lat_label));
  doc.set("legend", legend_at("none"));
  doc.set("series", array_of({std::move(series)}));
  doc.set("equalAxes", true);
  if (!boundary_rings.empty()) charts::add_outline_series(doc, "boundary");
  charts::add_map_frame(doc, map_units, m + 1 == b.n ? 1 : 0);
  return doc;
}

// The key of the bivariate page: the nine classes as squares.
Json bivariate_key(const Bivariate& b) {
  const Json class_label = bilingual_text("Class", "分级");
  std::vector<std::optional<std::string>> levels, squares;
  // Class a<i>h<j> is the unit square from (i − 1, j − 1) to (i, j), written as four "x y"
  // corners: a2h3 is "1 2,2 2,2 3,1 3". So autocorrelation runs left to right and heterogeneity
  // bottom to top, as on the key's axes.
  for (int i = 1; i <= 3; ++i) {
    for (int j = 1; j <= 3; ++j) {
      levels.emplace_back("a" + std::to_string(i) + "h" + std::to_string(j));
      const std::string x0 = std::to_string(i - 1), x1 = std::to_string(i), y0 = std::to_string(j - 1),
                        y1 = std::to_string(j);
      squares.emplace_back(x0 + " " + y0 + "," + x1 + " " + y0 + "," + x1 + " " + y1 + "," + x0 + " " + y1);
    }
  }
  Json key_doc = bivariate_head("dsi-local-bivariate-key", bilingual_text("Classes", "分级"), b.key, b.key);
  key_doc.set("data", data_of({charts::string_column("class", class_label, levels),
                               charts::string_column("squares", class_label, squares)}));
  key_doc.set("x", key_axis(bilingual_text("Autocorrelation explained (local)", "解释的空间自相关(局部)"), b.la, true));
  key_doc.set("y", key_axis(bilingual_text("Heterogeneity explained (local)", "解释的空间异质性(局部)"), b.lh, false));
  key_doc.set("legend", legend_at("none"));
  key_doc.set("series", array_of({charts::object_of({{"mark", "polygon"}, {"rings", "squares"}, {"group", "class"}})}));
  key_doc.set("equalAxes", false);
  key_doc.set("panelTag", false);
  return key_doc;
}

// The page of the bivariate panels (the key last among them).
Json bivariate_page(const Bivariate& b, std::vector<Json> panels,
                    std::span<const std::optional<std::string>> unit_rings, const std::string& boundary_rings) {
  Json page = charts::make_panels_chart(
      "dsi-localbivariate", bilingual_text("Maps of the two local explained shares", "两个局部解释度的地图"), panels,
      static_cast<std::int32_t>(b.columns), 0,
      bilingual_text("Each location's class of the autocorrelation explained (blue, left to right) and of the "
                     "heterogeneity explained (red, bottom to top): terciles over all models, the limits on the key's "
                     "axes. Dark: both high. Grey: nothing to explain in that window.",
                     "每个位置的空间自相关解释度(蓝色,由左至右)与空间异质性解释度(红色,由下至上)的分级:所有模型共用的三分位,"
                     "界限标在图例的坐标轴上。深色:两者都高。灰色:该窗口内没有可解释的格局。"),
      charts::map_columns("boundary", boundary_rings, unit_rings));
  // An explicit block layout is set only for up to 25 models.
  if (b.n <= 25) page.set("panelLayout", panel_layout(b.n, b.columns));
  return page;
}

// The map of the local DSI of one model; x, y and value as for the bivariate panel.
Json local_panel(const std::string& label, std::span<const double> x, std::span<const double> y,
                 std::span<const double> value, bool tiles, bool boundary, bool polygons, const std::string& units,
                 double width, double aspect) {
  // The scale is fixed at 0 to 1 whatever the values, with the Spectral fill reversed. After
  // make_map_chart the size is set to width 100 and a short panel height for the points' aspect.
  charts::MapChartSpec setup;
  setup.id = "dsi-local-map";
  setup.title = bilingual_text(label, label);
  setup.x = x;
  setup.y = y;
  setup.value = value;
  setup.value_label = bilingual_text("Local DSI", "局部 DSI");
  setup.palette = "Spectral";
  setup.min = 0.0;
  setup.max = 1.0;
  setup.tiles = tiles;
  setup.x_label = bilingual_text("Longitude", "经度");
  setup.y_label = bilingual_text("Latitude", "纬度");
  if (boundary) setup.outline_column = "boundary";
  if (polygons) setup.polygon_column = "units";
  setup.map_units = units;
  setup.north_arrow = false;
  Json doc = charts::make_map_chart(setup);
  charts::reverse_fill_palette(doc);
  doc.set("size", size_of(100, charts::panel_height_short(width, aspect)));
  return doc;
}

Json local_caption(std::int32_t local_n, double local_kappa_km) {
  const std::string ln = std::to_string(local_n);
  if (local_kappa_km > 0.0) {
    return bilingual_text("Local DSI of each model: the larger of the two explained shares, computed in each "
                          "location's window of the points within the chosen distance (at least " +
                              ln +
                              "). Grey: nothing to explain in that window. Neighbouring windows overlap; the values "
                              "do not sum to the global DSI.",
                          "各模型的局部 DSI:两个解释度中较大的一个,在每个位置的窗口(所选距离内的点,至少 " + ln +
                              " 个)内计算。灰色:该窗口内没有可解释的格局。相邻窗口相互重叠;局部值之和不等于全局 DSI。");
  }
  return bilingual_text("Local DSI of each model: the larger of the two explained shares, computed in each "
                        "location's window of its " +
                            ln +
                            " nearest points. Grey: nothing to explain in that window. Neighbouring windows "
                            "overlap; the values do not sum to the global DSI.",
                        "各模型的局部 DSI:两个解释度中较大的一个,在每个位置最近的 " + ln +
                            " 个点构成的窗口内计算。灰色:该窗口内没有可解释的格局。相邻窗口相互重叠;局部值之和不等于全局 DSI。");
}

// Points per slice of the classes and of the written arrays.
constexpr std::int64_t kTextGrain = charts::kArraySlice;

}  // namespace

std::string bivariate_maps(const std::vector<std::string>& labels, const std::vector<LocalResult>& results,
                           std::span<const double> lon, std::span<const double> lat,
                           std::span<const std::optional<std::string>> unit_rings, const std::string& map_units,
                           const std::string& boundary_rings) {
  // Returns an empty string when bivariate_setup gives no limits.
  const std::optional<Bivariate> b = bivariate_setup(results, lon, lat, unit_rings);
  if (!b) return "";
  std::vector<Json> panels;
  // One classes vector is refilled for each model just before that model's panel is built; the key
  // follows the models' panels.
  std::vector<std::optional<std::string>> classes(lon.size());
  for (std::size_t m = 0; m < b->n; ++m) {
    for (std::size_t i = 0; i < lon.size(); ++i) classes[i] = bivariate_class(*b, results[m], i);
    panels.push_back(bivariate_panel(*b, m, labels, classes, lon, lat, map_units, boundary_rings));
  }
  panels.push_back(bivariate_key(*b));
  return bivariate_page(*b, std::move(panels), unit_rings, boundary_rings).dump();
}

void add_local_map_pages(Context& ctx, const LocalPhaseInput& in, const std::vector<LocalResult>& results,
                         Result& out) {
  const std::size_t models = results.size();
  const std::size_t n = in.lon.size();
  std::vector<std::optional<std::string>> unit_rings;
  const std::vector<std::optional<std::string>> layer_rings = charts::load_layer_polygons(*in.table, ctx);
  if (!layer_rings.empty()) {
    // Layer polygons are gathered onto the complete rows. When they exist, tiles are off and the
    // bivariate marks are polygons.
    unit_rings = in.rows->gather(layer_rings);
  }
  std::string units = in.params->map_units();
  if (units.empty()) units = "degrees";
  const std::string boundary = charts::load_boundary(*in.params, *in.inputs, ctx);
  const bool tiles = unit_rings.empty() && charts::is_regular_grid(in.lon, in.lat);
  const double aspect = charts::map_aspect(in.lon, in.lat);
  const std::int32_t c = charts::panel_columns(static_cast<std::int32_t>(models));
  // With c columns from panel_columns, r is 36 when the models fill the last row exactly, else 0.
  // Each panel gets min((kPanelMaxWidth − r)/c, 100) − 3.
  const double r = models % static_cast<std::size_t>(c) == 0 ? 36.0 : 0.0;
  const double width = std::min((charts::kPanelMaxWidth - r) / static_cast<double>(c), 100.0) - 3.0;
  const std::optional<Bivariate> biv = bivariate_setup(results, in.lon, in.lat, unit_rings);

  // Both pages are written as text: every panel without its data arrays, the
  // arrays once each (the coordinates serve every panel) in slices on the
  // pool, then put together. A document tree of all the numbers would cost far
  // more than the text and be built and written on one thread.
  // Arrays: lon, lat, each model's local DSI, each model's classes.
  std::vector<charts::ArraySource> sources{charts::numbers_source(in.lon), charts::numbers_source(in.lat)};
  // The positions are fixed: texts[0] is lon, texts[1] lat, texts[2 + m] model m's DSI, and, with
  // a bivariate page, texts[2 + models + m] model m's classes. The panels below index by these
  // positions.
  for (const LocalResult& res : results) sources.push_back(charts::numbers_source(res.dsi));
  for (std::size_t m = 0; biv && m < models; ++m) {
    // The lambda holds results and biv by reference and m by value, and runs on pool threads
    // inside array_texts. A comma goes before every element but index 0, so the slices join into
    // one array: a slice from 0 writes "a1h1","none", and a later slice starts with a comma.
    sources.push_back({n, [&, m](std::size_t begin, std::size_t end, std::string& text) {
                         for (std::size_t i = begin; i < end; ++i) {
                           if (i > 0) text.push_back(',');
                           text.push_back('"');
                           text += bivariate_class(*biv, results[m], i);
                           text.push_back('"');
                         }
                       }});
  }
  const std::vector<charts::ArrayText> texts = charts::array_texts(ctx, sources, kTextGrain);
  const charts::ArrayText& lon_text = texts[0];
  const charts::ArrayText& lat_text = texts[1];

  std::vector<charts::CutPanel> panels(models), biv_panels;
  for (std::size_t m = 0; m < models; ++m) {
    const Json doc = local_panel(in.labels[m], {}, {}, {}, tiles, !boundary.empty(), !unit_rings.empty(), units,
                                 width, aspect);
    // The panel is dumped with empty x, y and value arrays and cut at those 3 empty arrays. The
    // pointers name the texts that go into the gaps: lon, lat and the model's DSI.
    panels[m].parts = charts::cut_at_empty_arrays(doc.dump(), 3);
    panels[m].arrays = {&lon_text, &lat_text, &texts[2 + m]};
  }
  if (biv) {
    for (std::size_t m = 0; m < models; ++m) {
      // The gaps follow the panel's columns: class first, then lon and lat for point maps only.
      const Json doc = bivariate_panel(*biv, m, in.labels, {}, {}, {}, units, boundary);
      charts::CutPanel p;
      p.arrays.push_back(&texts[2 + models + m]);
      if (!biv->polygons) {
        p.arrays.push_back(&lon_text);
        p.arrays.push_back(&lat_text);
      }
      p.parts = charts::cut_at_empty_arrays(doc.dump(), p.arrays.size());
      biv_panels.push_back(std::move(p));
    }
    // The key has no arrays, so it is one part spliced in as it is.
    biv_panels.push_back(charts::CutPanel{{bivariate_key(*biv).dump()}, {}});
  }

  std::string local_page, bivariate;
  // Task 0 writes the local page and task 1 the bivariate page, each into its own string. Without
  // a bivariate setup only task 0 runs, and the "localbivariate" document is not added.
  parallel_for(ctx, biv ? 2 : 1, 1, [&](std::int64_t task) {
    if (task == 1) {
      bivariate = charts::dump_with_panels(bivariate_page(*biv, {}, unit_rings, boundary), biv_panels);
      return;
    }
    Json page = charts::make_panels_chart("dsi-localmaps", bilingual_text("Maps of the local DSI", "局部 DSI 地图"),
                                          {}, c, 0, local_caption(in.local_n, in.local_kappa_km),
                                          charts::map_columns("boundary", boundary, unit_rings));
    charts::add_panel_key(page, std::nullopt, Json());
    local_page = charts::dump_with_panels(page, panels);
  });
  out.documents.push_back(Document{"localmaps", std::move(local_page)});
  if (!bivariate.empty()) out.documents.push_back(Document{"localbivariate", std::move(bivariate)});
}

}  // namespace velmor::methods::dsi
