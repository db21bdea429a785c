// The input preparation the methods share: named columns read as numbers, the
// rows complete in all of them, the least number of such rows a method needs
// (with its own message), and the map from the kept rows back to the table's
// rows, through which a result column goes back with NA at the dropped rows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/error.hpp"
#include "core/inputs.hpp"

namespace velmor {

// The rows of an input table a computation keeps, in table order.
struct RowMap {
  std::int64_t table_rows = 0;     // rows of the input table
  std::vector<std::size_t> kept;   // the table row of each kept row, ascending

  std::size_t size() const { return kept.size(); }
  std::int64_t dropped() const { return table_rows - static_cast<std::int64_t>(kept.size()); }

  // The values of a column (over the table's rows) at the kept rows.
  template <class Column>
  auto gather(const Column& column) const {
    std::vector<std::remove_cvref_t<decltype(column[0])>> out;
    out.reserve(kept.size());
    for (const std::size_t r : kept) out.push_back(column[r]);
    return out;
  }
  // A column over the table's rows: values[i] at kept row i, `missing` at the others.
  template <class Values, class T>
  std::vector<T> scatter(const Values& values, T missing) const {
    std::vector<T> out(static_cast<std::size_t>(table_rows), missing);
    for (std::size_t i = 0; i < kept.size(); ++i) out[kept[i]] = values[i];
    return out;
  }
  std::vector<double> scatter(std::span<const double> values) const { return scatter(values, velmor_na_real()); }
};

// A double or integer column.
bool is_numeric(const ColumnView& column);

// Throws a method's message for a column that is neither double nor integer.
using NotNumeric = void (*)(const TableView& table, const ColumnView& column);
// Throws a method's message for too few kept rows, given their number.
using TooFewRows = void (*)(std::size_t kept);

// The named columns as doubles (an integer NA becomes R's NA), in the order
// named. A missing name fails as TableView::column does; the first column that
// is not numeric goes to `not_numeric`, or without one fails with
// ColumnView's own type message.
std::vector<std::vector<double>> numeric_columns(const TableView& table, std::span<const std::string> names,
                                                 NotNumeric not_numeric = nullptr);
// Every named column that is not numeric, once every name has been looked up
// (so a missing name fails first): for a message that lists them all.
std::vector<std::string> not_numeric_names(const TableView& table, std::span<const std::string> names);

// The rows where no column is NaN (R's NA included); a row past a column's end
// counts as missing.
RowMap complete_rows(std::int64_t table_rows, std::span<const std::vector<double>> columns);
// The rows where no column holds the NA of its type (a null text for strings).
RowMap complete_rows(std::int64_t table_rows, std::span<const ColumnView> columns);

// Fails through `too_few` when fewer than `least` rows are kept.
void require_rows(const RowMap& rows, std::size_t least, TooFewRows too_few);

// Fails with status 2 when two or more points of a layer lie at one location:
// every distance between them is 0, so a result resting on distances would
// rest on nothing. Rows with a NaN coordinate are passed over, as the rows a
// method drops; a single point is not refused here. `layer` may be empty.
void require_distinct_locations(std::string_view layer, std::string_view x_name, std::string_view y_name,
                                std::span<const double> x, std::span<const double> y);

// A table's named columns at its complete rows.
struct PreparedColumns {
  RowMap rows;
  std::vector<std::vector<double>> columns;  // one per name, at the kept rows
};

// numeric_columns, complete_rows and require_rows in one: the columns come
// back at the kept rows only.
PreparedColumns prepare_numeric(const TableView& table, std::span<const std::string> names, std::size_t least,
                                TooFewRows too_few, NotNumeric not_numeric = nullptr);

}  // namespace velmor
