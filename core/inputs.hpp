// Input tables: the plain C records a request's tables arrive in, the test
// every request's tables pass before a method runs, and the read-only views
// through which methods reach them. Nothing here copies or owns table data.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

extern "C" {

// One column. Only the data pointer of its type is read (type 3 also reads
// labels and n_labels).
typedef struct velmor_column {
  const char* name;                 // must be present
  std::int32_t type;                // a velmor::ColType code
  std::int64_t length;              // equals the table's n_rows
  const double* doubles;            // type 0
  const std::int32_t* ints;         // types 1, 2, 3
  const char* const* strings;       // type 4; a null entry is NA
  const char* const* labels;        // type 3: code c names labels[c - 1]
  std::int32_t n_labels;            // type 3
} velmor_column;

// One input table. A null name reads as the empty text.
typedef struct velmor_table {
  const char* name;
  const velmor_column* columns;     // may be null only when n_columns is 0
  std::int32_t n_columns;
  std::int64_t n_rows;
} velmor_table;

// The run options handed beside the tables.
typedef struct velmor_options {
  std::int32_t threads;             // 0 or less: automatic
  std::int32_t run_mode;            // 0 normal, 1 serial and exact
} velmor_options;

}  // extern "C"

namespace velmor {

enum class ColType : std::int32_t {
  kDouble = 0,
  kInteger = 1,
  kLogical = 2,
  kCategorical = 3,
  kString = 4,
};

// "double", "integer", "logical", "categorical", "string"; "?" for others.
const char* col_type_name(ColType type);
// The Chinese names of the same types; "?" for others.
const char* col_type_name_zh(ColType type);

// Throws the first failure (status 2) of the request's tables.
void validate_inputs(const velmor_table* tables, std::int32_t count);

class ColumnView {
 public:
  explicit ColumnView(const velmor_column* column) : c_(column) {}

  const velmor_column& record() const { return *c_; }
  std::string_view name() const { return c_->name ? std::string_view(c_->name) : std::string_view(); }
  ColType type() const { return static_cast<ColType>(c_->type); }
  std::int64_t size() const { return c_->length; }

  std::span<const double> doubles() const;            // type 0
  std::span<const std::int32_t> ints() const;         // types 1, 2, 3
  std::span<const char* const> strings() const;       // type 4
  std::span<const char* const> labels() const;        // type 3
  // Type 0 copied, type 1 converted (the integer NA becomes R's NA).
  std::vector<double> to_doubles() const;

  // "Field '<f>' must be <what> (it is <type>)." with its Chinese twin.
  [[noreturn]] void type_error(const char* what_en, const char* what_zh) const;

 private:
  const velmor_column* c_;
};

class TableView {
 public:
  explicit TableView(const velmor_table* table);

  const velmor_table& record() const { return *t_; }
  std::string_view name() const { return t_->name ? std::string_view(t_->name) : std::string_view(); }
  std::int64_t n_rows() const { return t_->n_rows; }
  std::int32_t n_columns() const { return t_->n_columns; }
  ColumnView column_at(std::int32_t i) const { return ColumnView(&t_->columns[i]); }

  // The first column of that name, if any.
  std::optional<ColumnView> find(std::string_view name) const;
  // As find; fails with "Field '<f>' not found in '<t>'." when absent.
  ColumnView column(std::string_view name) const;

 private:
  const velmor_table* t_;
  // Wide tables: the column positions ordered by name, equal names by
  // position, so a lookup is a binary search; null for narrow ones.
  std::shared_ptr<const std::vector<std::int32_t>> byName_;
};

// The validated input tables of a run, in request order.
class Inputs {
 public:
  Inputs(const velmor_table* tables, std::int32_t count);

  std::size_t size() const { return tables_.size(); }
  const TableView& operator[](std::size_t i) const { return tables_[i]; }
  auto begin() const { return tables_.begin(); }
  auto end() const { return tables_.end(); }

  // The first table; fails with "No input data." when there is none.
  const TableView& primary() const;
  // The first table of that name; fails with "Input '<n>' is missing.".
  const TableView& table(std::string_view name) const;

 private:
  std::vector<TableView> tables_;
};

}  // namespace velmor
