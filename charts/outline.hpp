// The study-area boundary and the unit polygons of a map's rows, read from the
// layers a request names, with the data columns that carry their ring texts
// into a panels document. Facts that keep a map from showing everything become
// information messages of the run, never errors.
#pragma once

#include "charts/boundary_clip.hpp"
#include "core/context.hpp"
#include "core/inputs.hpp"
#include "core/json.hpp"
#include "core/params.hpp"

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmor::charts {

// The ring text of the layer named by the parameter "boundary", or "" when
// there is none. A non-string "boundary" fails with status 1, a name that is
// no input with status 2.
std::string load_boundary(const Params& params, const Inputs& inputs, Context& ctx);

// The outline of the map rows (x[i], y[i]): the boundary with the rows inside
// it, and, when a layer table is given, the unit polygons of its rows. Nothing
// when neither is usable. Errors as load_boundary.
std::optional<MapOutline> make_map_outline(const Params& params, const Inputs& inputs, std::span<const double> x,
                                           std::span<const double> y, Context& ctx, const TableView* layer);

// The table's ".geom" texts when it has a string column of that name and one
// of its texts begins with "POLYGON" or "MULTIPOLYGON" at the very first
// character; nothing otherwise.
std::optional<std::span<const char* const>> layer_polygon_texts(const TableView& table);

// One unit ring text per row of the table's ".geom" polygons (absent where a
// row has none), or an empty list when there is nothing to draw.
std::vector<std::optional<std::string>> load_layer_polygons(const TableView& table, Context& ctx);

// [the boundary column "Study-area boundary"], or null for an empty text.
Json boundary_columns(std::string_view name, const std::string& boundary_rings);

// boundary_columns followed, when there are units, by the "units" column.
Json map_columns(std::string_view name, const std::string& boundary_rings,
                 std::span<const std::optional<std::string>> unit_rings);

// The unit rings of the rows inside the boundary, in row order.
std::vector<std::optional<std::string>> inside_unit_rings(const MapOutline& outline);

// map_columns of an outline, keeping only the units of rows inside the
// boundary; null for a null outline.
Json map_columns_for_outline(std::string_view name, const MapOutline* outline);

}  // namespace velmor::charts
