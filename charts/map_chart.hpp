// Map documents: a "scatter" chart whose x and y are map coordinates and whose
// fill colour shows one value per location, drawn as points, grid tiles or
// polygons, with an optional outline and map frame.
#pragma once

#include "core/json.hpp"

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace velmor::charts {

// What make_map_chart draws. x, y and value are views of the caller's data,
// one element per location; they must outlive the call only.
struct MapChartSpec {
  std::string id;
  Json title;
  std::span<const double> x;
  std::span<const double> y;
  std::span<const double> value;
  Json value_label;                  // label of the value column, title of the colour scale
  std::string palette;               // the host's palette name, passed through
  std::optional<double> min;         // colour scale ends; absent = the host chooses
  std::optional<double> max;
  bool tiles = false;                // square tiles of a regular grid instead of points
  Json x_label;                      // null = "X coordinate" / "X 坐标"
  Json y_label;                      // null = "Y coordinate" / "Y 坐标"
  std::string outline_column;        // ring column drawn as an outline; empty = none
  std::string polygon_column;        // ring column with one polygon per location; wins over tiles
  std::string map_units;             // empty = no map frame
  bool north_arrow = false;          // with a frame, also a north arrow and a scale bar
};

Json make_map_chart(const MapChartSpec& chart);

// Sets "map" to {"bare": true, "units": units[, "northArrow": true,
// "scaleBar": true]}; nothing when units is empty.
void add_map_frame(Json& doc, std::string_view units, int north_arrow);

// Appends {"mark": "polygon", "rings": column, "outline": true} to the
// document's "series" array, which keeps its place among the members.
void add_outline_series(Json& doc, std::string_view column);

// Sets "reverse": true in the palette object of the document's "fillScale";
// both keep their places among the members. Nothing without a fill scale.
void reverse_fill_palette(Json& doc);

}  // namespace velmor::charts
