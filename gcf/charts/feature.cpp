/*
 * Puts the gcf panels on one page: the compact selected-variables chart as panel a, then the
 * grouped R² panel when cross-validation has summaries, always the prediction map, and with
 * summaries the observed-versus-predicted scatter. The count of distinct row labels, the number of
 * groups and the total bytes of the names decide whether panel a is drawn, whether its points
 * carry text, and whether its points shrink and the panels get a frame.
 */
#include "gcf/charts/feature.hpp"

#include "charts/panels.hpp"
#include "gcf/charts/common.hpp"
#include "gcf/charts/cv.hpp"
#include "gcf/charts/selected.hpp"

#include <algorithm>
#include <set>
#include <utility>

namespace velmor::gcf {

namespace {

constexpr std::size_t kTooMany = 16;         // rows or groups: panel a is left out
constexpr std::size_t kTextBytes = 111;      // name bytes from which points carry no text
constexpr std::size_t kCrowdedBytes = 70;    // name bytes above which the points shrink

Json sized(Json panel, double width, double height) {
  panel.set("size", charts::size_of(width, height));
  return panel;
}

}  // namespace

std::string build_gcf_feature_figure(const CVResult& cv, const SelectedVariables& selected,
                                     const std::vector<double>& observed, const std::vector<double>& grid_x,
                                     const std::vector<double>& grid_y, const std::vector<double>& predicted,
                                     const std::string& response, const charts::MapOutline* outline,
                                     const std::string& units) {
  // A set, so variables sharing a row label count once; name_bytes sums the full names.
  std::set<std::string> row_labels;
  std::size_t name_bytes = 0;
  for (const SelectedVariable& v : selected.entries) {
    row_labels.insert(variable_row_label(v));
    name_bytes += v.name.size();
  }
  const std::size_t rows = row_labels.size();
  const std::size_t groups = selected.groups.size();
  const std::size_t larger = std::max(rows, groups);
  const bool has_cv = !cv.summaries.empty();

  std::vector<Json> panels;
  // Example: 16 distinct row labels, or 16 groups, drop panel a and put a note in the caption
  // instead.
  const bool too_many = larger >= kTooMany;
  bool framed = false;
  if (!too_many && !selected.entries.empty()) {
    Json a = build_gcf_selected_chart(selected, true, name_bytes < kTextBytes);
    // In a crowded panel a the point radius is capped at 87 / larger and at 9; for example 12 rows
    // give 7.25, while 5 rows give 17.4 and so the cap 9.
    if (rows > 4 || groups > 3 || name_bytes > kCrowdedBytes) {
      a.set("sizeScale",
            charts::object_of(
                {{"title", bilingual_text("|r|", "|r|")},
                 {"maxRadius", std::min(87.0 / static_cast<double>(std::max<std::size_t>(larger, 1)), 9.0)}}));
      framed = true;
    }
    panels.push_back(std::move(a));
  }
  if (has_cv) panels.push_back(build_cv_r2_panel(cv));
  // The map keeps its own frame here (true), and is sized 90 by 68 like the panels around it.
  panels.push_back(sized(build_gcf_prediction_map(grid_x, grid_y, predicted, response, outline, units, true), 90, 68));
  if (has_cv) {
    panels.push_back(sized(build_observed_predicted_chart(cv, observed, gcf_chart_labels(), true), 90, 68));
  }
  // At most two columns; a lone map gets one.
  const auto columns = static_cast<std::int32_t>(panels.size() < 2 ? panels.size() : 2);

  std::string en;
  std::string zh;
  if (has_cv) {
    en = "R² = 1 − SSE/SST. Bars: mean over the folds, with the change of GCF over the baseline; the scatter's R² is "
         "pooled over all out-of-fold values.";
    zh = "R² = 1 − SSE/SST。柱:各折平均,并标出 GCF 相对基线的变化;散点图的 R² 按全部折外预测合并计算。";
  }
  if (too_many) {
    const std::string count = std::to_string(selected.entries.size());
    en += (en.empty() ? "" : " ") + count +
          " selected variables are too many to draw here: the table and the chart of the selection step list them.";
    zh += count + " 个入选变量太多,此处不绘出:见结果表和变量选择步骤的图。";
  } else if (!selected.entries.empty() && name_bytes >= kTextBytes) {
    en += std::string(en.empty() ? "" : " ") +
          "In a, a variable's name is its covariate and its row; the table lists them.";
    zh += "a 中变量名由所在的协变量和行组成;结果表列出全部入选变量。";
  }
  // With no R² text and no note, the caption is null.
  Json caption = en.empty() ? Json() : bilingual_text(en, zh);

  Json figure = charts::make_panels_chart(
      "gcf-feature", bilingual_text("GCF: selected variables, validation and prediction", "GCF:入选变量、验证与预测"),
      panels, columns, 0, std::move(caption), outline_columns(outline));
  // Set only when panel a was shrunk for crowding.
  if (framed) figure.set("panelFrame", Json(70));
  return figure.dump();
}

}  // namespace velmor::gcf
