/*
 * Builds the parts of a GCF chart's JSON document: data columns, point series, legend items, axes
 * with thinned breaks, map outline columns and tile-map specs. A ChartDraft keeps its column list
 * and series list apart from the document until attach_draft_data places them under "data.columns"
 * and "series". finish_chart does that step and then serialises the document. map_cells checks
 * that a grid's x, y and values share one length before it filters the cells. throw_chart_fault
 * reports inconsistent chart input as an internal error.
 */
#include "gcf/charts/common.hpp"

#include "charts/outline.hpp"
#include "core/error.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace velmor::gcf {

Json data_column(std::string name, Json label, std::string_view key, Json values) {
  Json c = Json::object();
  c.set("name", Json(std::move(name)));
  c.set("label", std::move(label));
  c.set(std::string(key), std::move(values));
  return c;
}

Json optional_string_array(std::span<const std::string> values) {
  Json a = Json::array();
  // An empty string becomes JSON null, so a missing entry stays missing rather than showing as "".
  for (const std::string& v : values) a.push(v.empty() ? Json() : Json(v));
  return a;
}

Json make_chart_document(std::string_view id, std::string_view kind, Json title, std::string_view palette,
                         double width_mm, double height_mm) {
  return charts::chart_document(kind, id, std::move(title), palette, width_mm, height_mm);
}

void attach_draft_data(ChartDraft& draft) {
  draft.document.set("data", charts::object_of({{"columns", draft.column_list}}));
  draft.document.set("series", draft.series_list);
}

// The draft is changed too, since its lists are attached to its document before the dump.
std::string finish_chart(ChartDraft& draft) {
  attach_draft_data(draft);
  return draft.document.dump();
}

void add_point_series(ChartDraft& draft, std::string_view x_column, std::string_view y_column,
                      std::optional<std::string_view> text_column, Json label, std::uint32_t colour,
                      std::optional<std::string_view> shape) {
  Json s = charts::series_of("point", x_column, y_column);
  s.set("size", Json("abs_r"));
  s.set("label", std::move(label));
  s.set("color", Json(colour));
  if (text_column) s.set("text", Json(*text_column));
  if (shape) s.set("shape", Json(*shape));
  draft.series_list.push(std::move(s));
}

Json legend_item(Json label, std::string_view shape, std::int32_t colour) {
  Json item = charts::object_of({{"label", std::move(label)}, {"shape", shape}});
  if (colour >= 0) item.set("color", Json(colour));
  return item;
}

Json make_axis(Json title, std::span<const double> values) {
  Json breaks = Json::array();
  double min = -0.1;
  double max = 1.1;
  if (!values.empty()) {
    const double lo = values.front();
    const double hi = values.back();
    const double gap = (hi - lo) * 0.08;
    double last = values.front();
    breaks.push(Json(last));
    for (std::size_t i = 1; i < values.size(); ++i) {
      // A NaN fails the test and is skipped.
      if (values[i] - last >= gap) {
        last = values[i];
        breaks.push(Json(last));
      }
    }
    // When every value is equal the span is zero, so the margin falls back to 10% of the value,
    // with at least 1. For example, all 5 gives a margin of 1 and the range [4, 6].
    const double margin = hi > lo ? (hi - lo) * 0.1 : std::max(std::fabs(hi) * 0.1, 1.0);
    min = lo - margin;
    max = hi + margin;
  }
  return charts::object_of({{"title", std::move(title)}, {"breaks", std::move(breaks)}, {"min", min}, {"max", max}});
}

// Gives null when there is no outline, or when neither a boundary column nor any unit column
// results, so the caller can leave the outline layer out. All boundary rings go into the one
// "outline" column as a single element.
Json outline_columns(const charts::MapOutline* outline) {
  if (outline == nullptr) return Json();
  Json columns = Json::array();
  if (!outline->boundary_rings.empty()) {
    Json rings = Json::array();
    rings.push(Json(outline->boundary_rings));
    columns.push(data_column("outline", bilingual_text("Boundary", "边界"), "strings", std::move(rings)));
  }
  const Json units = charts::map_columns("outline", "", charts::inside_unit_rings(*outline));
  for (const Json& column : units.elements()) columns.push(column);
  if (columns.elements().empty()) return Json();
  return columns;
}

std::string variable_row_label(const SelectedVariable& variable) {
  const std::string head = variable.group + "_";
  // Group "soil" and name "soil_ph_max" give "ph max". A name without the group prefix keeps it,
  // with its underscores turned into spaces.
  std::string label = variable.name.starts_with(head) ? variable.name.substr(head.size()) : variable.name;
  std::replace(label.begin(), label.end(), '_', ' ');
  return label;
}

void check_map_grid(std::string_view chart, std::span<const double> x, std::span<const double> y,
                    std::span<const double> values, const charts::MapOutline* outline) {
  const std::size_t n = x.size();
  if (y.size() != n || values.size() != n) {
    throw_chart_fault(chart, "the coordinates and the values differ in length", "坐标与数值的长度不一致");
  }
  // map_cells indexes the mask by grid position, so the mask must cover every cell of the grid.
  if (outline != nullptr && outline->inside.size() < n) {
    throw_chart_fault(chart, "the boundary's inside mask is shorter than the grid", "边界的内部掩码比格网短");
  }
}

MapCells map_cells(std::string_view chart, std::span<const double> x, std::span<const double> y,
                   std::span<const double> values, const charts::MapOutline* outline) {
  check_map_grid(chart, x, y, values, outline);
  const std::size_t n = x.size();
  MapCells cells;
  for (std::size_t i = 0; i < n; ++i) {
    // Cells whose mask entry is 0 lie outside the boundary and are dropped. Without an outline
    // every cell is kept, in input order.
    if (outline != nullptr && outline->inside[i] == 0) continue;
    cells.x.push_back(x[i]);
    cells.y.push_back(y[i]);
    cells.value.push_back(values[i]);
  }
  return cells;
}

charts::MapChartSpec tile_map_spec(std::string id, Json title, std::span<const double> x, std::span<const double> y,
                                   std::span<const double> values, Json value_label, std::string palette,
                                   const charts::MapOutline* outline, std::string units, bool north_arrow) {
  charts::MapChartSpec setup;
  setup.id = std::move(id);
  setup.title = std::move(title);
  setup.x = x;
  setup.y = y;
  setup.value = values;
  setup.value_label = std::move(value_label);
  setup.palette = std::move(palette);
  setup.tiles = true;
  // These column names are set only when the outline has the matching rings.
  if (outline != nullptr && !outline->boundary_rings.empty()) setup.outline_column = "outline";
  if (outline != nullptr && !outline->unit_rings.empty()) setup.polygon_column = "units";
  setup.map_units = std::move(units);
  setup.north_arrow = north_arrow;
  return setup;
}

Json predicted_value_label(std::string_view response) {
  return bilingual_text("Predicted " + std::string(response), std::string(response) + " 预测值");
}

void throw_chart_fault(std::string_view chart, std::string_view en, std::string_view zh) {
  // For chart "map" and the text "x", the English message reads "Internal error: chart 'map': x.".
  throw_error(VELMOR_E_INTERNAL, "Internal error: chart '" + std::string(chart) + "': " + std::string(en) + ".",
              "内部错误:图 '" + std::string(chart) + "':" + std::string(zh) + "。");
}

}  // namespace velmor::gcf
