// Charts of the variables a stability selection chose: the common scatter
// (coloured by the sign of r, sized by |r|), the gcf chart of covariate by
// row label, and the sda (buffer by quantile) and sdo (buffer by covariate)
// charts.
#pragma once

#include "core/json.hpp"
#include "gcf/charts/common.hpp"
#include "gcf/model/model_records.hpp"

#include <string>
#include <string_view>

namespace velmor::gcf {

// The scatter every selected-variable chart starts from: the columns
// "variable", "r" and "abs_r", a size scale and a legend, no series yet.
ChartDraft build_selected_scatter(std::string_view id, const SelectedVariables& selected, double width_mm,
                                  double height_mm);

// "gcf-selected": one point per variable at (covariate, row label); the
// compact form is the panel of the feature figure.
Json build_gcf_selected_chart(const SelectedVariables& selected, bool compact, bool show_text);
std::string gcf_selected_chart_json(const SelectedVariables& selected);

// "<prefix>-selected" of sda: searching range b (km) against quantile tau.
std::string build_selected_quantile_chart(const SelectedVariables& selected, const ChartLabels& labels);

// "<prefix>-selected" of sdo: searching range b against the covariate, a
// circle above the covariate's line for a positive outlier ("p"), a ring
// below it for any other sign. Status 7 for an entry whose group is not
// among the groups.
std::string build_selected_outlier_chart(const SelectedVariables& selected, const ChartLabels& labels);

}  // namespace velmor::gcf
