// The two summary charts of the dsi method: the θ range of every model
// ("theta") and θ against each accuracy metric ("comparison").
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "methods/dsi/records.hpp"

namespace velmor::methods::dsi {

// The palette of a chart, chosen from the number of models it keeps.
struct ChartPalette {
  bool by_model = true;  // colours and legend follow the model
  const char* name = "Dark2";
  std::int32_t classes = 8;
  std::int32_t neutral = 7;  // colour of marks that belong to no single model
};

ChartPalette chart_palette(std::size_t models);

// One panel of the accuracy chart.
struct MetricPanel {
  const char* name;
  Json label;
  std::function<double(const ModelAccuracy&)> get;
};

double metric_r2(const ModelAccuracy& a);
double metric_rmse(const ModelAccuracy& a);
double metric_mae(const ModelAccuracy& a);

// {"min": lo - 4 % of the span, "max": hi + 4 %}.
Json padded_axis_range(double lo, double hi);
Json titled_axis_range(Json title, double lo, double hi);
// A text note at (x, y) aligned by `align`; the same text in both languages.
Json anchored_text_note(const std::string& text, const char* align, double x, double y);
// A text note placed by `pos` around (x, y), in `panel` when it is not empty.
Json placed_text_note(const std::string& text, const char* pos, const std::string& panel, double x, double y);
// schema, kind, id, title, size, palette and legend, in that order.
Json summary_chart_header(const char* kind, const char* id, Json title, const ChartPalette& palette, bool legend,
                          double width, double height);

// Appends the "theta" document for the rows in the order of the "dsi" table.
void theta_chart(Result& out, const std::vector<ModelResult>& rows);
// Appends the "comparison" document; rows and accuracy are index-aligned.
void accuracy_chart(Result& out, const std::vector<ModelResult>& rows, const std::vector<ModelAccuracy>& accuracy);
void build_dsi_charts(Result& out, const std::vector<ModelResult>& dsi_rows,
                      const std::vector<ModelResult>& accuracy_rows, const std::vector<ModelAccuracy>& accuracy);

}  // namespace velmor::methods::dsi
