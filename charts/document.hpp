// What every chart document of the schema "tolvane.chart/1" shares, and the
// small builder every chart writer uses: the header, sizes, palettes, object
// literals, data columns, axes, legends and series.
//
// A document is written in one way: open it with chart_document (or
// document_opening when it has no palette of its own), then set the members
// that follow in the order they are to appear. A member set again keeps its
// place, so a writer that learns the real size later overwrites "size".
#pragma once

#include "core/json.hpp"

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmor::charts {

inline constexpr const char* kSchema = "tolvane.chart/1";

// An object with these members, in this order.
Json object_of(std::initializer_list<std::pair<std::string_view, Json>> members);

// An array of these values, in this order.
Json array_of(std::vector<Json> values);

// {"en": en, "zh": zh}: the form of every user-visible label in a document.
Json bilingual_text(std::string_view en, std::string_view zh);

// One number per value, null for NaN (R's NA included) and infinities.
Json number_array(std::span<const double> values);

// The texts as they are, empty texts included.
Json string_array(std::span<const std::string> values);

// Data columns {"name", "label", "numbers" | "strings"}; a missing text is null.
Json number_column(std::string name, Json label, std::span<const double> values);
Json string_column(std::string name, Json label, std::span<const std::optional<std::string>> values);
// A strings column in which every row has its text.
Json text_column(std::string name, Json label, std::span<const std::string> values);

// {"columns": the columns in order}.
Json data_of(std::vector<Json> columns);

// {"width": width, "height": height}, in mm.
Json size_of(double width_mm, double height_mm);

// {"name": name}, and {"name": name, "classes": classes}.
Json palette_of(std::string_view name);
Json palette_of(std::string_view name, std::int32_t classes);

// The first four members of every document: "schema", "kind", "id", "title".
// Only a writer that puts a member (a caption) before "size" starts here.
Json document_start(std::string_view kind, std::string_view id, Json title);

// The five members every document opens with, in order: "schema", "kind",
// "id", "title" and "size" {"width", "height"} in mm.
Json document_opening(std::string_view kind, std::string_view id, Json title, double width_mm, double height_mm);

// The opening and then "palette": {"name": palette}.
Json chart_document(std::string_view kind, std::string_view id, Json title, std::string_view palette, double width_mm,
                    double height_mm);

// A new document with the six members every document opens with, in order:
// "schema", "kind", "id", "title", "size" (90 x 80 mm until the writer knows
// better) and "data" {"columns": columns}.
Json document_header(std::string_view kind, std::string_view id, Json title, Json columns);

// Axes: {"title"}; with "zero": true (the axis includes 0); with the order of
// the categories; with a fixed range.
Json axis_title(Json title);
Json axis_from_zero(Json title);
Json ordered_axis(Json title, std::span<const std::string> order);
Json axis_range(Json title, double min, double max);

// A legend {"position": position}, with a title when given.
Json legend_at(std::string_view position);
Json legend_at(std::string_view position, Json title);

// A series that draws the column y against the column x: {"mark", "x", "y"};
// the writer adds what else it needs.
Json series_of(std::string_view mark, std::string_view x, std::string_view y);

}  // namespace velmor::charts
