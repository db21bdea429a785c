// Sizes of maps and panels in millimetres.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace velmor::charts {

// The widest a panels figure may be, in mm.
inline constexpr double kPanelMaxWidth = 190.0;

// Height-to-width ratio of a map of these points, within 0.15 to 1.5
// (0.5 when it cannot be told).
double map_aspect(std::span<const double> x, std::span<const double> y);

// Number of panel columns for n panels: n itself below 4, else ceil(sqrt(n)).
std::int32_t panel_columns(std::int32_t n);

// Width of one panel: the wanted width, or less when that many columns would
// not fit into kPanelMaxWidth.
double panel_width(std::int32_t columns, double wanted_mm);

// Panel heights: width * aspect plus room for the title and legend (22 mm),
// or for the title only (11 mm).
double panel_height(double width_mm, double aspect);
double panel_height_short(double width_mm, double aspect);

// Estimated printed width of a UTF-8 text in mm (wider for CJK characters).
double text_width_mm(std::string_view text);

}  // namespace velmor::charts
