// The sdo map writer: one map per chosen outlier variable at the grid cells,
// positive maps first, in one panels document that the cv step stores under
// "outliermaps".
#pragma once

#include <string>
#include <vector>

#include "charts/boundary_clip.hpp"
#include "core/context.hpp"
#include "methods/sd/sd.hpp"

namespace velmor::methods::sd {

// The document text, or "" when there are no variables or the maps would
// draw more than 1000000 tiles (an information message then says so).
// values[k] holds recipe k at every grid cell. A null outline draws every cell.
std::string build_outlier_maps(const std::vector<sd::VariableSpec>& recipes,
                               const std::vector<std::vector<double>>& values, const sd::FieldInput& input,
                               const charts::MapOutline* outline, const std::string& units, Context& ctx);

}  // namespace velmor::methods::sd
