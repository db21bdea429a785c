// The gcf feature figure: one page of the selected variables, the
// cross-validated R², the prediction map and the observed-versus-predicted
// scatter.
#pragma once

#include "charts/boundary_clip.hpp"
#include "gcf/model/model_records.hpp"

#include <string>
#include <vector>

namespace velmor::gcf {

// "gcf-feature": panel a (the compact gcf-selected chart, left out when 16
// or more rows or groups would not fit), then with cross-validation the R²
// panel, the prediction map, then the observed-versus-predicted panel.
std::string build_gcf_feature_figure(const CVResult& cv, const SelectedVariables& selected,
                                     const std::vector<double>& observed, const std::vector<double>& grid_x,
                                     const std::vector<double>& grid_y, const std::vector<double>& predicted,
                                     const std::string& response, const charts::MapOutline* outline,
                                     const std::string& units);

}  // namespace velmor::gcf
