// Tables that own their data, read from CSV files and written back as CSV.
#pragma once

#include "core/inputs.hpp"
#include "core/result.hpp"

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

namespace velmor {

// A table that owns its columns and offers them as a velmor_table record.
// The record, its column records and their text-pointer arrays point into the
// object itself; copies and moves rebuild them, so the record of every
// TableBuffer always points into that TableBuffer (a moved-from one is an
// empty table).
class TableBuffer {
 public:
  TableBuffer(std::string name, std::vector<Column> columns);
  TableBuffer(const TableBuffer& other);
  TableBuffer(TableBuffer&& other);
  TableBuffer& operator=(const TableBuffer& other);
  TableBuffer& operator=(TableBuffer&& other);
  ~TableBuffer() = default;

  // Rebuilds the column records, pointer arrays and table record from the
  // columns.
  void build_view();

  const velmor_table& table() const { return table_; }
  const std::string& name() const { return name_; }
  const std::vector<Column>& columns() const { return columns_; }

 private:
  void clear_from(TableBuffer& other);

  std::string name_;
  std::vector<Column> columns_;
  std::vector<velmor_column> views_;
  // One array of text pointers per string or categorical column; a deque so
  // that adding one never moves the others.
  std::deque<std::vector<const char*>> pointer_arrays_;
  velmor_table table_{};
};

// The columns that the CSV reader gives a type other than the one it infers.
struct TableReadOptions {
  std::vector<std::string> integers;
  std::vector<std::string> categoricals;
  std::vector<std::string> strings;
};

// Reads a CSV file with a header row into a table: listed columns get their
// type, the others are doubles when every cell reads as a number, else
// strings. Status 2 on any failure.
TableBuffer read_csv_table(const std::string& path, const std::string& table_name,
                           const TableReadOptions& options);

// The CSV text of any table: quoted header, texts quoted, numbers as
// format_double writes them, NA unquoted.
std::string table_to_csv(const velmor_table& table);

// Appends the text between double quotes, doubling every double quote.
void append_csv_quoted(const char* text, std::size_t length, std::string& out);

[[noreturn]] void throw_not_an_integer(std::string_view column, std::int64_t data_row);

}  // namespace velmor
