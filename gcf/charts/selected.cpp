/*
 * Builds the charts of the selected variables. Each chart starts from build_selected_scatter,
 * which supplies the document and the columns "variable", "r" and "abs_r". Each builder then
 * appends its own columns, one value per entry in entry order. It adds point series that refer to
 * those columns by name, sets the axes and finishes through attach_draft_data or finish_chart.
 * Rows are split by the sign of r into paired columns, where an entry's value sits in one column
 * and a blank or NaN in the other, so each series draws only its own sign.
 */
#include "gcf/charts/selected.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

namespace velmor::gcf {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// r = 0 counts as positive; an undefined r as negative.
bool positive_r(double r) { return r >= 0; }

Json positive_label() { return bilingual_text("positive", "正相关"); }
Json negative_label() { return bilingual_text("negative", "负相关"); }
Json covariate_title() { return bilingual_text("Covariate", "协变量"); }

// One group per entry, in entry order, so the column lines up with the other per-entry columns.
std::vector<std::string> covariates_of(const SelectedVariables& selected) {
  std::vector<std::string> covariates;
  covariates.reserve(selected.entries.size());
  for (const SelectedVariable& v : selected.entries) covariates.push_back(v.group);
  return covariates;
}

std::vector<double> buffers_of(const SelectedVariables& selected) {
  std::vector<double> buffers;
  buffers.reserve(selected.entries.size());
  for (const SelectedVariable& v : selected.entries) buffers.push_back(v.buffer);
  return buffers;
}

// Infinities count as numbers. The callers use this to leave out series whose column is entirely
// NaN.
bool any_number(const std::vector<double>& values) {
  return std::any_of(values.begin(), values.end(), [](double v) { return !std::isnan(v); });
}

// The columns "covariate" and "buffer" that the sda and sdo charts add
// after the scatter's own.
void add_covariate_and_buffer(ChartDraft& draft, const SelectedVariables& selected, Json buffer_label) {
  draft.column_list.push(data_column("covariate", covariate_title(), "strings",
                                     string_array(covariates_of(selected))));
  draft.column_list.push(
      data_column("buffer", std::move(buffer_label), "numbers", number_array(buffers_of(selected))));
}

// A category axis whose categories appear in the given order rather than in order of appearance.
Json categories_axis(Json title, const std::vector<std::string>& order) {
  return charts::object_of({{"title", std::move(title)}, {"scale", "category"}, {"order", string_array(order)}});
}

}  // namespace

ChartDraft build_selected_scatter(std::string_view id, const SelectedVariables& selected, double width_mm,
                                  double height_mm) {
  ChartDraft draft;
  draft.document = make_chart_document(id, "scatter", bilingual_text("Selected variables", "入选变量"), "RdBu",
                                       width_mm, height_mm);
  // The palette is set explicitly as seven colours of RdBu.
  draft.document.set("palette", charts::palette_of("RdBu", 7));

  std::vector<std::string> names;
  std::vector<double> r;
  std::vector<double> abs_r;
  for (const SelectedVariable& v : selected.entries) {
    names.push_back(v.name);
    r.push_back(v.r);
    abs_r.push_back(std::fabs(v.r));
  }
  draft.column_list.push(data_column("variable", bilingual_text("Variable", "变量"), "strings", string_array(names)));
  draft.column_list.push(data_column("r", bilingual_text("r with y", "与 y 的 r"), "numbers", number_array(r)));
  draft.column_list.push(data_column("abs_r", bilingual_text("|r|", "|r|"), "numbers", number_array(abs_r)));

  draft.document.set("sizeScale", charts::object_of({{"title", bilingual_text("|r|", "|r|")}, {"maxRadius", 9}}));
  draft.document.set("legend", charts::legend_at("right"));
  return draft;
}

Json build_gcf_selected_chart(const SelectedVariables& selected, bool compact, bool show_text) {
  std::vector<std::string> positive_rows;
  std::vector<std::string> negative_rows;
  std::vector<std::string> rows;
  // Each entry's row label goes into exactly one of positive_rows and negative_rows. The other
  // list gets an empty string at the same index, so both stay aligned with the entries.
  for (const SelectedVariable& v : selected.entries) {
    std::string row = variable_row_label(v);
    const bool positive = positive_r(v.r);
    positive_rows.push_back(positive ? row : std::string());
    negative_rows.push_back(positive ? std::string() : row);
    rows.push_back(std::move(row));
  }
  // Sorting and removing duplicates gives both the y categories and the count n. For example, five
  // entries with three distinct labels give n = 3.
  std::sort(rows.begin(), rows.end());
  rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
  const double n = static_cast<double>(rows.size());
  const double width = compact ? 90.0 : 125.0;
  // For example, compact with n = 3 gives 9·3 + 30 = 57, raised to 68. Full size with n = 10 gives
  // 11·10 + 35 = 145.
  const double height = compact ? std::max(9.0 * n + 30.0, 68.0) : std::max(11.0 * n + 35.0, 105.0);

  ChartDraft draft = build_selected_scatter("gcf-selected", selected, width, height);
  const Json x_title = covariate_title();
  const Json y_title = compact ? bilingual_text("Category, operator/statistic, band", "类别、算子或统计量、尺度带")
                               : bilingual_text("Category, operator or statistic, band", "类别、算子或统计量、尺度带");
  draft.column_list.push(data_column("covariate", x_title, "strings", string_array(covariates_of(selected))));
  draft.column_list.push(data_column("row_positive", y_title, "strings", optional_string_array(positive_rows)));
  draft.column_list.push(data_column("row_negative", y_title, "strings", optional_string_array(negative_rows)));

  // Point labels come from the "variable" column only when show_text is set.
  std::optional<std::string_view> text;
  if (show_text) text = "variable";
  add_point_series(draft, "covariate", "row_positive", text, positive_label(), kPositiveColour, std::nullopt);
  add_point_series(draft, "covariate", "row_negative", text, negative_label(), kNegativeColour, std::nullopt);

  // The x categories follow selected.groups, not the order in which covariates appear among the
  // entries.
  draft.document.set("x", categories_axis(x_title, selected.groups));
  draft.document.set("y", categories_axis(y_title, rows));
  attach_draft_data(draft);
  return std::move(draft.document);
}

std::string gcf_selected_chart_json(const SelectedVariables& selected) {
  return build_gcf_selected_chart(selected, false, true).dump();
}

std::string build_selected_quantile_chart(const SelectedVariables& selected, const ChartLabels& labels) {
  ChartDraft draft = build_selected_scatter(labels.prefix + "-selected", selected, 125.0, 105.0);
  std::vector<double> tau_positive;
  std::vector<double> tau_negative;
  // An entry's tau goes to the column of its sign, with NaN in the other column.
  for (const SelectedVariable& v : selected.entries) {
    const bool positive = positive_r(v.r);
    tau_positive.push_back(positive ? v.tau : kNaN);
    tau_negative.push_back(positive ? kNaN : v.tau);
  }
  const Json buffer_title = bilingual_text("Searching range b (km)", "搜索范围 b(km)");
  const Json tau_title = bilingual_text("Quantile τ", "分位数 τ");
  add_covariate_and_buffer(draft, selected, buffer_title);
  draft.column_list.push(data_column("tau_positive", tau_title, "numbers", number_array(tau_positive)));
  draft.column_list.push(data_column("tau_negative", tau_title, "numbers", number_array(tau_negative)));

  // A series is added only when its column has at least one number, so a chart with one sign has
  // one series.
  if (any_number(tau_positive)) {
    add_point_series(draft, "buffer", "tau_positive", "covariate", positive_label(), kPositiveColour, std::nullopt);
  }
  if (any_number(tau_negative)) {
    add_point_series(draft, "buffer", "tau_negative", "covariate", negative_label(), kNegativeColour, std::nullopt);
  }

  draft.document.set("x", make_axis(buffer_title, selected.buffers));
  Json breaks = Json::array();
  // The breaks run 0, 0.2 and so on up to 1. The limits -0.08 and 1.12 leave a margin around the
  // range from 0 to 1.
  for (int i = 0; i <= 5; ++i) breaks.push(Json(i * 0.2));
  draft.document.set(
      "y", charts::object_of({{"title", tau_title}, {"breaks", std::move(breaks)}, {"min", -0.08}, {"max", 1.12}}));
  return finish_chart(draft);
}

std::string build_selected_outlier_chart(const SelectedVariables& selected, const ChartLabels& labels) {
  const std::string id = labels.prefix + "-selected";
  const std::size_t group_count = selected.groups.size();
  const double g = static_cast<double>(group_count);
  // The height grows with the number of groups: 3 groups give 62, raised to 105, and 10 groups
  // give 125.
  ChartDraft draft = build_selected_scatter(id, selected, 125.0, std::max(9.0 * g + 35.0, 105.0));

  // Positive or negative outlier, each with r >= 0 or not, in the order the
  // columns, series and legend items follow.
  struct PositionList {
    const char* name;
    const char* en;
    const char* zh;
    std::uint32_t colour;
    std::optional<std::string_view> shape;
    std::vector<double> positions;
  };
  const std::size_t n = selected.entries.size();
  std::array<PositionList, 4> lists = {{
      {"row_po_rpos", "Positive outlier, r > 0", "正异常,r > 0", kPositiveColour, std::nullopt, {}},
      {"row_po_rneg", "Positive outlier, r < 0", "正异常,r < 0", kNegativeColour, std::nullopt, {}},
      {"row_no_rpos", "Negative outlier, r > 0", "负异常,r > 0", kPositiveColour, "ring", {}},
      {"row_no_rneg", "Negative outlier, r < 0", "负异常,r < 0", kNegativeColour, "ring", {}},
  }};
  // All four lists start as n NaNs. Each entry then fills exactly one list at its index, so every
  // column stays aligned with the entries.
  for (PositionList& list : lists) list.positions.assign(n, kNaN);

  for (std::size_t j = 0; j < n; ++j) {
    const SelectedVariable& v = selected.entries[j];
    // An entry's group must appear in selected.groups; otherwise the chart fails here with a
    // message naming the variable.
    const auto found = std::find(selected.groups.begin(), selected.groups.end(), v.group);
    if (found == selected.groups.end()) {
      throw_chart_fault(id, "the variable '" + v.name + "' belongs to no listed group",
                        "变量 '" + v.name + "' 不属于任何所列的组");
    }
    // The first group gets the highest base. With g = 3 the first group sits at 3 and the last at
    // 1, matching the y breaks and the range from 0.5 to g + 0.5.
    const double base = g - static_cast<double>(found - selected.groups.begin());
    const bool positive_outlier = v.sign == "p";
    // Any sign other than "p" counts as a negative outlier, and an r that is NaN or below 0 adds
    // 1. For example, sign "n" with r = -0.2 selects list 3, "row_no_rneg".
    const std::size_t which = (positive_outlier ? 0 : 2) + (positive_r(v.r) ? 0 : 1);
    // Positive outliers sit 0.17 above the group's line and negative outliers 0.17 below it, so
    // the two kinds do not overlap.
    lists[which].positions[j] = positive_outlier ? base + 0.17 : base - 0.17;
  }

  const Json buffer_title = bilingual_text("Searching range b (coordinate units)", "搜索范围 b(坐标单位)");
  add_covariate_and_buffer(draft, selected, buffer_title);
  std::array<bool, 4> drawn{};
  for (std::size_t k = 0; k < lists.size(); ++k) {
    PositionList& list = lists[k];
    // Lists with no value get neither a column nor a series, and drawn records which lists were
    // kept for the legend.
    drawn[k] = any_number(list.positions);
    if (!drawn[k]) continue;
    draft.column_list.push(data_column(list.name, covariate_title(), "numbers", number_array(list.positions)));
    add_point_series(draft, "buffer", list.name, "variable", bilingual_text(list.en, list.zh), list.colour,
                     list.shape);
  }

  Json sign_items = Json::array();
  // Each legend item appears only when a drawn list has that property, so the legend lists only
  // what the chart shows.
  if (drawn[0] || drawn[2]) sign_items.push(legend_item(bilingual_text("r > 0", "r > 0"), "circle", 0));
  if (drawn[1] || drawn[3]) sign_items.push(legend_item(bilingual_text("r < 0", "r < 0"), "circle", 6));
  Json kind_items = Json::array();
  if (drawn[0] || drawn[1]) kind_items.push(legend_item(bilingual_text("Positive outlier", "正异常"), "circle", -1));
  if (drawn[2] || drawn[3]) kind_items.push(legend_item(bilingual_text("Negative outlier", "负异常"), "ring", -1));
  Json legend = charts::legend_at("right");
  legend.set("sections",
             charts::array_of({charts::object_of({{"title", bilingual_text("Correlation with y", "与 y 的相关")},
                                                  {"items", std::move(sign_items)}}),
                               charts::object_of(
                                   {{"title", bilingual_text("Outlier", "异常")}, {"items", std::move(kind_items)}})}));
  draft.document.set("legend", std::move(legend));

  draft.document.set("x", make_axis(buffer_title, selected.buffers));
  Json breaks = Json::array();
  // Group k gets the break g − k, the same base used for its points, so each label sits on its
  // group's line.
  for (std::size_t k = 0; k < group_count; ++k) breaks.push(Json(g - static_cast<double>(k)));
  draft.document.set("y", charts::object_of({{"title", covariate_title()},
                                             {"breaks", std::move(breaks)},
                                             {"labels", string_array(selected.groups)},
                                             {"min", 0.5},
                                             {"max", g + 0.5}}));
  return finish_chart(draft);
}

}  // namespace velmor::gcf
