// The gos result tables ("kappa_rmse", "kappa_rmse_repeats", "accuracy",
// "summary") and the fields "prediction" (grid) or "holdout" (samples).
#pragma once

#include <array>
#include <string_view>

#include "core/result.hpp"
#include "methods/gos/records.hpp"

namespace velmor::methods::gos {

// The uncertainty column names, in the order of kZeta.
extern const std::array<std::string_view, 6> kUncertaintyNames;

// The tables and the fields output in their order, without documents. grid is
// null in hold-out mode.
Result gos_tables(const Settings& settings, const SampleData& samples, const GridData* grid, const GosResult& result);

}  // namespace velmor::methods::gos
