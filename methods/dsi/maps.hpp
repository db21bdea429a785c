// The map pages of the local DSI: one map of the local DSI per model, and
// the bivariate maps of the two local explained shares with their key.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/context.hpp"
#include "core/json.hpp"
#include "core/result.hpp"
#include "methods/dsi/local.hpp"
#include "methods/dsi/records.hpp"

namespace velmor::methods::dsi {

enum class Share { kAutocorrelation, kHeterogeneity };

// The type-7 terciles of one share pooled over all models' finite values;
// nothing for fewer than three values.
std::optional<std::pair<double, double>> tercile_limits(const std::vector<LocalResult>& results, Share share);

// A key axis from 0 to 3 with the limits at the breaks 1 and 2.
Json key_axis(Json title, const std::pair<double, double>& limits, bool vertical_labels);

// The bivariate panels document, or an empty text when either share has no
// terciles.
std::string bivariate_maps(const std::vector<std::string>& labels, const std::vector<LocalResult>& results,
                           std::span<const double> lon, std::span<const double> lat,
                           std::span<const std::optional<std::string>> unit_rings, const std::string& map_units,
                           const std::string& boundary_rings);

// Adds "localmaps" and, when there is one, "localbivariate".
void add_local_map_pages(Context& ctx, const LocalPhaseInput& in, const std::vector<LocalResult>& results,
                         Result& out);

}  // namespace velmor::methods::dsi
