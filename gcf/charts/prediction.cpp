/*
 * Builds the sda and sdo prediction figure from two maps over one grid. The model and baseline
 * values are each passed to check_map_grid. A single finite range is then taken across both lists.
 * Each panel is built from the shared PredictionMapInputs with that range. Both panels go into one
 * panels chart, which is returned as JSON text.
 */
#include "gcf/charts/prediction.hpp"

#include "charts/layout.hpp"
#include "charts/map_chart.hpp"
#include "charts/panels.hpp"
#include "gcf/charts/common.hpp"

#include <cmath>
#include <limits>
#include <utility>

namespace velmor::gcf {

Json build_prediction_map_panel(const PredictionMapInputs& inputs, std::string_view panel_id, Json title,
                                std::span<const double> values, bool north_arrow) {
  // The panel id joins the prefix and the panel id: prefix "sda" with "prediction-model" gives
  // "sda-prediction-model".
  const std::string id = inputs.labels.prefix + "-" + std::string(panel_id);
  const MapCells cells = map_cells(id, inputs.x, inputs.y, values, inputs.outline);
  charts::MapChartSpec setup =
      tile_map_spec(id, std::move(title), cells.x, cells.y, cells.value, predicted_value_label(inputs.response),
                    "YlOrRd", inputs.outline, std::string(inputs.units), north_arrow);
  // The shared range is applied only when max > min. When no value is finite, min stays +infinity
  // and max -infinity, so the test fails and the map keeps its own scale. The same happens when
  // every finite value is equal.
  if (inputs.max > inputs.min) {
    setup.min = inputs.min;
    setup.max = inputs.max;
  }
  if (inputs.degrees) {
    setup.x_label = bilingual_text("Longitude", "经度");
    setup.y_label = bilingual_text("Latitude", "纬度");
  }
  Json map = charts::make_map_chart(setup);
  // A fixed size, 106 wide with a height from the aspect ratio of the drawn cells, is set only
  // when units are given.
  if (!inputs.units.empty()) {
    map.set("size", charts::size_of(106, charts::panel_height_short(81, charts::map_aspect(cells.x, cells.y))));
  }
  return map;
}

std::string build_prediction_maps(const std::vector<double>& x, const std::vector<double>& y,
                                  const std::vector<double>& model, const std::vector<double>& baseline,
                                  const std::string& response, const ChartLabels& labels, bool degrees,
                                  const charts::MapOutline* outline, const std::string& units) {
  const std::string id = labels.prefix + "-prediction";
  // Both lists checked before either is read for the shared range.
  check_map_grid(id, x, y, model, outline);
  check_map_grid(id, x, y, baseline, outline);

  // The range starts empty and skips NaN and infinities, scanning both lists so both panels share
  // it. For example, model {1, NaN} and baseline {3, -inf} give min 1 and max 3.
  double min = std::numeric_limits<double>::infinity();
  double max = -std::numeric_limits<double>::infinity();
  for (const std::vector<double>* values : {&model, &baseline}) {
    for (double v : *values) {
      if (!std::isfinite(v)) continue;
      if (v < min) min = v;
      if (v > max) max = v;
    }
  }
  // The fields are listed in the struct's own order, in which max comes before min.
  const PredictionMapInputs inputs{labels, x, outline, y, units, response, max, min, degrees};
  // Only the baseline panel gets north_arrow set to true.
  Json panels[2] = {
      build_prediction_map_panel(inputs, "prediction-model",
                                 bilingual_text(labels.label + " prediction (" + labels.model_label + ")",
                                                labels.label + " 预测(" + labels.model_label + ")"),
                                 model, false),
      build_prediction_map_panel(inputs, "prediction-base", bilingual_text("Baseline prediction (X)", "基线预测(X)"),
                                 baseline, true),
  };
  Json doc = charts::make_panels_chart(id,
                                       bilingual_text("Prediction of " + response + ": " + labels.label + " and baseline",
                                                      response + " 的预测:" + labels.label + " 与基线"),
                                       panels, 2, 0, Json(), outline_columns(outline));
  return doc.dump();
}

}  // namespace velmor::gcf
