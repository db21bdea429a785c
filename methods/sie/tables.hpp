// The sie result tables ("sie", "profile", "folds") and the record the
// figure is drawn from.
#pragma once

#include <vector>

#include "core/result.hpp"
#include "methods/sie/records.hpp"

namespace velmor::methods::sie {

// "sie": one row per model.
void add_sie_table(Result& out, const std::vector<std::string>& models, const std::vector<ModelStats>& stats);

// "profile": one row per model and scale.
void add_profile_table(Result& out, const std::vector<std::string>& models, const std::vector<ModelResult>& results);

// "folds": one row per model and fold of its group.
void add_folds_table(Result& out, const std::vector<std::string>& models, const std::vector<ModelResult>& results);

SieChartData chart_data(const SieInput& input, const SieSettings& settings, const std::vector<ModelStats>& stats,
                        const std::vector<ModelResult>& results);

}  // namespace velmor::methods::sie
