// The gos chart documents: the κ–RMSE chart with the chosen κ marked, and the
// page of the prediction map, the uncertainty map and that chart.
#pragma once

#include <string>

#include "core/context.hpp"
#include "core/inputs.hpp"
#include "core/json.hpp"
#include "core/params.hpp"
#include "methods/gos/records.hpp"

namespace velmor::methods::gos {

// The document "kappa_rmse_chart" (id "gos-kappa-rmse").
Json kappa_rmse_chart(const Settings& settings, const GosResult& result);

// The page "gos-prediction" as compact JSON, or "" when no grid point can be
// drawn. Takes over the chart (new title and size).
std::string gos_maps(const Settings& settings, const GosResult& result, const TableView& grid, Json chart,
                     bool geographic, const std::string& map_units, const Params& params, const Inputs& inputs,
                     Context& ctx);

}  // namespace velmor::methods::gos
