/*
 * Builds the sdo outlier maps as one panels document, with one tile map per recipe over the grid
 * cells inside the outline. The panels are ordered positive first, then by the covariate's
 * position, then by buffer radius. A positive map uses a Reds scale starting at 0, and a negative
 * one a reversed Blues scale ending at 0. A title too wide for its panel falls back from name plus
 * sign, to the name alone, to sign plus radius, and the caption then adds the key or note that
 * title needs. The caption names the statistic and s only when every recipe shares them.
 */
#include "methods/sd/outlier_maps.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <numeric>
#include <utility>

#include "charts/document.hpp"
#include "charts/layout.hpp"
#include "charts/map_chart.hpp"
#include "charts/outline.hpp"
#include "charts/panels.hpp"
#include "gcf/charts/common.hpp"

namespace velmor::methods::sd {

namespace {

// Chart id of the whole document, also used in the grid-check fault messages.
constexpr const char* kChart = "sdo-outliermaps";
// Cap on the tiles drawn across all panels together, that is kept cells times recipes.
constexpr std::size_t kTileLimit = 1000000;
constexpr double kWantedWidth = 95;

using charts::bilingual_text;

// Only the exact text "p" is positive; any other sign is drawn as a negative map.
bool is_positive(const sd::VariableSpec& recipe) { return recipe.sign == "p"; }

// Where a recipe's covariate stands among the field input's; after all of them
// when it is not there.
std::size_t group_position(const sd::VariableSpec& recipe, const std::vector<std::string>& covariates) {
  // A group not among the covariates gives covariates.size(), so such recipes sort after every
  // known covariate.
  return static_cast<std::size_t>(std::find(covariates.begin(), covariates.end(), recipe.group) - covariates.begin());
}

// Positive maps first, then by covariate, then by radius; otherwise the
// catalogue's order. A NaN radius sorts after every number, so the order
// stays a strict weak one.
std::vector<std::size_t> panel_order(const std::vector<sd::VariableSpec>& recipes,
                                     const std::vector<std::string>& covariates) {
  std::vector<std::size_t> order(recipes.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  // Stable, so recipes that tie on sign, covariate and radius keep the catalogue's order.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t i, std::size_t j) {
    const sd::VariableSpec& a = recipes[i];
    const sd::VariableSpec& b = recipes[j];
    if (is_positive(a) != is_positive(b)) return is_positive(a);
    const std::size_t pa = group_position(a, covariates);
    const std::size_t pb = group_position(b, covariates);
    if (pa != pb) return pa < pb;
    // Plain < with a NaN would make NaN equivalent to every number and break transitivity; here a
    // NaN radius is greater than any number and equivalent to another NaN.
    if (std::isnan(a.buffer) || std::isnan(b.buffer)) return !std::isnan(a.buffer) && std::isnan(b.buffer);
    return a.buffer < b.buffer;
  });
  return order;
}

// The statistic every recipe shares, or "" when they differ.
std::string common_statistic(const std::vector<sd::VariableSpec>& recipes) {
  // Needs at least one recipe; build_outlier_maps returns before this when there are none.
  for (const sd::VariableSpec& s : recipes)
    if (s.operation != recipes.front().operation) return "";
  return recipes.front().operation;
}

Json fill_title(const std::vector<sd::VariableSpec>& recipes) {
  const bool equal = std::all_of(recipes.begin(), recipes.end(),
                                 [&](const sd::VariableSpec& s) { return s.operation == recipes.front().operation; });
  if (!equal) return bilingual_text("Outlier strength", "异常强度");
  if (recipes.front().operation == "rawsum") return bilingual_text("Sum of v − mean", "v − 均值之和");
  if (recipes.front().operation == "count") return bilingual_text("Cells", "格元数");
  return bilingual_text("Sum of z", "z 之和");
}

// The caption's account of the statistic. Any text other than "rawsum" and
// "count" is the z-sum, as the generator computes it.
std::pair<std::string, std::string> description(const std::vector<sd::VariableSpec>& recipes) {
  const std::string statistic = common_statistic(recipes);
  if (statistic == "rawsum")
    return {
        "the sum of v − mean over the cells with z above +s (positive outliers, red) or below −s (negative "
        "outliers, blue)",
        "z 大于 +s 的格元(正异常,红色)或小于 −s 的格元(负异常,蓝色)的 v − 均值之和"};
  if (statistic == "count")
    return {
        "the number of cells with z above +s (positive outliers, red), or minus the number below −s (negative "
        "outliers, blue)",
        "z 大于 +s 的格元数(正异常,红色),或小于 −s 的格元数的相反数(负异常,蓝色)"};
  return {"the sum of the z scores above +s (positive outliers, red) or below −s (negative outliers, blue)",
          "大于 +s 的 z 之和(正异常,红色)或小于 −s 的 z 之和(负异常,蓝色)"};
}

// "; s = <s>" when every recipe has the first one's s (a NaN never equals).
std::pair<std::string, std::string> s_part(const std::vector<sd::VariableSpec>& recipes) {
  // Written as !(==) so that a NaN s, which equals nothing, drops the s part.
  for (const sd::VariableSpec& s : recipes)
    if (!(s.s == recipes.front().s)) return {"", ""};
  const std::string text = sd::format_r15_printf_specials(recipes.front().s);
  return {"; s = " + text, ";s = " + text};
}

// The grid lists must match each other and the recipes; the cv step builds
// them so, and a mismatch would read outside them.
void check_lists(const std::vector<sd::VariableSpec>& recipes, const std::vector<std::vector<double>>& values,
                 const sd::FieldInput& input, const charts::MapOutline* outline) {
  if (values.size() != recipes.size())
    velmor::gcf::throw_chart_fault(kChart, "the variables have not one value list each", "变量与数值列表不一一对应");
  for (const std::vector<double>& v : values)
    velmor::gcf::check_map_grid(kChart, input.grid_x, input.grid_y, v, outline);
}

}  // namespace

std::string build_outlier_maps(const std::vector<sd::VariableSpec>& recipes,
                               const std::vector<std::vector<double>>& values, const sd::FieldInput& input,
                               const charts::MapOutline* outline, const std::string& units, Context& ctx) {
  if (recipes.empty()) return "";
  check_lists(recipes, values, input, outline);
  const std::size_t n = recipes.size();
  const std::vector<std::size_t> order = panel_order(recipes, input.covariates);

  std::vector<std::size_t> cells;
  std::vector<double> cell_x;
  std::vector<double> cell_y;
  // outline->inside is indexed by grid cell; a null outline keeps every cell, and cell_x and
  // cell_y stay aligned with cells.
  for (std::size_t j = 0; j < input.grid_x.size(); ++j) {
    if (outline != nullptr && outline->inside[j] == 0) continue;
    cells.push_back(j);
    cell_x.push_back(input.grid_x[j]);
    cell_y.push_back(input.grid_y[j]);
  }
  // With n = 3 the bound is 333333 cells, so 333334 cells (1000002 tiles) leave the maps out.
  if (cells.size() > kTileLimit / n) {  // cells * n > limit, without overflow
    ctx.log(
        "The maps of the selected variables are left out (more than 1000000 tiles); the variables at the cells "
        "are in the table gridVariables.",
        "入选变量的地图未生成(超过 1000000 个格元图块);格元上的变量见表 gridVariables。");
    return "";
  }

  const Json value_label = fill_title(recipes);
  // n is clamped to the int32 range before the column count is asked for.
  const auto cols = charts::panel_columns(static_cast<std::int32_t>(std::min<std::size_t>(n, INT32_MAX)));
  const double aspect = charts::map_aspect(cell_x, cell_y);
  const double w = charts::panel_width(cols, kWantedWidth);
  // A title wider than this many units of the panel width falls back to a shorter form below.
  const double limit = w - 22;
  // Many columns leave less than the frame's room: the map itself shrinks to
  // nothing, never below.
  const double height = units.empty() ? charts::panel_height(std::max(w - 31, 0.0), aspect)
                                      : charts::panel_height_short(std::max(w - 15, 0.0), aspect);
  // When the panels fill the last row exactly, the last panel carries the colour key; otherwise a
  // separate key is added at the end when units are given.
  const bool key_on_last = n % static_cast<std::size_t>(cols) == 0;

  std::string keys_en;
  std::string keys_zh;
  bool radius_titles = false;
  bool bare_titles = false;
  std::vector<Json> panels;
  panels.reserve(n);
  // One buffer, refilled for each panel with that recipe's values at the kept cells.
  std::vector<double> drawn(cells.size());
  for (std::size_t k = 0; k < n; ++k) {
    const sd::VariableSpec& recipe = recipes[order[k]];
    const bool positive = is_positive(recipe);
    // The tag follows the drawn order k, not the catalogue index, so the caption key matches the
    // panels.
    const std::string label = charts::map_tag(k);
    keys_en += (k == 0 ? " " : "; ") + label + ": " + recipe.name;
    keys_zh += (k == 0 ? "" : ";") + label + ":" + recipe.name;

    Json title;
    const std::string suffix_en = positive ? " (positive)" : " (negative)";
    if (charts::text_width_mm(recipe.name + suffix_en) <= limit) {
      title = bilingual_text(recipe.name + suffix_en, recipe.name + (positive ? "(正异常)" : "(负异常)"));
    } else if (charts::text_width_mm(recipe.name) <= limit) {
      title = bilingual_text(recipe.name, recipe.name);
      bare_titles = true;
    } else {
      const std::string b = sd::format_r15_printf_specials(recipe.buffer);
      title = positive ? bilingual_text("positive, b = " + b, "正异常,b = " + b)
                       : bilingual_text("negative, b = " + b, "负异常,b = " + b);
      radius_titles = true;
    }

    const std::vector<double>& v = values[order[k]];
    for (std::size_t c = 0; c < cells.size(); ++c) drawn[c] = v[cells[c]];
    charts::MapChartSpec setup =
        velmor::gcf::tile_map_spec("sdo-outlier-map", std::move(title), cell_x, cell_y, drawn, value_label,
                                   positive ? "Reds" : "Blues", outline, units, k + 1 == n && key_on_last);
    // Fixing one end at 0 makes each map's scale run from 0 outward on its own side.
    if (positive) {
      setup.min = 0.0;
    } else {
      setup.max = 0.0;
    }
    Json map = charts::make_map_chart(setup);
    // A negative map's values end at 0, so its Blues palette is flipped to run the other way along
    // the scale.
    if (!positive) charts::reverse_fill_palette(map);
    map.set("size", charts::size_of(w, height));
    panels.push_back(std::move(map));
  }

  const auto [desc_en, desc_zh] = description(recipes);
  const auto [s_en, s_zh] = s_part(recipes);
  std::string caption_en =
      "Each selected SDO variable at the grid cells, generated as at the samples: among the cells within radius b "
      "of a cell, " +
      desc_en + s_en +
      ". White: no outlier there. Each map has its own scale from 0, for a larger radius holds more cells.";
  std::string caption_zh = "每个入选的 SDO 变量在格元上的值,生成方法与样本处相同:在格元半径 b 内的格元中," + desc_zh +
                           s_zh + "。白色:该处没有异常。每幅图的颜色标尺各自从 0 开始,因为半径越大,包含的格元越多。";
  // Radius titles drop the variable names, so the caption lists them by tag; bare titles drop the
  // sign, so the caption explains the _p_ and _n_ marks in the names.
  if (radius_titles) {
    caption_en += " Maps:" + keys_en + ".";
    caption_zh += "各图:" + keys_zh + "。";
  } else if (bare_titles) {
    caption_en += " In the titles, _p_ marks a positive outlier variable and _n_ a negative one.";
    caption_zh += "标题中 _p_ 表示正异常变量,_n_ 表示负异常变量。";
  }

  Json doc = charts::make_panels_chart(
      kChart, bilingual_text("Positive and negative outliers of the selected variables", "入选变量的正异常与负异常"),
      panels, cols, 0, bilingual_text(caption_en, caption_zh), charts::map_columns_for_outline("outline", outline));
  // The separate key is added only when no panel carries it and there are units to show.
  if (!key_on_last && !units.empty())
    charts::add_panel_key(doc, charts::PanelKeySpec{std::vector<std::int32_t>{}, Json()});
  return doc.dump();
}

}  // namespace velmor::methods::sd
