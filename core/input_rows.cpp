/*
 * Implements the shared input preparation: picking the method's table, finding coordinate columns
 * from ordered candidates, reading named columns as doubles, and keeping only the rows complete in
 * all of them. prepare_numeric runs these steps in order (read, find complete rows, check the
 * count, gather), so each returned column has exactly rows.size() entries. Method-specific
 * messages arrive as function pointers.
 */
#include "core/input_rows.hpp"

#include <algorithm>
#include <cmath>
#include <string>

namespace velmor {
namespace {

bool missing_at(const ColumnView& c, std::size_t r) {
  switch (c.type()) {
    // Integer, logical and categorical columns share the integer NA; a string is missing when its
    // pointer is null.
    case ColType::kDouble: return std::isnan(c.doubles()[r]);
    case ColType::kString: return c.strings()[r] == nullptr;
    default: return c.ints()[r] == na_integer;
  }
}

// A negative row count is treated as zero rows.
std::size_t row_count(std::int64_t table_rows) { return static_cast<std::size_t>(std::max<std::int64_t>(table_rows, 0)); }

[[noreturn]] void throw_one_location(std::string_view layer, std::string_view x_name, std::string_view y_name,
                                     std::size_t points) {
  const std::string n = std::to_string(points), l(layer), x(x_name), y(y_name);
  // The layer phrase is left out entirely when the layer name is empty.
  const std::string of_en = l.empty() ? "" : " of layer '" + l + "'";
  const std::string of_zh = l.empty() ? "" : "图层“" + l + "”的";
  throw_error(VELMOR_E_INVALID_INPUT,
              "All " + n + " points" + of_en + " are at one place: the coordinate fields '" + x + "' and '" + y +
                  "' hold the same values in every row used, so every distance between the points is 0 and the "
                  "result would not rest on their locations. Check the coordinates (an export or a join may have "
                  "lost them); at least two different locations are needed.",
              of_zh + "全部 " + n + " 个点位于同一位置:坐标字段“" + x + "”和“" + y +
                  "”在所用的每一行中取值相同,点间距离全为 0,结果将与位置无关。请检查坐标(导出或连接时可能丢失了坐标);"
                  "至少需要两个不同的位置。");
}

}  // namespace

const TableView& layer_table(const Params& params, const Inputs& inputs) {
  return params.has("layer") ? inputs.table(params.string("layer")) : inputs.primary();
}

std::optional<CoordinateNames> find_coordinates(const TableView& table,
                                                std::span<const CoordinateCandidate> candidates) {
  for (const CoordinateCandidate& c : candidates) {
    const std::optional<ColumnView> x = table.find(c.x), y = table.find(c.y);
    if (!x || !y) continue;
    bool passes = true;
    switch (c.test) {
      case CoordinateTest::kPresent: break;
      case CoordinateTest::kNumeric: passes = is_numeric(*x) && is_numeric(*y); break;
      case CoordinateTest::kXHasValue: {
        passes = false;
        // x is read through to_doubles, so under this test it must be double or integer. The first
        // value that is not NaN makes the pair pass.
        for (const double v : x->to_doubles()) {
          if (!std::isnan(v)) {
            passes = true;
            break;
          }
        }
        break;
      }
    }
    if (passes) return CoordinateNames{std::string(c.x), std::string(c.y)};
  }
  return std::nullopt;
}

CoordinateNames require_coordinates(const TableView& table, std::span<const CoordinateCandidate> candidates,
                                    NoCoordinates missing) {
  std::optional<CoordinateNames> names = find_coordinates(table, candidates);
  if (!names) {
    missing(table);
    // This is reached only if the method's callback returns instead of throwing.
    throw_error(VELMOR_E_INTERNAL, "A coordinate message returned.", "坐标消息未抛出。");
  }
  return std::move(*names);
}

bool is_numeric(const ColumnView& column) {
  return column.type() == ColType::kDouble || column.type() == ColType::kInteger;
}

std::vector<std::vector<double>> numeric_columns(const TableView& table, std::span<const std::string> names,
                                                 NotNumeric not_numeric) {
  std::vector<std::vector<double>> out;
  out.reserve(names.size());
  for (const std::string& name : names) {
    const ColumnView c = table.column(name);
    // If the callback returns, to_doubles below still fails on this column with ColumnView's type
    // message.
    if (not_numeric && !is_numeric(c)) not_numeric(table, c);
    out.push_back(c.to_doubles());
  }
  return out;
}

std::vector<std::string> not_numeric_names(const TableView& table, std::span<const std::string> names) {
  std::vector<std::string> out;
  for (const std::string& name : names) {
    if (!is_numeric(table.column(name))) out.push_back(name);
  }
  return out;
}

RowMap complete_rows(std::int64_t table_rows, std::span<const std::vector<double>> columns) {
  RowMap map;
  map.table_rows = table_rows;
  const std::size_t n = row_count(table_rows);
  for (std::size_t r = 0; r < n; ++r) {
    bool complete = true;
    for (const std::vector<double>& c : columns) {
      // A column shorter than the table makes every row past its end incomplete. For example, a
      // 5-row table with a 3-row column keeps at most rows 0 to 2.
      if (r >= c.size() || std::isnan(c[r])) {
        complete = false;
        break;
      }
    }
    if (complete) map.kept.push_back(r);
  }
  return map;
}

RowMap complete_rows(std::int64_t table_rows, std::span<const ColumnView> columns) {
  RowMap map;
  map.table_rows = table_rows;
  const std::size_t n = row_count(table_rows);
  for (std::size_t r = 0; r < n; ++r) {
    bool complete = true;
    for (const ColumnView& c : columns) {
      // A string column with a null entry, or an integer-coded column holding NA, drops the row
      // even though these columns are never converted to doubles.
      if (r >= static_cast<std::size_t>(c.size()) || missing_at(c, r)) {
        complete = false;
        break;
      }
    }
    if (complete) map.kept.push_back(r);
  }
  return map;
}

void require_rows(const RowMap& rows, std::size_t least, TooFewRows too_few) {
  if (rows.size() < least) too_few(rows.size());
}

void require_distinct_locations(std::string_view layer, std::string_view x_name, std::string_view y_name,
                                std::span<const double> x, std::span<const double> y) {
  const std::size_t n = std::min(x.size(), y.size());
  std::size_t located = 0;
  double x0 = 0.0, y0 = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    if (std::isnan(x[i]) || std::isnan(y[i])) continue;
    if (located == 0) {
      x0 = x[i];
      y0 = y[i];
    } else if (x[i] != x0 || y[i] != y0) {
      return;
    }
    ++located;
  }
  // Zero or one located point is not refused here. Example: rows (1,2), (NaN,5), (1,2) give
  // located = 2 and throw.
  if (located >= 2) throw_one_location(layer, x_name, y_name, located);
}

PreparedColumns prepare_numeric(const TableView& table, std::span<const std::string> names, std::size_t least,
                                TooFewRows too_few, NotNumeric not_numeric) {
  PreparedColumns out;
  out.columns = numeric_columns(table, names, not_numeric);
  // Completeness is judged on the converted doubles, so an integer NA, which is NaN after
  // conversion, drops its row.
  out.rows = complete_rows(table.n_rows(), out.columns);
  require_rows(out.rows, least, too_few);
  // Gathering happens only after require_rows, and it shrinks each column to the kept rows in
  // table order.
  for (std::vector<double>& c : out.columns) c = out.rows.gather(c);
  return out;
}

}  // namespace velmor
