/*
 * Builds pages of tile maps, one for each selected variable not in category "X", each showing the
 * variable's grid column at the cells inside the outline. A variable's name decides its kind
 * through two tables, which give a palette, a colour-range rule and a value label, and fill_range
 * turns that rule into optional bounds from the finite values. build_selected_maps first checks
 * the grid, and gives up when one page would hold too many tiles. Otherwise it lays the maps out
 * six to a page in three columns, taking palettes from the kind or dealing them from shuffled
 * lists.
 */
#include "gcf/charts/maps.hpp"

#include "charts/layout.hpp"
#include "charts/map_chart.hpp"
#include "charts/palettes.hpp"
#include "charts/panels.hpp"
#include "gcf/charts/common.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <optional>
#include <utility>

namespace velmor::gcf {

namespace {

constexpr std::size_t kMapsPerPage = 6;
// A cap on cells times maps on one page; past it no map is drawn at all.
constexpr std::size_t kTileLimit = 1000000;
constexpr double kMapWidth = 92;
constexpr double kMaxMapHeight = 82;
constexpr double kTitleWidth = 70;  // mm; longer names are titled by their row label

// One row of a kind table: the word matched in the name, the palette used when colouring by kind,
// the range rule and the bilingual value label.
struct KindRow {
  const char* word;
  const char* palette;
  MapScale scale;
  const char* en;
  const char* zh;
};

// Matched against the text after the last underscore, for names whose rest starts with "D_".
constexpr std::array<KindRow, 5> kStatistics = {{
    {"med", "YlGn", MapScale::kQuantileRange, "Local median", "局部中位数"},
    {"iqr", "Purples", MapScale::kQuantileRange, "Local IQR", "局部四分位距"},
    {"lotail", "YlGn", MapScale::kQuantileRange, "Local q10", "局部 q10"},
    {"hitail", "YlGn", MapScale::kQuantileRange, "Local q90", "局部 q90"},
    {"skew", "RdBu", MapScale::kDiverging, "Local skew", "局部偏度"},
}};

// Matched against a rest that starts with "P_" and the word; the first matching row wins.
constexpr std::array<KindRow, 11> kOperators = {{
    {"lisa", "RdBu", MapScale::kDiverging, "LISA", "LISA"},
    {"geary", "YlOrBr", MapScale::kQuantileRange, "Local Geary's c", "局部 Geary c"},
    {"lvar", "BuPu", MapScale::kQuantileRange, "Log local variance", "局部方差对数"},
    {"qentropy", "YlGnBu", MapScale::kUnitRange, "Quantile entropy", "秩分位熵"},
    {"gc", "OrRd", MapScale::kUnitRange, "Geocomplexity", "地理复杂性"},
    {"scalevar", "PuBuGn", MapScale::kQuantileRange, "Log scale variance", "尺度方差对数"},
    {"vario_exp", "PuOr", MapScale::kDiverging, "Variogram exponent", "变异函数指数"},
    {"poutlier_z", "Reds", MapScale::kOutlierRange, "Pos. z outliers", "正向 z 异常强度"},
    {"noutlier_z", "Blues", MapScale::kOutlierRange, "Neg. z outliers", "负向 z 异常强度"},
    {"poutlier_mad", "Reds", MapScale::kOutlierRange, "Pos. MAD outliers", "正向 MAD 异常强度"},
    {"noutlier_mad", "Blues", MapScale::kOutlierRange, "Neg. MAD outliers", "负向 MAD 异常强度"},
}};

MapKind kind_of(const KindRow& row) { return MapKind{row.palette, row.scale, bilingual_text(row.en, row.zh)}; }

// The type-7 quantile of ascending values, written out as the maps define
// it (one multiply and one add).
double sorted_quantile(const std::vector<double>& v, double p) {
  // Needs a non-empty v. Example: 101 values at p 0.01 give h = 1, so v[1]; 11 values at p 0.99
  // give h = 9.9, so v[9] + 0.9 × (v[10] − v[9]); one value keeps next at 0.
  const double h = static_cast<double>(v.size() - 1) * p;
  const double k = std::floor(h);
  const auto i = static_cast<std::size_t>(k);
  const std::size_t next = std::min(i + 1, v.size() - 1);
  return v[i] + (h - k) * (v[next] - v[i]);
}

struct FillRange {
  std::optional<double> min;
  std::optional<double> max;
};

FillRange fill_range(MapScale scale, const std::vector<double>& values) {
  // NaN and infinite values take no part; the sort gives sorted_quantile its ascending input.
  std::vector<double> finite;
  for (double v : values) {
    if (std::isfinite(v)) finite.push_back(v);
  }
  std::sort(finite.begin(), finite.end());
  FillRange range;
  switch (scale) {
    case MapScale::kQuantileRange:
      if (!finite.empty()) {
        const double lo = sorted_quantile(finite, 0.01);
        const double hi = sorted_quantile(finite, 0.99);
        // Bounds only when the 1% and 99% quantiles differ, so a constant map gets none.
        if (hi > lo) {
          range.min = lo;
          range.max = hi;
        }
      }
      break;
    case MapScale::kUnitRange:
      range.min = 0.0;
      range.max = 1.0;
      break;
    // No bounds; build_selected_maps sets the fill scale's midpoint to 0 instead.
    case MapScale::kDiverging:
      break;
    // Outlier maps start at 0 and end at the 99% quantile only when it is positive.
    case MapScale::kOutlierRange:
      range.min = 0.0;
      if (!finite.empty()) {
        const double hi = sorted_quantile(finite, 0.99);
        if (hi > 0) range.max = hi;
      }
      break;
  }
  return range;
}

// Every selected variable outside "X" must have a grid column as long as
// the grid; the caller builds both from the same variables.
void check_grid(const SelectedVariables& selected, const std::vector<std::string>& grid_names,
                const std::vector<std::vector<double>>& grid_columns, const std::vector<double>& grid_x,
                const std::vector<double>& grid_y, const charts::MapOutline* outline) {
  constexpr const char* kChart = "gcf-selectedmaps";
  if (grid_columns.size() != grid_names.size()) {
    throw_chart_fault(kChart, "the grid has not one column per name", "格网的列与名称不一一对应");
  }
  for (const SelectedVariable& v : selected.entries) {
    if (v.category == "X") continue;
    const auto found = std::find(grid_names.begin(), grid_names.end(), v.name);
    if (found == grid_names.end()) {
      throw_chart_fault(kChart, "the variable '" + v.name + "' has no grid column",
                        "变量 '" + v.name + "' 没有格网列");
    }
    // Status 7 when the column, x, y or the outline's mask does not fit the grid.
    check_map_grid(kChart, grid_x, grid_y, grid_columns[static_cast<std::size_t>(found - grid_names.begin())],
                   outline);
  }
}

}  // namespace

bool starts_with_operator(std::string_view text, std::string_view op) {
  // Example: "P_lisa_b" starts with the operator lisa; a text shorter than "P_" plus the word
  // never matches.
  return text.size() >= 2 + op.size() && text.starts_with("P_") && text.substr(2, op.size()) == op;
}

MapKind map_kind(const SelectedVariable& variable) {
  const std::string head = variable.group + "_";
  const std::string_view name = variable.name;
  const std::string_view rest = name.starts_with(head) ? name.substr(head.size()) : name;
  if (rest.starts_with("D_")) {
    // Example: group g and name "g_D_x_med" leave "D_x_med" and the statistic "med", a local
    // median in YlGn. A "D_" name with an unknown statistic still goes on to the operator table.
    const std::string_view statistic = rest.substr(rest.rfind('_') + 1);
    for (const KindRow& row : kStatistics) {
      if (statistic == row.word) return kind_of(row);
    }
  }
  for (const KindRow& row : kOperators) {
    if (starts_with_operator(rest, row.word)) return kind_of(row);
  }
  // Any other name is a quantile-range map of the plain value.
  return MapKind{"YlGnBu", MapScale::kQuantileRange, bilingual_text("Value", "数值")};
}

std::vector<std::string> build_selected_maps(const SelectedVariables& selected,
                                             const std::vector<std::string>& grid_names,
                                             const std::vector<std::vector<double>>& grid_columns,
                                             const std::vector<double>& grid_x, const std::vector<double>& grid_y,
                                             const charts::MapOutline* outline, const std::string& units,
                                             bool colour_by_kind, Context& ctx) {
  std::vector<const SelectedVariable*> maps;
  std::vector<std::string> names;
  for (const SelectedVariable& v : selected.entries) {
    if (v.category == "X") continue;
    maps.push_back(&v);
    names.push_back(v.name);
  }
  const std::size_t n = maps.size();
  if (n == 0) return {};
  // Runs before the cell loop, which reads the outline's inside mask by grid index.
  check_grid(selected, grid_names, grid_columns, grid_x, grid_y, outline);

  std::vector<std::size_t> cells;
  std::vector<double> cell_x;
  std::vector<double> cell_y;
  for (std::size_t i = 0; i < grid_x.size(); ++i) {
    // Each kept cell remembers its grid index, so every column is read at the same cells.
    if (outline != nullptr && outline->inside[i] == 0) continue;
    cells.push_back(i);
    cell_x.push_back(grid_x[i]);
    cell_y.push_back(grid_y[i]);
  }
  // Example: 200000 cells and 8 maps count 200000 × 6 = 1200000 tiles, over the cap, so the step
  // logs and returns no page.
  if (cells.size() * std::min(n, kMapsPerPage) > kTileLimit) {
    ctx.log("The maps of the selected variables are left out (more than 1000000 tiles on a page).",
            "入选变量的地图未生成(一页超过 1000000 个格元图块)。");
    return {};
  }

  const double aspect = charts::map_aspect(cell_x, cell_y);
  // The height follows the cells' aspect, with its own rule when units are given, and never
  // exceeds 82 mm.
  const double height = std::min(
      units.empty() ? charts::panel_height(61, aspect) : charts::panel_height_short(77, aspect), kMaxMapHeight);

  std::array<std::string_view, kSequentialPalettes.size()> sequential = kSequentialPalettes;
  std::array<std::string_view, kDivergingPalettes.size()> diverging = kDivergingPalettes;
  // One state, seeded from the map names, shuffles both lists, sequential first, so the order of
  // these calls decides each list's order.
  std::uint64_t state = charts::palette_seed(names);
  charts::shuffle_palettes(sequential, state);
  charts::shuffle_palettes(diverging, state);
  // The counters deal palettes in turn and wrap round when the maps outnumber the palettes.
  std::size_t sequential_used = 0;
  std::size_t diverging_used = 0;

  const char* colour_en = colour_by_kind ? "The colours depend on the kind of variable, and each map has its own scale."
                                         : "Each map has its own colours and its own scale.";
  const char* colour_zh = colour_by_kind ? "颜色取决于变量的类型,每幅图有各自的颜色标尺。"
                                         : "每幅图有各自的配色和颜色标尺。";
  // Example: 8 maps give 2 pages, maps 0–5 and 6–7.
  const std::size_t pages = (n + kMapsPerPage - 1) / kMapsPerPage;
  std::vector<std::string> result;
  for (std::size_t page = 0; page < pages; ++page) {
    const std::size_t first = page * kMapsPerPage;
    const std::size_t last = std::min(n, first + kMapsPerPage);
    const std::size_t m = last - first;
    // Four or five maps leave the second row of three short; then no map draws its own frame, and
    // the page gets a panel key when there are units. Otherwise the last map of the page draws it.
    const bool two_rows = m >= 4 && m % 3 != 0;
    bool shortened = false;
    std::string list_en;
    std::string list_zh;
    std::vector<Json> panels;
    for (std::size_t i = first; i < last; ++i) {
      const SelectedVariable& v = *maps[i];
      const MapKind kind = map_kind(v);
      const auto column = static_cast<std::size_t>(std::find(grid_names.begin(), grid_names.end(), v.name) -
                                                   grid_names.begin());
      std::vector<double> values;
      values.reserve(cells.size());
      for (std::size_t c : cells) values.push_back(grid_columns[column][c]);

      std::string title = v.name;
      // A name wider than 70 mm is titled by its row label, and the caption then lists every tag
      // of the page with its full name.
      if (charts::text_width_mm(v.name) > kTitleWidth) {
        title = variable_row_label(v);
        shortened = true;
      }
      const std::string tag = charts::map_tag(i);
      // Tags count the maps over all pages, and panelTagStart lets later pages continue from
      // first.
      list_en += (i == first ? " " : "; ") + tag + ": " + v.name;
      list_zh += (i == first ? "" : ";") + tag + ":" + v.name;

      const FillRange range = fill_range(kind.scale, values);
      std::string palette;
      if (colour_by_kind) {
        palette = kind.palette;
      } else if (kind.scale == MapScale::kDiverging) {
        // Without colouring by kind, diverging maps take the next diverging palette and the others
        // the next sequential one.
        palette = diverging[diverging_used++ % diverging.size()];
      } else {
        palette = sequential[sequential_used++ % sequential.size()];
      }

      charts::MapChartSpec setup =
          tile_map_spec("gcf-selected-map", bilingual_text(title, title), cell_x, cell_y, values, kind.label,
                        std::move(palette), outline, units, i + 1 == last && !two_rows);
      setup.min = range.min;
      setup.max = range.max;
      Json map = charts::make_map_chart(setup);
      // fill_range gives diverging maps no bounds; their fill scale gets a midpoint of 0 instead.
      if (kind.scale == MapScale::kDiverging) {
        Json scale = *map.find("fillScale");
        scale.set("midpoint", Json(0));
        map.set("fillScale", std::move(scale));
      }
      map.set("size", charts::size_of(kMapWidth, height));
      panels.push_back(std::move(map));
    }

    std::string caption_en = std::string("Each selected GCF variable at the grid cells, as the prediction reads it. ") +
                             colour_en;
    std::string caption_zh = std::string("每个入选的 GCF 变量在格元上的值,也就是预测所用的值。") + colour_zh;
    if (shortened) {
      caption_en += " Maps:" + list_en + ".";
      caption_zh += "各图:" + list_zh + "。";
    }
    // The page numbers appear only when the maps fill more than one page.
    Json title = n <= kMapsPerPage
                     ? bilingual_text("Maps of the selected GCF variables", "入选 GCF 变量的地图")
                     : bilingual_text("Maps of the selected GCF variables (page " + std::to_string(page + 1) + " of " +
                                          std::to_string(pages) + ")",
                                      "入选 GCF 变量的地图(第 " + std::to_string(page + 1) + " 页,共 " +
                                          std::to_string(pages) + " 页)");
    Json doc = charts::make_panels_chart("gcf-selectedmaps", std::move(title), panels, 3, 0,
                                         bilingual_text(caption_en, caption_zh), outline_columns(outline));
    doc.set("panelMaxWidth", Json(277));
    if (page > 0) doc.set("panelTagStart", Json(first));
    if (two_rows && !units.empty()) charts::add_panel_key(doc, charts::PanelKeySpec{std::vector<std::int32_t>{}, Json()});
    result.push_back(doc.dump());
  }
  return result;
}

}  // namespace velmor::gcf
