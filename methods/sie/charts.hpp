// The sie documents: the three-panel figure "sier2" (E by model, E_r by
// scale, E against R²) and the maps of the local SIE "localmaps".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "methods/sie/records.hpp"

namespace velmor {
class Context;
}

namespace velmor::methods::sie {

// Appends the figure as the document "sier2".
void build_charts(Result& out, const SieChartData& data);

// Layers of more rows get no local maps.
inline constexpr std::size_t kMaxMapRows = 100000;

// One map of the local SIE per model in a panels document, as JSON text;
// with a Context the maps are drawn on its pool (the same text).
std::string build_local_maps(const SieInput& input, const std::vector<LocalSie>& locals, const std::string& x_name,
                             const std::string& y_name, const std::string& map_units, const std::string& boundary,
                             Context* ctx = nullptr);

}  // namespace velmor::methods::sie
