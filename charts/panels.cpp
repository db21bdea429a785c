/*
 * Assembles panels documents. Caller panels go in one grid with shared data columns, an optional
 * row of legends and caption, and an optional key for all maps. It also names each map's key
 * label.
 */
#include "charts/panels.hpp"

#include "charts/document.hpp"
#include "charts/layout.hpp"

#include <utility>

namespace velmor::charts {

Json make_panels_chart(std::string_view id, Json title, std::span<Json> panels, std::int32_t columns,
                       int legends_row, Json caption, Json data_columns) {
  // Null data columns become an empty list before the header is built.
  if (data_columns.kind == Json::Kind::null) data_columns = Json::array();
  Json doc = document_header("panels", id, std::move(title), std::move(data_columns));
  doc.set("series", Json::array());
  Json list = Json::array();
  // The caller's elements are left null, not in a moved-from state.
  for (Json& panel : panels) list.push(std::exchange(panel, Json()));
  doc.set("panels", std::move(list));
  doc.set("panelColumns", Json(static_cast<double>(columns)));
  doc.set("panelMaxWidth", Json(kPanelMaxWidth));
  // Any nonzero legends_row sets "row"; zero leaves the member out.
  if (legends_row != 0) doc.set("panelLegends", Json("row"));
  if (caption.kind != Json::Kind::null) doc.set("caption", std::move(caption));
  return doc;
}

// Every key gets a north arrow and a scale bar; only the panel list and title vary.
void add_panel_key(Json& doc, std::optional<std::span<const std::int32_t>> panels, Json title) {
  Json key = Json::object();
  key.set("northArrow", Json(true));
  key.set("scaleBar", Json(true));
  if (panels) {
    Json indices = Json::array();
    // Indices are written as numbers in the given order; an empty span gives an empty "panels"
    // list, not a missing one.
    for (std::int32_t i : *panels) indices.push(Json(static_cast<double>(i)));
    key.set("panels", std::move(indices));
  }
  if (title.kind != Json::Kind::null) key.set("title", std::move(title));
  doc.set("panelKey", std::move(key));
}

void add_panel_key(Json& doc, const PanelKeySpec& key) {
  std::optional<std::span<const std::int32_t>> panels;
  // The span views the record's vector, which outlives the call.
  if (key.panels) panels = *key.panels;
  add_panel_key(doc, panels, key.title);
}

std::string map_tag(std::size_t i) {
  // 0 gives "a" and 25 gives "z". From 26 on the label is i + 1, so 26 gives "27".
  if (i <= 25) return std::string(1, static_cast<char>('a' + i));
  return std::to_string(i + 1);
}

}  // namespace velmor::charts
