// The single chart documents of the lisp method: two annotation builders,
// the map panels (value classes and p-value classes, on
// points or on the layer's polygons), the variogram chart and the box charts.
// Every builder returns a Json document; the caller dumps it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"

namespace velmor::methods::lisp {

struct PipelineResult;

// Appends {"type": "vline", "value": value}.
void add_vline(Json& annotations, double value);
// Appends a text label `offset` right of x, or left of x and end-aligned; the
// text stands in both languages.
void add_text_annotation(Json& annotations, double offset, double x, double y, const std::string& text,
                         bool end_aligned);

// The two maps of one panel: value classes and p-value classes.
struct MapPair {
  Json value_map;
  Json p_map;
};

// Class codes are 0-based indices into the class labels.
Json scatter_map(const std::string& id, Json title, std::span<const double> x, std::span<const double> y,
                 std::span<const std::int32_t> codes, const std::vector<Json>& class_labels, const char* palette,
                 Json value_label, bool polygons, const std::vector<std::string>& class_texts);

// name ends in "map" ("qmap", "pairmap", "omega0map"); breaks ascending, at
// least two (status 7 otherwise); the lists share one length (status 7).
MapPair map_panel(const std::string& name, Json title, Json p_title, std::span<const double> values,
                  std::span<const double> p_values, std::span<const double> lon, std::span<const double> lat,
                  std::span<const double> breaks, const char* symbol, bool polygons);

// What the panels of one map page share.
struct MapLayout {
  std::string boundary;  // boundary rings text; empty for none
  std::string units;     // map units text; empty for no map frame
  double aspect = 0.5;   // charts::map_aspect of the points
};

// Outline, map frame and size of both maps of a panel, for n panels in c
// columns (c at least 1, status 7 otherwise).
void finish_map_pair(const MapLayout& layout, Json& value_map, Json& p_map, std::int32_t columns,
                     std::uint64_t panels);

// The shared data columns of a map page: "rings" (one per unit) first on a
// polygon layer, then the boundary column; null when there is neither.
Json layer_columns(const std::string& boundary, bool polygons,
                   std::span<const std::optional<std::string>> unit_rings);

// "lisp-variogram": the fitted curve, the empirical bins, the sill, a and κ.
Json variogram_chart(const PipelineResult& result, std::span<const double> curve_dist,
                     std::span<const double> curve_value);

// A box per group over its values, in long form; caption null for none.
// One value list per group name (status 7 otherwise).
Json box_chart(const char* id, Json title, Json item_label, const std::vector<std::string>& groups,
               const std::vector<std::span<const double>>& values, Json caption);

}  // namespace velmor::methods::lisp
