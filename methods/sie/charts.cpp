// The sie figure: bars of E, lines of E_r over the scales, points of E
// against R², in one panels document.
#include "methods/sie/charts.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <optional>

#include "charts/document.hpp"

namespace velmor::methods::sie {

using charts::bilingual_text;
using charts::number_column;

namespace {

constexpr std::size_t kPairedModels = 12;

Json model_label() { return bilingual_text("Prediction model", "预测模型"); }
Json e_label() { return bilingual_text("SIE (E)", "SIE(E)"); }
Json e_se_label() { return bilingual_text("Fold SE of E", "E 的折标准误"); }

Json names_column(const std::vector<std::string>& names) {
  const std::vector<std::optional<std::string>> values(names.begin(), names.end());
  return charts::string_column("model", model_label(), values);
}

Json object_with(std::initializer_list<std::pair<const char*, Json>> members) {
  Json o = Json::object();
  for (const auto& [key, value] : members) o.set(key, value);
  return o;
}

// E descending, NaN last, equal E in request order.
std::vector<std::size_t> bar_order(const std::vector<double>& E) {
  std::vector<std::size_t> order(E.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return !std::isnan(E[a]) && (std::isnan(E[b]) || E[a] > E[b]);
  });
  return order;
}

Json bars_panel(const SieChartData& d) {
  const std::vector<std::size_t> order = bar_order(d.E);
  std::vector<std::string> names;
  std::vector<double> E, E_se;
  Json name_order = Json::array();
  for (std::size_t k : order) {
    names.push_back(d.models[k]);
    name_order.push(Json(d.models[k]));
    E.push_back(d.E[k]);
    if (d.has_folds) E_se.push_back(d.E_se.at(k));
  }
  Json p = chart_header("bar", "sie-models", bilingual_text("SIE by model", "各模型的 SIE"), d.models.size(), 64, 60);
  p.set("square", false);
  std::vector<Json> columns{names_column(names), number_column("E", e_label(), E)};
  if (d.has_folds) columns.push_back(number_column("E_se", e_se_label(), E_se));
  p.set("data", data_columns(std::move(columns)));
  p.set("x", axis(e_label(), true));
  p.set("y", object_with({{"title", model_label()}, {"order", name_order}}));
  Json series = object_with({{"mark", "bar"}, {"x", "E"}, {"y", "model"}, {"color", 1}});
  if (d.has_folds) series.set("error", "E_se");
  p.set("series", single_item_array(std::move(series)));
  return p;
}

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
  std::vector<std::int32_t> distinct = d.scales;
  std::sort(distinct.begin(), distinct.end());
  distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
  Json breaks = Json::array();
  for (std::int32_t g : distinct) breaks.push(Json(static_cast<double>(g)));

  const Json grid_label = bilingual_text("Grid scale g (g × g cells)", "格网尺度 g(g × g 个格元)");
  const Json E_r_label = bilingual_text("Scale SIE (E_r)", "单尺度 SIE(E_r)");
  Json p = chart_header("line", "sie-scales", bilingual_text("Multi-scale SIE", "多尺度 SIE"), d.models.size(), 64, 60);
  p.set("square", false);
  p.set("data", data_columns({names_column(names), number_column("n_grid", grid_label, grid),
                              number_column("E_r", E_r_label, E_r)}));
  p.set("x", object_with({{"title", grid_label}, {"breaks", breaks}}));
  p.set("y", axis(E_r_label, true));
  p.set("legend", object_with({{"position", "none"}}));
  p.set("series", single_item_array(object_with(
                      {{"mark", "line"}, {"x", "n_grid"}, {"y", "E_r"}, {"group", "model"}, {"points", true}})));
  return p;
}

Json r2_panel(const SieChartData& d) {
  const Json R2_label = d.has_folds
                            ? bilingual_text("Mean fold R² (1 − SSE/SST)", "各折 R² 均值(1 − SSE/SST)")
                            : bilingual_text("R² on all observations (1 − SSE/SST)", "全部观测的 R²(1 − SSE/SST)");
  Json p = chart_header("scatter", "sie-r2", bilingual_text("SIE and R²", "SIE 与 R²"), d.models.size(), 126, 120);
  std::vector<Json> columns{names_column(d.models), number_column("E", e_label(), d.E)};
  if (d.has_folds) columns.push_back(number_column("E_se", e_se_label(), d.E_se));
  columns.push_back(number_column("R2", R2_label, d.R2));
  if (d.has_folds) columns.push_back(number_column("R2_se", bilingual_text("Fold SE of R²", "R² 的折标准误"), d.R2_se));
  p.set("data", data_columns(std::move(columns)));
  p.set("x", axis(e_label(), false));
  p.set("y", axis(R2_label, false));
  p.set("legend", object_with({{"position", "right"}, {"title", model_label()}}));
  Json series = object_with({{"mark", "point"}});
  if (d.has_folds) {
    series.set("xError", "E_se");
    series.set("error", "R2_se");
  }
  series.set("x", "E");
  series.set("y", "R2");
  series.set("group", "model");
  p.set("series", single_item_array(std::move(series)));
  return p;
}

}  // namespace

Json chart_header(std::string_view kind, std::string_view id, Json title, std::size_t n_models, double width,
                  double height) {
  Json h = Json::object();
  h.set("schema", charts::kSchema);
  h.set("kind", kind);
  h.set("id", id);
  h.set("title", std::move(title));
  h.set("size", object_with({{"width", width}, {"height", height}}));
  h.set("palette", object_with({{"name", n_models <= kPairedModels ? "Paired" : "Spectral"}}));
  return h;
}

Json data_columns(std::vector<Json> columns) {
  Json list = Json::array();
  for (Json& c : columns) list.push(std::move(c));
  return object_with({{"columns", list}});
}

Json axis(Json title, bool zero) {
  Json a = object_with({{"title", std::move(title)}});
  if (zero) a.set("zero", true);
  return a;
}

Json single_item_array(Json value) {
  Json a = Json::array();
  a.push(std::move(value));
  return a;
}

void build_charts(Result& out, const SieChartData& data) {
  Json panels = Json::array();
  panels.push(bars_panel(data));
  panels.push(scales_panel(data));
  panels.push(r2_panel(data));
  Json layout = Json::array();
  layout.push("a c");
  layout.push("b c");

  Json fig = Json::object();
  fig.set("schema", charts::kSchema);
  fig.set("kind", "panels");
  fig.set("id", "sie-figure");
  fig.set("title", bilingual_text("SIE of the prediction models", "各预测模型的 SIE"));
  fig.set("size", object_with({{"width", 190}, {"height", 120}}));
  fig.set("data", object_with({{"columns", Json::array()}}));
  fig.set("series", Json::array());
  fig.set("panels", std::move(panels));
  fig.set("panelLayout", std::move(layout));
  fig.set("panelMaxWidth", 190);
  if (data.has_folds) {
    fig.set("caption",
            bilingual_text("Bars and points: estimates; error bars: ± fold standard error (SD/√k), in c of E "
                           "(horizontal) and R² (vertical).",
                           "柱与点:估计值;误差线:± 折标准误(SD/√k),c 中为 E(横)与 R²(竖)。"));
  }
  out.documents.push_back(Document{"sier2", fig.dump()});
}

}  // namespace velmor::methods::sie
