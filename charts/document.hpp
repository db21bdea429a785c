// What every chart document of the schema "tolvane.chart/1" shares: the
// header members, bilingual texts and data columns.
#pragma once

#include "core/json.hpp"

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace velmor::charts {

inline constexpr const char* kSchema = "tolvane.chart/1";

// {"en": en, "zh": zh}: the form of every user-visible label in a document.
Json bilingual_text(std::string_view en, std::string_view zh);

// One number per value, null for NaN (R's NA included) and infinities.
Json number_array(std::span<const double> values);

// Data columns {"name", "label", "numbers" | "strings"}; a missing text is null.
Json number_column(std::string name, Json label, std::span<const double> values);
Json string_column(std::string name, Json label, std::span<const std::optional<std::string>> values);

// An axis member {"title": title}.
Json axis_title(Json title);

// The five members every document opens with, in order: "schema", "kind",
// "id", "title" and "size" {"width", "height"} in mm.
Json document_opening(std::string_view kind, std::string_view id, Json title, double width_mm, double height_mm);

// A new document with the six members every document opens with, in order:
// "schema", "kind", "id", "title", "size" (90 x 80 mm until the writer knows
// better) and "data" {"columns": columns}.
Json document_header(std::string_view kind, std::string_view id, Json title, Json columns);

}  // namespace velmor::charts
