// The prediction maps of sda and sdo: the full model's and the baseline's
// predictions side by side on one colour range.
#pragma once

#include "charts/boundary_clip.hpp"
#include "core/json.hpp"
#include "gcf/model/model_records.hpp"

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmor::gcf {

// What the two map panels share.
struct PredictionMapInputs {
  const ChartLabels& labels;
  std::span<const double> x;
  const charts::MapOutline* outline;  // null without a boundary
  std::span<const double> y;
  std::string_view units;             // empty: no map frame
  std::string_view response;
  double max;                         // the shared colour range, used when max > min
  double min;
  bool degrees;                       // x and y are longitude and latitude
};

// One map "<prefix>-<panel id>" of the values at the drawn cells. Status 7
// when x, y and the values differ in length or the inside mask is shorter
// than the grid.
Json build_prediction_map_panel(const PredictionMapInputs& inputs, std::string_view panel_id, Json title,
                                std::span<const double> values, bool north_arrow);

// "<prefix>-prediction": the model's map, then the baseline's with the north
// arrow and scale bar.
std::string build_prediction_maps(const std::vector<double>& x, const std::vector<double>& y,
                                  const std::vector<double>& model, const std::vector<double>& baseline,
                                  const std::string& response, const ChartLabels& labels, bool degrees,
                                  const charts::MapOutline* outline, const std::string& units);

}  // namespace velmor::gcf
