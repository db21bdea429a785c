// The sie figure: bars of E, lines of E_r over the scales, points of E
// against R², in one panels document.
#include "methods/sie/charts.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <optional>

#include "charts/document.hpp"
#include "charts/layout.hpp"

namespace velmor::methods::sie {

using charts::array_of;
using charts::axis_title;
using charts::bilingual_text;
using charts::data_of;
using charts::legend_at;
using charts::number_column;
using charts::object_of;
using charts::series_of;

namespace {

constexpr std::size_t kPairedModels = 12;

Json model_label() { return bilingual_text("Prediction model", "预测模型"); }
Json e_label() { return bilingual_text("SIE (E)", "SIE(E)"); }
Json e_se_label() { return bilingual_text("Fold SE of E", "E 的折标准误"); }

// Every panel keys its model names as "model", the column that the series group and order by.
Json names_column(const std::vector<std::string>& names) { return charts::text_column("model", model_label(), names); }

// The opening members, with the palette that follows the model count
// ("Paired" up to 12 models, "Spectral" from 13).
Json panel_document(std::string_view kind, std::string_view id, Json title, std::size_t n_models, double width,
                    double height) {
  return charts::chart_document(kind, id, std::move(title), n_models <= kPairedModels ? "Paired" : "Spectral", width,
                                height);
}

// E descending, NaN last, equal E in request order.
std::vector<std::size_t> bar_order(const std::vector<double>& E) {
  // Numbers come before NaN, in descending order, and ties keep request order through the stable
  // sort. For example, E = {0.3, NaN, 0.5, 0.3} gives {2, 0, 3, 1}.
  std::vector<std::size_t> order(E.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return !std::isnan(E[a]) && (std::isnan(E[b]) || E[a] > E[b]);
  });
  return order;
}

Json bars_panel(const SieChartData& d) {
  // Names, E and SE are all reordered by the same order so each row stays aligned. The y axis
  // takes the names in that order, so the bars follow it.
  const std::vector<std::size_t> order = bar_order(d.E);
  std::vector<std::string> names;
  std::vector<double> E, E_se;
  for (std::size_t k : order) {
    names.push_back(d.models[k]);
    E.push_back(d.E[k]);
    // at() throws std::out_of_range if E_se has fewer entries than there are models while folds
    // are on.
    if (d.has_folds) E_se.push_back(d.E_se.at(k));
  }
  Json p = panel_document("bar", "sie-models", bilingual_text("SIE by model", "各模型的 SIE"), d.models.size(), 64, 60);
  p.set("square", false);
  std::vector<Json> columns{names_column(names), number_column("E", e_label(), E)};
  if (d.has_folds) columns.push_back(number_column("E_se", e_se_label(), E_se));
  p.set("data", data_of(std::move(columns)));
  p.set("x", charts::axis_from_zero(e_label()));
  p.set("y", charts::ordered_axis(model_label(), names));
  Json series = series_of("bar", "E", "model");
  series.set("color", 1);
  if (d.has_folds) series.set("error", "E_se");
  p.set("series", array_of({std::move(series)}));
  return p;
}

// The data is in long form, one row per model and scale, so 2 models and 3 scales give 6 rows.
// E_r[m][s] must exist for each pair.
Json scales_panel(const SieChartData& d) {
  std::vector<std::string> names;
  std::vector<double> grid, E_r;
  for (std::size_t m = 0; m < d.models.size(); ++m) {
    for (std::size_t s = 0; s < d.scales.size(); ++s) {
      names.push_back(d.models[m]);
      grid.push_back(static_cast<double>(d.scales[s]));
      E_r.push_back(d.E_r.at(m).at(s));
    }
  }
  // Duplicate scales are removed only for the axis breaks; the data rows still repeat them.
  std::vector<std::int32_t> distinct = d.scales;
  std::sort(distinct.begin(), distinct.end());
  distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
  Json breaks = Json::array();
  for (std::int32_t g : distinct) breaks.push(Json(static_cast<double>(g)));

  const Json grid_label = bilingual_text("Grid scale g (g × g cells)", "格网尺度 g(g × g 个格元)");
  const Json E_r_label = bilingual_text("Scale SIE (E_r)", "单尺度 SIE(E_r)");
  Json p =
      panel_document("line", "sie-scales", bilingual_text("Multi-scale SIE", "多尺度 SIE"), d.models.size(), 64, 60);
  p.set("square", false);
  p.set("data", data_of({names_column(names), number_column("n_grid", grid_label, grid),
                         number_column("E_r", E_r_label, E_r)}));
  p.set("x", object_of({{"title", grid_label}, {"breaks", breaks}}));
  p.set("y", charts::axis_from_zero(E_r_label));
  // The legend is hidden; the bars panel names the models on its axis and the scatter has its own
  // legend.
  p.set("legend", legend_at("none"));
  Json series = series_of("line", "n_grid", "E_r");
  series.set("group", "model");
  series.set("points", true);
  p.set("series", array_of({std::move(series)}));
  return p;
}

// Points are in request order, not bar order. With folds, each point gets error bars for E
// horizontally and for R² vertically.
Json r2_panel(const SieChartData& d) {
  const Json R2_label = d.has_folds
                            ? bilingual_text("Mean fold R² (1 − SSE/SST)", "各折 R² 均值(1 − SSE/SST)")
                            : bilingual_text("R² on all observations (1 − SSE/SST)", "全部观测的 R²(1 − SSE/SST)");
  Json p = panel_document("scatter", "sie-r2", bilingual_text("SIE and R²", "SIE 与 R²"), d.models.size(), 126, 120);
  std::vector<Json> columns{names_column(d.models), number_column("E", e_label(), d.E)};
  if (d.has_folds) columns.push_back(number_column("E_se", e_se_label(), d.E_se));
  columns.push_back(number_column("R2", R2_label, d.R2));
  if (d.has_folds) columns.push_back(number_column("R2_se", bilingual_text("Fold SE of R²", "R² 的折标准误"), d.R2_se));
  p.set("data", data_of(std::move(columns)));
  p.set("x", axis_title(e_label()));
  p.set("y", axis_title(R2_label));
  p.set("legend", legend_at("right", model_label()));
  Json series = object_of({{"mark", "point"}});
  if (d.has_folds) {
    series.set("xError", "E_se");
    series.set("error", "R2_se");
  }
  series.set("x", "E");
  series.set("y", "R2");
  series.set("group", "model");
  p.set("series", array_of({std::move(series)}));
  return p;
}

}  // namespace

// Builds the three panels and wraps them in one figure. In the layout, c (the E–R² scatter, as the
// caption calls it) spans both rows beside a over b.
void build_charts(Result& out, const SieChartData& data) {
  Json panels = Json::array();
  panels.push(bars_panel(data));
  panels.push(scales_panel(data));
  panels.push(r2_panel(data));
  Json fig = charts::document_opening("panels", "sie-figure",
                                      bilingual_text("SIE of the prediction models", "各预测模型的 SIE"),
                                      charts::kPanelMaxWidth, 120);
  // The top level carries empty data and series; every mark sits in the panels.
  fig.set("data", data_of({}));
  fig.set("series", Json::array());
  fig.set("panels", std::move(panels));
  fig.set("panelLayout", array_of({"a c", "b c"}));
  fig.set("panelMaxWidth", charts::kPanelMaxWidth);
  // The caption explains the error bars, so it is added only when fold standard errors are drawn.
  if (data.has_folds) {
    fig.set("caption",
            bilingual_text("Bars and points: estimates; error bars: ± fold standard error (SD/√k), in c of E "
                           "(horizontal) and R² (vertical).",
                           "柱与点:估计值;误差线:± 折标准误(SD/√k),c 中为 E(横)与 R²(竖)。"));
  }
  out.documents.push_back(Document{"sier2", fig.dump()});
}

}  // namespace velmor::methods::sie
