/*
 * Assembles map documents on top of the shared document builder. make_map_chart writes three
 * number columns, the axes, a fill series and a colour scale, and then a map frame. The other
 * functions patch an existing document: each reads a member, changes a copy and sets it back under
 * the same key.
 */
#include "charts/map_chart.hpp"

#include "charts/document.hpp"

#include <utility>

namespace velmor::charts {

namespace {

Json outline_series(std::string_view column) {
  return object_of({{"mark", "polygon"}, {"rings", column}, {"outline", true}});
}

}  // namespace

Json make_map_chart(const MapChartSpec& chart) {
  // A null label, not an empty one, selects the default bilingual axis title.
  const bool default_x = chart.x_label.kind == Json::Kind::null;
  const bool default_y = chart.y_label.kind == Json::Kind::null;
  const Json x_label = default_x ? bilingual_text("X coordinate", "X 坐标") : chart.x_label;
  const Json y_label = default_y ? bilingual_text("Y coordinate", "Y 坐标") : chart.y_label;

  Json columns = Json::array();
  columns.push(number_column("x", x_label, chart.x));
  columns.push(number_column("y", y_label, chart.y));
  columns.push(number_column("value", chart.value_label, chart.value));
  Json doc = document_header("scatter", chart.id, chart.title, std::move(columns));
  doc.set("x", axis_title(x_label));
  doc.set("y", axis_title(y_label));

  // A polygon column takes precedence over tiles and points; whichever series is chosen, its fill
  // colour reads the "value" column.
  Json fill = !chart.polygon_column.empty() ? object_of({{"mark", "polygon"}, {"rings", chart.polygon_column}})
                                            : series_of(chart.tiles ? "tile" : "point", "x", "y");
  fill.set("fill", Json("value"));
  Json series = Json::array();
  series.push(std::move(fill));
  if (!chart.outline_column.empty()) series.push(outline_series(chart.outline_column));
  doc.set("series", std::move(series));

  Json scale = object_of({{"palette", palette_of(chart.palette)}, {"title", chart.value_label}});
  if (chart.min) scale.set("min", Json(*chart.min));
  if (chart.max) scale.set("max", Json(*chart.max));
  doc.set("fillScale", std::move(scale));
  doc.set("equalAxes", Json(true));
  // The frame is added last, after "equalAxes"; nothing is added when map_units is empty.
  add_map_frame(doc, chart.map_units, chart.north_arrow ? 1 : 0);
  return doc;
}

void add_map_frame(Json& doc, std::string_view units, int north_arrow) {
  if (units.empty()) return;
  Json frame = object_of({{"bare", true}, {"units", units}});
  if (north_arrow != 0) {
    frame.set("northArrow", Json(true));
    frame.set("scaleBar", Json(true));
  }
  doc.set("map", std::move(frame));
}

void add_outline_series(Json& doc, std::string_view column) {
  // The copy shares the array until push detaches it; set puts it back in place.
  const Json* found = doc.find("series");
  // A missing or non-array "series" is replaced by a new array that holds only the outline.
  Json series = (found != nullptr && found->kind == Json::Kind::array) ? *found : Json::array();
  series.push(outline_series(column));
  doc.set("series", std::move(series));
}

void reverse_fill_palette(Json& doc) {
  const Json* scale = doc.find("fillScale");
  if (scale == nullptr) return;
  // find yields a const pointer, so the change is made on a copy; setting "fillScale" back stores
  // it, even when the scale has no palette.
  Json fill = *scale;
  if (const Json* palette = fill.find("palette")) {
    Json p = *palette;
    p.set("reverse", true);
    fill.set("palette", std::move(p));
  }
  doc.set("fillScale", std::move(fill));
}

}  // namespace velmor::charts
