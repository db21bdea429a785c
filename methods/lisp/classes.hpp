// What the lisp maps need besides the local values: the quintile class
// breaks they colour by, the table "classes" that lists those classes, and
// the unit polygons of the layer's kept rows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/context.hpp"
#include "core/inputs.hpp"
#include "core/result.hpp"

namespace velmor::methods::lisp {

// Ascending class breaks of the values: the distinct type-7 quantiles at
// 0, 0.2, ..., 1 when more than two remain; else the distinct values of six
// even steps from the smallest to the largest value when more than one
// remains; else v and v + 1e-9. A NaN among the values fails with quantile's
// status-2 error; no values give no breaks.
std::vector<double> quintile_breaks(std::span<const double> values);

// The columns of the table "classes", filled row by row.
struct ClassColumns {
  std::vector<std::optional<std::string>> figure;
  std::vector<std::int32_t> number;  // 1-based class within its figure
  std::vector<double> lower;
  std::vector<double> upper;
};

// One row per class of the breaks (none for fewer than two breaks).
void append_class_rows(ClassColumns& columns, const std::string& figure, std::span<const double> breaks);

// Appends the table "classes" ("figure", "class", "lower", "upper").
void add_class_table(Result& out, ClassColumns columns);

// The unit ring text of each kept row (ascending table positions), when the
// layer's ".geom" holds a polygon and the layer is within the drawing limits;
// an empty list otherwise. A layer beyond the limits adds an information
// message: the maps then draw points.
std::vector<std::optional<std::string>> kept_unit_rings(const TableView& layer, std::span<const std::size_t> kept,
                                                        Context& ctx);

}  // namespace velmor::methods::lisp
