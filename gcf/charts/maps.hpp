// Pages of maps of the selected GCF variables at the grid cells, six maps a
// page, coloured by the kind of each variable or by palettes shuffled per
// selection, each map on its own value scale.
#pragma once

#include "charts/boundary_clip.hpp"
#include "core/context.hpp"
#include "core/json.hpp"
#include "gcf/model/model_records.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velmor::gcf {

// How a map's fill scale is bounded.
enum class MapScale : std::int32_t {
  kQuantileRange = 0,  // 1% to 99% quantile of the finite values
  kUnitRange = 1,      // 0 to 1
  kDiverging = 2,      // no range, midpoint 0
  kOutlierRange = 3,   // from 0 up to the 99% quantile when positive
};

// The kind of one selected variable on the maps.
struct MapKind {
  const char* palette;
  MapScale scale;
  Json label;
};

// The kind of a variable from its name: a distribution statistic ("D_"), an
// operator ("P_<operator>") or any other value.
MapKind map_kind(const SelectedVariable& variable);

// True when the text begins with "P_" followed by the operator's name.
bool starts_with_operator(std::string_view text, std::string_view op);

// One compact JSON text per page of maps of the selected variables outside
// category "X"; none when there are no such variables or when a page would
// hold more than 1000000 tiles (then an information message says so).
// Status 7 when a selected variable has no grid column or the grid lists
// differ in length.
std::vector<std::string> build_selected_maps(const SelectedVariables& selected,
                                             const std::vector<std::string>& grid_names,
                                             const std::vector<std::vector<double>>& grid_columns,
                                             const std::vector<double>& grid_x, const std::vector<double>& grid_y,
                                             const charts::MapOutline* outline, const std::string& units,
                                             bool colour_by_kind, Context& ctx);

}  // namespace velmor::gcf
