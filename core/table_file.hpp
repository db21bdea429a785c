// Tables that own their data, read from CSV files and written back as CSV.
#pragma once

#include "core/inputs.hpp"
#include "core/result.hpp"

#include <cstdint>
#include <deque>
#include <optional>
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
  // Judges the cells of the other columns as R's read.csv does: a quoted
  // number is a number and a quoted NA or empty cell is missing, so a file
  // whose every cell is quoted still gives double columns. Without it a
  // quoted cell makes its column text.
  bool quoted_numbers = false;
};

// Reads a CSV file with a header row into a table: listed columns get their
// type, the others are doubles when every cell reads as a number, else
// strings. Status 2 on any failure.
TableBuffer read_csv_table(const std::string& path, const std::string& table_name,
                           const TableReadOptions& options);

// Why a text column read with quoted_numbers is not a double column: its
// first cell that is neither missing nor a number, and whether any other
// cell is a number (a numeric column spoilt by a few cells).
struct NonNumberCell {
  std::int64_t data_row = 0;  // from 1, as the reader counts data rows
  std::string text;
  bool numbers_too = false;
};
// Empty for a column that is not text or whose cells are all missing.
std::optional<NonNumberCell> first_non_number(const Column& column);

// What the start of a CSV text suggests about how it was written, for the
// hint a tool gives when a file does not read as intended: a header with
// semicolons or tabs and no comma, or numbers with a decimal comma.
struct CsvLayout {
  char separator = ',';  // ';' or '\t' when the header looks separated by it
  bool decimal_commas = false;
};
// Looks at the header and the next few lines only.
CsvLayout guess_csv_layout(std::string_view head);

// A number written with a comma as its decimal mark ("1,5", "-0,25"): digits,
// one comma, digits, nothing else.
bool is_decimal_comma_number(std::string_view text);

// The CSV text of any table: quoted header, texts quoted, numbers as
// format_double writes them, NA unquoted.
std::string table_to_csv(const velmor_table& table);

// Appends the text between double quotes, doubling every double quote.
void append_csv_quoted(const char* text, std::size_t length, std::string& out);

[[noreturn]] void throw_not_an_integer(std::string_view column, std::int64_t data_row);

}  // namespace velmor
