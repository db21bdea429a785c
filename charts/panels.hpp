// Panels documents: a figure of several chart documents in a grid of columns,
// with the data columns they share and an optional key for all of them.
#pragma once

#include "core/json.hpp"

#include <cstdint>
#include <optional>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmor::charts {

// The panels are moved out of the caller's elements into the document, in
// order. A null caption is left out; null data columns give an empty list.
Json make_panels_chart(std::string_view id, Json title, std::span<Json> panels, std::int32_t columns,
                       int legends_row, Json caption, Json data_columns);

// Sets "panelKey" {"northArrow": true, "scaleBar": true[, "panels": indices]
// [, "title": title]}; without a list no "panels", with a null title no
// "title". A second call replaces the key in place.
void add_panel_key(Json& doc, std::optional<std::span<const std::int32_t>> panels, Json title);

// The same key described by one record: absent panels = no "panels" member,
// a null title = no "title" member.
struct PanelKeySpec {
  std::optional<std::vector<std::int32_t>> panels;
  Json title;
};
void add_panel_key(Json& doc, const PanelKeySpec& key);

// The key label of the map at 0-based position i: "a" to "z", then "27",
// "28", ... so that labels run on across pages and documents.
std::string map_tag(std::size_t i);

}  // namespace velmor::charts
