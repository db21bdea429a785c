/*
 * Prepares what the lisp maps colour and outline by. quintile_breaks derives the class breaks.
 * append_class_rows turns each break list into rows of a ClassColumns, which add_class_table then
 * moves into the table "classes". kept_unit_rings picks the parsed polygon ring text of each kept
 * layer row, or nothing when the layer has no usable polygons.
 */
#include "methods/lisp/classes.hpp"

#include <algorithm>
#include <utility>

#include "charts/outline.hpp"
#include "charts/wkt.hpp"
#include "rcompat/order.hpp"
#include "rcompat/sequence.hpp"

namespace velmor::methods::lisp {

std::vector<double> quintile_breaks(std::span<const double> values) {
  if (values.empty()) return {};
  // R's seq(0, 1, by = 0.2): the fourth level is 3 * 0.2, just above 0.6.
  static constexpr double kLevels[] = {0.0, 0.2, 0.4, 0.6000000000000001, 0.8, 1.0};
  // Three or more distinct breaks mean at least two classes. Values {1, 1, 1, 1, 2} give quantiles
  // {1, 1, 1, 1, 1.2, 2}, hence breaks {1, 1.2, 2}.
  std::vector<double> breaks = r::unique(r::quantile7(values, kLevels, false));
  if (breaks.size() > 2) return breaks;

  // No NaN is left here: quantile has refused it.
  const auto [lo, hi] = std::minmax_element(values.begin(), values.end());
  // {0, 0, 0, 0, 0, 5} leaves only {0, 5} as quantiles, so the range is cut into {0, 1, 2, 3, 4,
  // 5} instead.
  breaks = r::unique(r::seq_default_length_out(*lo, *hi, 6.0));
  if (breaks.size() > 1) return breaks;
  const double v = *lo;
  // All values equal: a single class of width 1e-9, so every value still has a class.
  return {v, v + 1e-9};
}

// Breaks {0, 1, 2} append rows (1, 0, 1) and (2, 1, 2) under the figure.
void append_class_rows(ClassColumns& columns, const std::string& figure, std::span<const double> breaks) {
  for (std::size_t i = 1; i < breaks.size(); ++i) {
    columns.figure.emplace_back(figure);
    columns.number.push_back(static_cast<std::int32_t>(i));
    columns.lower.push_back(breaks[i - 1]);
    columns.upper.push_back(breaks[i]);
  }
}

void add_class_table(Result& out, ClassColumns columns) {
  Output& table = out.add_table("classes");
  table.columns.push_back(Column::strings("figure", std::move(columns.figure)));
  table.columns.push_back(Column::ints("class", std::move(columns.number)));
  table.columns.push_back(Column::doubles("lower", std::move(columns.lower)));
  table.columns.push_back(Column::doubles("upper", std::move(columns.upper)));
}

std::vector<std::optional<std::string>> kept_unit_rings(const TableView& layer, std::span<const std::size_t> kept,
                                                        Context& ctx) {
  const auto texts = charts::layer_polygon_texts(layer);
  if (!texts) return {};
  bool overflow = false;
  charts::LayerPolygons parsed = charts::parse_layer_polygons(*texts, &overflow);
  // Any other status yields the empty list; only the overflow case also logs, so a layer whose
  // polygons fail to parse stays silent.
  if (parsed.status != 1) {
    if (overflow) {
      const std::string units = std::to_string(charts::kMaxUnits);
      const std::string vertices = std::to_string(charts::kMaxVertices);
      ctx.log("The maps draw points, not the polygons (more than " + units + " units or " + vertices + " vertices).",
              "地图以点绘制而非面(超过 " + units + " 个单元或 " + vertices + " 个顶点)。");
    }
    return {};
  }
  std::vector<std::optional<std::string>> rings;
  rings.reserve(kept.size());
  for (const std::size_t row : kept) {
    // A ".geom" column shorter than the table leaves the later rows without a polygon.
    rings.push_back(row < parsed.unit_rings.size() ? std::move(parsed.unit_rings[row]) : std::nullopt);
  }
  return rings;
}

}  // namespace velmor::methods::lisp
