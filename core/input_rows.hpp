// The input preparation the methods share: the table a method reads, its
// coordinate columns (each method's own candidates and message), named columns
// read as numbers, the rows complete in all of them, the least number of such
// rows a method needs (with its own message), and the map from the kept rows
// back to the table's rows, through which a result column goes back with NA
// at the dropped rows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "core/inputs.hpp"
#include "core/params.hpp"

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
  // The place among the kept rows of each table row; `none` at the dropped ones.
  std::vector<std::size_t> positions(std::size_t none) const {
    std::vector<std::size_t> out(static_cast<std::size_t>(table_rows), none);
    for (std::size_t i = 0; i < kept.size(); ++i) out[kept[i]] = i;
    return out;
  }
};

// The table a method reads: the input named by the parameter "layer", or the
// primary input when there is no such parameter.
const TableView& layer_table(const Params& params, const Inputs& inputs);

// What a pair of coordinate columns must be to be taken.
enum class CoordinateTest : std::uint8_t {
  kPresent,   // both columns exist
  kNumeric,   // both exist and are double or integer
  kXHasValue, // both exist and x holds at least one value that is not NaN
};
// A pair of coordinate columns a method looks for.
struct CoordinateCandidate {
  std::string_view x, y;
  CoordinateTest test = CoordinateTest::kPresent;
};
using CoordinateNames = std::pair<std::string, std::string>;  // x, y

// The names of the first candidate pair that passes its test, tried in the
// order given; none when no pair does.
std::optional<CoordinateNames> find_coordinates(const TableView& table,
                                                std::span<const CoordinateCandidate> candidates);
// Throws a method's message for a table without any of its coordinate pairs.
using NoCoordinates = void (*)(const TableView& table);
// As find_coordinates, failing through `missing` when no pair passes.
CoordinateNames require_coordinates(const TableView& table, std::span<const CoordinateCandidate> candidates,
                                    NoCoordinates missing);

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
