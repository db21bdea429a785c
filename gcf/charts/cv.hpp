// Charts of a cross-validation: the R² change annotation, the cross-validated
// R² chart of sda and sdo, the gcf panels of R² bars and the prediction map,
// and the observed-versus-predicted scatter of the out-of-fold predictions.
#pragma once

#include "charts/boundary_clip.hpp"
#include "core/json.hpp"
#include "gcf/model/model_records.hpp"

#include <string>
#include <vector>

namespace velmor::gcf {

// The change of the model's mean R² against the baseline's, above one
// partition's bars at category position x: worded ("R² change +12.0%") or
// the signed number alone.
Json r2_change_annotation(const PartitionSummary& summary, bool number_only, double x);

// The value range of R² bars of mean ± SD over every partition: top and
// bottom start at 0 and take only finite means (an SD that is not finite
// counts as 0); max leaves room above the top for the annotations (1 when
// nothing reaches above 0); min reaches a little below the lowest bar.
struct R2AxisRange {
  double top = 0;
  double bottom = 0;
  double max = 1;
  double min = 0;
};
R2AxisRange r2_axis_range(const std::vector<PartitionSummary>& summaries);

// "gcf-cv", the R² panel of the feature figure: baseline and GCF bars
// grouped by partition, each pair with its signed change.
Json build_cv_r2_panel(const CVResult& cv);

// "<prefix>-cv" of sda and sdo: baseline and model bars faceted by partition.
std::string build_cv_r2_chart(const CVResult& cv, const ChartLabels& labels);

// The map of the gcf prediction at the grid cells (those inside the outline
// when there is one). Status 7 when x, y and the values differ in length or
// the outline's inside mask is shorter than the grid.
Json build_gcf_prediction_map(const std::vector<double>& x, const std::vector<double>& y,
                              const std::vector<double>& predicted, const std::string& response,
                              const charts::MapOutline* outline, const std::string& map_units, bool own_frame);

// "gcf-cv-map": one R² bar panel per partition, then the prediction map.
std::string build_gcf_cv_prediction_chart(const CVResult& cv, const std::vector<double>& x,
                                          const std::vector<double>& y, const std::vector<double>& predicted,
                                          const std::string& response, const charts::MapOutline* outline,
                                          const std::string& map_units);

// "<prefix>-observed-predicted": the model's out-of-fold predictions of the
// spatial partition (else the first) against the observed response. Status 7
// when there is no partition or the chosen one has fewer predictions than
// observations.
Json build_observed_predicted_chart(const CVResult& cv, const std::vector<double>& observed,
                                    const ChartLabels& labels, bool panel_form);
std::string observed_predicted_chart_json(const CVResult& cv, const std::vector<double>& observed,
                                          const ChartLabels& labels);

}  // namespace velmor::gcf
