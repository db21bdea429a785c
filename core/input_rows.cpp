#include "core/input_rows.hpp"

#include <algorithm>
#include <cmath>

namespace velmor {
namespace {

bool missing_at(const ColumnView& c, std::size_t r) {
  switch (c.type()) {
    case ColType::kDouble: return std::isnan(c.doubles()[r]);
    case ColType::kString: return c.strings()[r] == nullptr;
    default: return c.ints()[r] == na_integer;
  }
}

std::size_t row_count(std::int64_t table_rows) { return static_cast<std::size_t>(std::max<std::int64_t>(table_rows, 0)); }

}  // namespace

bool is_numeric(const ColumnView& column) {
  return column.type() == ColType::kDouble || column.type() == ColType::kInteger;
}

std::vector<std::vector<double>> numeric_columns(const TableView& table, std::span<const std::string> names,
                                                 NotNumeric not_numeric) {
  std::vector<std::vector<double>> out;
  out.reserve(names.size());
  for (const std::string& name : names) {
    const ColumnView c = table.column(name);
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

PreparedColumns prepare_numeric(const TableView& table, std::span<const std::string> names, std::size_t least,
                                TooFewRows too_few, NotNumeric not_numeric) {
  PreparedColumns out;
  out.columns = numeric_columns(table, names, not_numeric);
  out.rows = complete_rows(table.n_rows(), out.columns);
  require_rows(out.rows, least, too_few);
  for (std::vector<double>& c : out.columns) c = out.rows.gather(c);
  return out;
}

}  // namespace velmor
