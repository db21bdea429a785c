/*
 * Reads CSV files into tables that carry their own C record, guesses the separator and decimal
 * commas of a file from its first lines, and writes a C table record back out as CSV. TableBuffer
 * owns its name and columns and rebuilds the velmor_table record that points into them whenever
 * they change owner. read_csv_table checks the header and cell counts, then types each column from
 * the option lists, else as doubles when every cell reads as a number, else as texts. The writer
 * quotes every text and label and writes missing integer, logical, categorical and text cells as
 * bare NA.
 */
#include "core/table_file.hpp"

#include "core/csv.hpp"
#include "core/error.hpp"
#include "core/number_text.hpp"
#include "core/text_file.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <unordered_map>
#include <utility>

namespace velmor {

// ---------------------------------------------------------------------------
// TableBuffer

TableBuffer::TableBuffer(std::string name, std::vector<Column> columns)
    : name_(std::move(name)), columns_(std::move(columns)) {
  // Every constructor and assignment ends in build_view: table_ and views_ hold pointers into this
  // object's own name_ and columns_, and a string moved from another object may hold its
  // characters at a new address.
  build_view();
}

TableBuffer::TableBuffer(const TableBuffer& other) : name_(other.name_), columns_(other.columns_) {
  build_view();
}

TableBuffer::TableBuffer(TableBuffer&& other)
    : name_(std::move(other.name_)), columns_(std::move(other.columns_)) {
  build_view();
  clear_from(other);
}

TableBuffer& TableBuffer::operator=(const TableBuffer& other) {
  // Self-assignment is skipped; a self-move would otherwise move columns_ onto itself and
  // clear_from would then empty it.
  if (this != &other) {
    name_ = other.name_;
    columns_ = other.columns_;
    build_view();
  }
  return *this;
}

TableBuffer& TableBuffer::operator=(TableBuffer&& other) {
  if (this != &other) {
    name_ = std::move(other.name_);
    columns_ = std::move(other.columns_);
    build_view();
    clear_from(other);
  }
  return *this;
}

// Leaves a moved-from buffer a valid empty table instead of one whose record
// points at data that now belongs to another object.
void TableBuffer::clear_from(TableBuffer& other) {
  other.name_.clear();
  other.columns_.clear();
  other.build_view();
}

void TableBuffer::build_view() {
  // An empty record first, so that a failure below leaves nothing dangling.
  table_ = velmor_table{name_.c_str(), nullptr, 0, 0};
  // Clearing both arrays drops the label and text pointer lists of the previous build before new
  // ones are added.
  views_.clear();
  pointer_arrays_.clear();
  // The record's counts are 32-bit, so more columns than INT32_MAX are refused before any cast
  // could wrap.
  if (columns_.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
    throw_error(VELMOR_E_INVALID_INPUT, "Table '" + name_ + "' has too many columns.",
                "表格 '" + name_ + "' 的字段过多。");
  }
  views_.reserve(columns_.size());
  for (const Column& c : columns_) {
    velmor_column v{};
    v.name = c.name.c_str();
    v.type = c.type;
    v.length = static_cast<std::int64_t>(c.size());
    // A type outside the five cases gets a record with name, type and length but no data pointer,
    // as v{} leaves them null.
    switch (static_cast<ColType>(c.type)) {
      case ColType::kDouble:
        v.doubles = c.double_values.data();
        break;
      case ColType::kInteger:
      case ColType::kLogical:
        v.ints = c.int_values.data();
        break;
      case ColType::kCategorical: {
        if (c.labels.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
          throw_error(VELMOR_E_INVALID_INPUT, "Column '" + c.name + "' has too many labels.",
                      "字段 '" + c.name + "' 的标签过多。");
        }
        v.ints = c.int_values.data();
        // Each categorical or string column adds one array of text pointers, and the column's
        // record points at that array's data.
        auto& labels = pointer_arrays_.emplace_back();
        labels.reserve(c.labels.size());
        for (const std::string& l : c.labels) labels.push_back(l.c_str());
        v.labels = labels.data();
        v.n_labels = static_cast<std::int32_t>(labels.size());
        break;
      }
      case ColType::kString: {
        auto& texts = pointer_arrays_.emplace_back();
        texts.reserve(c.string_values.size());
        // NA cells become null pointers; other cells point at the column's own strings, so the
        // columns must not change while the record is in use.
        for (const auto& s : c.string_values) texts.push_back(s ? s->c_str() : nullptr);
        v.strings = texts.data();
        break;
      }
    }
    views_.push_back(v);
  }
  table_.name = name_.c_str();
  table_.columns = views_.data();
  table_.n_columns = static_cast<std::int32_t>(views_.size());
  // The row count is the first column's length; build_view does not compare the other columns'
  // lengths.
  table_.n_rows = columns_.empty() ? 0 : static_cast<std::int64_t>(columns_.front().size());
}

// ---------------------------------------------------------------------------
// Reading CSV

namespace {

// Only an unquoted empty or NA cell is missing: a quoted "NA" stays the text NA in string and
// categorical columns, and fails as an integer.
bool is_missing(const CsvCell& cell) { return !cell.quoted && (cell.text.empty() || cell.text == "NA"); }

using Rows = std::vector<std::vector<CsvCell>>;

bool listed(const std::vector<std::string>& list, const std::string& name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

Column integer_column(const Rows& rows, std::size_t col, const std::string& name) {
  // rows holds the header at position 0, so data row r goes to values[r - 1]; read_csv_table has
  // checked that rows is not empty and that every row has the header's cell count.
  std::vector<std::int32_t> values(rows.size() - 1);
  for (std::size_t r = 1; r < rows.size(); ++r) {
    const CsvCell& cell = rows[r][col];
    if (is_missing(cell)) {
      values[r - 1] = na_integer;
    } else if (cell.quoted || !parse_int32(cell.text, values[r - 1])) {
      throw_not_an_integer(name, static_cast<std::int64_t>(r));
    }
  }
  return Column::ints(name, std::move(values));
}

// Labels in byte order; when all came unquoted and all read as numbers, in
// numeric order instead. Labels that read as NA or NaN compare equal to each
// other and after every number, so the order stays a strict weak ordering and
// the stable sort keeps them in byte order at the end.
std::vector<std::string> order_labels(std::vector<std::string> labels, bool any_quoted) {
  // Sorting then unique drops repeated texts, so each label appears once however many rows use it.
  std::sort(labels.begin(), labels.end());
  labels.erase(std::unique(labels.begin(), labels.end()), labels.end());
  // One quoted cell keeps byte order: values 10 and "9" give the labels 10, 9.
  if (any_quoted) return labels;
  std::vector<std::pair<double, std::size_t>> keyed(labels.size());
  for (std::size_t i = 0; i < labels.size(); ++i) {
    // A single label that does not read as a number returns the byte order, so mixed texts never
    // get a partly numeric order.
    if (!parse_double(labels[i], keyed[i].first)) return labels;
    keyed[i].second = i;
  }
  // Example: unquoted labels 10, 2, 9 are already in byte order as 10, 2, 9 and are reordered
  // numerically to 2, 9, 10.
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
    const bool a_nan = std::isnan(a.first), b_nan = std::isnan(b.first);
    if (a_nan || b_nan) return !a_nan && b_nan;
    return a.first < b.first;
  });
  std::vector<std::string> ordered;
  ordered.reserve(labels.size());
  for (const auto& k : keyed) ordered.push_back(std::move(labels[k.second]));
  return ordered;
}

Column categorical_column(const Rows& rows, std::size_t col, const std::string& name) {
  std::vector<std::string> texts;
  bool any_quoted = false;
  for (std::size_t r = 1; r < rows.size(); ++r) {
    const CsvCell& cell = rows[r][col];
    if (is_missing(cell)) continue;
    texts.push_back(cell.text);
    any_quoted = any_quoted || cell.quoted;
  }
  std::vector<std::string> labels = order_labels(std::move(texts), any_quoted);
  std::unordered_map<std::string_view, std::int32_t> code_of;
  // Codes start at 1 in label order; code_of holds views of the labels, which stay in place until
  // the labels are moved into the column below.
  for (std::size_t i = 0; i < labels.size(); ++i) code_of.emplace(labels[i], static_cast<std::int32_t>(i + 1));
  std::vector<std::int32_t> codes(rows.size() - 1);
  for (std::size_t r = 1; r < rows.size(); ++r) {
    const CsvCell& cell = rows[r][col];
    // at() finds every non-missing text, because the labels were made from exactly these texts.
    codes[r - 1] = is_missing(cell) ? na_integer : code_of.at(cell.text);
  }
  return Column::categorical(name, std::move(codes), std::move(labels));
}

Column string_column(const Rows& rows, std::size_t col, const std::string& name) {
  std::vector<std::optional<std::string>> values(rows.size() - 1);
  for (std::size_t r = 1; r < rows.size(); ++r) {
    const CsvCell& cell = rows[r][col];
    // A missing cell leaves its value nullopt, the NA of a string column.
    if (!is_missing(cell)) values[r - 1] = cell.text;
  }
  return Column::strings(name, std::move(values));
}

// Missing in a double column read as R's read.csv reads it: empty or NA,
// quoted or not.
bool is_missing_quoted_too(const CsvCell& cell) { return cell.text.empty() || cell.text == "NA"; }

// A double column when every cell is unquoted (or quoted_numbers) and missing
// or a number.
std::optional<Column> double_column(const Rows& rows, std::size_t col, const std::string& name,
                                    bool quoted_numbers) {
  std::vector<double> values(rows.size() - 1);
  for (std::size_t r = 1; r < rows.size(); ++r) {
    const CsvCell& cell = rows[r][col];
    // A quoted cell makes the column not a double column unless quoted_numbers is set; the caller
    // then reads it as texts.
    if (cell.quoted && !quoted_numbers) return std::nullopt;
    // With quoted_numbers a quoted empty or "NA" is missing too; without it only the unquoted
    // forms are, as is_missing says.
    if (quoted_numbers ? is_missing_quoted_too(cell) : is_missing(cell)) {
      values[r - 1] = velmor_na_real();
    } else if (!parse_double(cell.text, values[r - 1])) {
      // One text that is not a number, such as abc, sends the whole column to the string reader.
      return std::nullopt;
    }
  }
  return Column::doubles(name, std::move(values));
}

}  // namespace

void throw_not_an_integer(std::string_view column, std::int64_t data_row) {
  // data_row counts data rows from 1, the header excluded, as integer_column passes r.
  const std::string name(column), row = std::to_string(data_row);
  throw_error(VELMOR_E_INVALID_INPUT, "Column '" + name + "', data row " + row + ": not an integer.",
              "字段 '" + name + "' 第 " + row + " 行数据:不是整数。");
}

TableBuffer read_csv_table(const std::string& path, const std::string& table_name,
                           const TableReadOptions& options) {
  // The whole file is parsed into rows of cells, header first, before any column is typed.
  const Rows rows = parse_csv(read_file(path));
  const std::string p = "CSV '" + path + "'";
  if (rows.empty()) throw_error(VELMOR_E_INVALID_INPUT, p + " has no header.", p + " 没有表头。");
  const std::vector<CsvCell>& header = rows.front();
  // Every data row must have the header's cell count; the column readers index rows[r][col]
  // without further checks.
  for (std::size_t r = 1; r < rows.size(); ++r) {
    if (rows[r].size() != header.size()) {
      const std::string i = std::to_string(r), n = std::to_string(rows[r].size()), m = std::to_string(header.size());
      throw_error(VELMOR_E_INVALID_INPUT, p + ": data row " + i + " has " + n + " cells, the header has " + m + ".",
                            p + ":第 " + i + " 行数据有 " + n + " 个单元格,表头有 " + m + " 个。");
    }
  }
  // Each name in the three option lists must be a header text, so a misspelled name fails instead
  // of being ignored.
  for (const auto* list : {&options.integers, &options.categoricals, &options.strings}) {
    for (const std::string& name : *list) {
      const bool found = std::any_of(header.begin(), header.end(), [&](const CsvCell& h) { return h.text == name; });
      if (!found) {
        throw_error(VELMOR_E_INVALID_INPUT, p + " has no column '" + name + "'.", p + " 中没有字段 '" + name + "'。");
      }
    }
  }

  std::vector<Column> columns;
  columns.reserve(header.size());
  for (std::size_t col = 0; col < header.size(); ++col) {
    const std::string& name = header[col].text;
    // A name in several lists takes the first that matches, integers before categoricals before
    // strings; unlisted columns become doubles when every cell reads as a number and texts
    // otherwise.
    if (listed(options.integers, name)) {
      columns.push_back(integer_column(rows, col, name));
    } else if (listed(options.categoricals, name)) {
      columns.push_back(categorical_column(rows, col, name));
    } else if (listed(options.strings, name)) {
      columns.push_back(string_column(rows, col, name));
    } else if (std::optional<Column> d = double_column(rows, col, name, options.quoted_numbers)) {
      columns.push_back(std::move(*d));
    } else {
      columns.push_back(string_column(rows, col, name));
    }
  }
  return TableBuffer(table_name, std::move(columns));
}

// ---------------------------------------------------------------------------
// Hints on files that do not read as intended

std::optional<NonNumberCell> first_non_number(const Column& column) {
  // Only string columns are searched; any other type returns nullopt.
  if (column.type != static_cast<std::int32_t>(ColType::kString)) return std::nullopt;
  std::optional<NonNumberCell> out;
  bool numbers = false;
  double value = 0;
  for (std::size_t r = 0; r < column.string_values.size(); ++r) {
    const std::optional<std::string>& s = column.string_values[r];
    // A quoted empty or NA text counts as missing, as under quoted_numbers.
    if (!s || s->empty() || *s == "NA") continue;
    // Scanning stops as soon as both the first non-number cell and some number cell are known.
    if (parse_double(*s, value)) {
      numbers = true;
    } else if (!out) {
      // The row is counted from 1, matching the data-row numbers in the reader's messages.
      out = NonNumberCell{static_cast<std::int64_t>(r + 1), *s, false};
    }
    if (out && numbers) break;
  }
  if (out) out->numbers_too = numbers;
  return out;
}

bool is_decimal_comma_number(std::string_view text) {
  std::size_t i = 0;
  // Accepts an optional sign, at least one digit, one comma and at least one digit up to the end:
  // -1,5 passes, while 1, and ,5 and 1,5,6 fail.
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
  const std::size_t whole = i;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
  if (i == whole || i == text.size() || text[i] != ',') return false;
  const std::size_t fraction = ++i;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
  return i > fraction && i == text.size();
}

namespace {

// The cells of one line split at `separator` outside double quotes, quotes
// removed (no doubled-quote handling: a hint needs no more).
std::vector<std::string> split_line(std::string_view line, char separator) {
  // Starts with one empty cell, so n separators outside quotes give n + 1 cells and an empty line
  // gives one empty cell.
  std::vector<std::string> cells(1);
  bool quoted = false;
  for (const char c : line) {
    if (c == '"') {
      quoted = !quoted;
    } else if (c == separator && !quoted) {
      cells.emplace_back();
    } else {
      cells.back().push_back(c);
    }
  }
  return cells;
}

bool is_integer_text(std::string_view text) {
  // A lone sign or the empty text is not an integer; +7 and -12 are.
  std::size_t i = (!text.empty() && (text[0] == '-' || text[0] == '+')) ? 1 : 0;
  if (i == text.size()) return false;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
  }
  return true;
}

}  // namespace

CsvLayout guess_csv_layout(std::string_view head) {
  constexpr std::size_t kLines = 6;  // the header and five data lines
  // A fixed three-byte prefix is dropped before the lines are split.
  if (head.size() >= 3 && head.substr(0, 3) == "\xEF\xBB\xBF") head.remove_prefix(3);
  std::vector<std::string_view> lines;
  // At most six non-empty lines are kept, each with a trailing carriage return trimmed; empty
  // lines do not count.
  while (!head.empty() && lines.size() < kLines) {
    const std::size_t end = std::min(head.find('\n'), head.size());
    std::string_view line = head.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.empty()) lines.push_back(line);
    head.remove_prefix(std::min(end + 1, head.size()));
  }
  CsvLayout layout;
  // An empty head leaves the layout at its defaults.
  if (lines.empty()) return layout;
  const std::vector<std::string> header = split_line(lines[0], ',');
  // Only a header with no comma outside quotes is tested for other separators; ties go to the
  // semicolon, so a;b, then a tab, then c gives ';', and a header with neither keeps the default
  // separator.
  if (header.size() == 1) {
    const std::size_t semicolons = split_line(lines[0], ';').size() - 1;
    const std::size_t tabs = split_line(lines[0], '\t').size() - 1;
    if (semicolons > 0 || tabs > 0) layout.separator = semicolons >= tabs ? ';' : '\t';
  }
  // The loop ends at the first data line that shows a decimal comma.
  for (std::size_t l = 1; l < lines.size() && !layout.decimal_commas; ++l) {
    const std::vector<std::string> cells = split_line(lines[l], layout.separator);
    // With semicolons or tabs, any cell like 1,5 marks decimal commas.
    if (layout.separator != ',') {
      layout.decimal_commas = std::any_of(cells.begin(), cells.end(), [](const std::string& c) {
        return is_decimal_comma_number(c);
      });
      continue;
    }
    // Comma-separated: a quoted "1,5", or a line that the commas inside its
    // numbers split into more cells than the header, all of them integers
    // or empty.
    const bool split_numbers = cells.size() > header.size() && std::all_of(cells.begin(), cells.end(), [](const std::string& c) {
                                 return c.empty() || is_integer_text(c);
                               });
    layout.decimal_commas =
        split_numbers ||
        std::any_of(cells.begin(), cells.end(), [](const std::string& c) { return is_decimal_comma_number(c); });
  }
  return layout;
}

// ---------------------------------------------------------------------------
// Writing CSV

void append_csv_quoted(const char* text, std::size_t length, std::string& out) {
  // Doubles each quote inside the text: a"b is written as "a""b".
  out.push_back('"');
  for (std::size_t i = 0; i < length; ++i) {
    if (text[i] == '"') out.push_back('"');
    out.push_back(text[i]);
  }
  out.push_back('"');
}

namespace {

void append_quoted(const char* text, std::string& out) {
  // A null text is written as an empty quoted cell.
  append_csv_quoted(text, text ? std::strlen(text) : 0, out);
}

// One cell of row i. A row past the column's own length, a missing data
// pointer, an unknown type or a code outside the label table gives an empty
// cell: the writer never reads outside what the record describes.
void append_cell(const velmor_column& c, std::int64_t i, std::string& out) {
  // i is never negative when called from table_to_csv; a column shorter than the table gives empty
  // cells for the extra rows.
  if (i >= c.length) return;
  switch (static_cast<ColType>(c.type)) {
    case ColType::kDouble:
      if (c.doubles) out += format_double(c.doubles[i]);
      return;
    case ColType::kInteger:
      if (c.ints) out += c.ints[i] == na_integer ? "NA" : std::to_string(c.ints[i]);
      return;
    case ColType::kLogical:
      if (c.ints) out += c.ints[i] == na_integer ? "NA" : (c.ints[i] != 0 ? "TRUE" : "FALSE");
      return;
    case ColType::kCategorical: {
      if (!c.ints) return;
      const std::int32_t code = c.ints[i];
      if (code == na_integer) {
        out += "NA";
      } else if (c.labels && code >= 1 && code <= c.n_labels) {
        // Codes are 1-based into labels, so code 1 writes the first label; the label is quoted so
        // it reads back as text.
        append_quoted(c.labels[code - 1], out);
      }
      return;
    }
    case ColType::kString:
      if (!c.strings) return;
      if (c.strings[i]) {
        append_quoted(c.strings[i], out);
      } else {
        // A null text pointer is NA and is written bare, which the reader takes as missing; a text
        // NA is quoted and stays a text.
        out += "NA";
      }
      return;
  }
}

}  // namespace

std::string table_to_csv(const velmor_table& table) {
  std::string out;
  // A null column array is treated as no columns, though the rows are still written, each as an
  // empty line.
  const std::int32_t n_columns = table.columns ? table.n_columns : 0;
  for (std::int32_t j = 0; j < n_columns; ++j) {
    if (j > 0) out.push_back(',');
    append_quoted(table.columns[j].name, out);
  }
  // The header line is written even for a table with no rows.
  out.push_back('\n');
  for (std::int64_t i = 0; i < table.n_rows; ++i) {
    for (std::int32_t j = 0; j < n_columns; ++j) {
      if (j > 0) out.push_back(',');
      append_cell(table.columns[j], i, out);
    }
    out.push_back('\n');
  }
  return out;
}

}  // namespace velmor
