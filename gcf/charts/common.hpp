// The building blocks of the chart documents of the gcf, sda and sdo methods:
// data columns, arrays, the document skeleton, a chart under construction,
// point series, legend items, axes, the boundary columns of a panels figure
// and the row label of a selected variable.
#pragma once

#include "charts/boundary_clip.hpp"
#include "charts/document.hpp"
#include "charts/map_chart.hpp"
#include "charts/palettes.hpp"
#include "core/json.hpp"
#include "gcf/model/model_records.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmor::gcf {

using charts::bilingual_text;
using charts::number_array;
using charts::string_array;

// The palettes the maps of the selected variables draw from in "varied"
// mode: the sequential ones the gc maps use too, and the diverging ones.
using charts::kSequentialPalettes;
inline constexpr std::array<std::string_view, 6> kDivergingPalettes = {"RdBu", "PuOr", "BrBG",
                                                                       "PiYG", "PRGn", "RdYlBu"};

// Colour classes of the RdBu palette of the selected-variable charts: r >= 0
// and r < 0 or undefined.
inline constexpr std::uint32_t kPositiveColour = 0;
inline constexpr std::uint32_t kNegativeColour = 6;

// A chart under construction: the document, and the data columns and series
// that finish_chart attaches after every other member.
struct ChartDraft {
  Json document;
  Json column_list = Json::array();
  Json series_list = Json::array();
};

// {"name": name, "label": label, key: values}; key is "numbers" or "strings".
Json data_column(std::string name, Json label, std::string_view key, Json values);

// The texts with every empty text written as null.
Json optional_string_array(std::span<const std::string> values);

// "schema", "kind", "id", "title", "size" {"width", "height"}, "palette" {"name"}.
Json make_chart_document(std::string_view id, std::string_view kind, Json title, std::string_view palette,
                         double width_mm, double height_mm);

// Sets "data" {"columns": the draft's columns} and "series" on the draft's
// document; finish_chart also returns it as compact JSON text.
void attach_draft_data(ChartDraft& draft);
std::string finish_chart(ChartDraft& draft);

// A point series sized by the column "abs_r"; text and shape only when given.
void add_point_series(ChartDraft& draft, std::string_view x_column, std::string_view y_column,
                      std::optional<std::string_view> text_column, Json label, std::uint32_t colour,
                      std::optional<std::string_view> shape);

// {"label", "shape"[, "color"]}: no colour for a negative index.
Json legend_item(Json label, std::string_view shape, std::int32_t colour);

// An axis over ascending values: breaks at least 8% of the range apart and
// a margin of 10% of the range (of the value, at least 1, for one value).
Json make_axis(Json title, std::span<const double> values);

// The "outline" (boundary) and "units" (units inside it) columns of a panels
// figure; null without an outline or when both are empty.
Json outline_columns(const charts::MapOutline* outline);

// The variable's name without its "<group>_" head, underscores as spaces.
std::string variable_row_label(const SelectedVariable& variable);

// The cells a map draws, in grid order: every grid cell, or those whose
// inside mask is set when there is an outline. Status 7 naming the chart when
// x, y and the values differ in length or the mask is shorter than the grid.
struct MapCells {
  std::vector<double> x;
  std::vector<double> y;
  std::vector<double> value;
};
void check_map_grid(std::string_view chart, std::span<const double> x, std::span<const double> y,
                    std::span<const double> values, const charts::MapOutline* outline);
MapCells map_cells(std::string_view chart, std::span<const double> x, std::span<const double> y,
                   std::span<const double> values, const charts::MapOutline* outline);

// A tile map of the values at the cells, each map with its own palette,
// with the panels document's "outline" and "units" columns when the outline
// has them; no colour range, default axes.
charts::MapChartSpec tile_map_spec(std::string id, Json title, std::span<const double> x, std::span<const double> y,
                                   std::span<const double> values, Json value_label, std::string palette,
                                   const charts::MapOutline* outline, std::string units, bool north_arrow);

// {"Predicted <response>", "<response> 预测值"}: the value label of the
// prediction maps.
Json predicted_value_label(std::string_view response);

// Status 7 for inputs a caller must never hand to a chart: the chart and what
// is wrong, in both languages.
[[noreturn]] void throw_chart_fault(std::string_view chart, std::string_view en, std::string_view zh);

}  // namespace velmor::gcf
