// What a method's run function returns: output tables, fields aligned to the
// rows of an input, and documents; and the test that the result keeps the
// output contract (a broken contract is the method's fault: status 7).
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "core/inputs.hpp"

namespace velmor {

// A text cell of a string column: the empty text is NA.
std::optional<std::string> text_or_na(const std::string& s);

// One output column; owns its data. Only the list of its type holds values.
struct Column {
  std::string name;
  std::int32_t type = 0;                                  // a ColType code
  std::vector<double> double_values;                      // type 0
  std::vector<std::int32_t> int_values;                   // types 1, 2, 3
  std::vector<std::optional<std::string>> string_values;  // type 4; nullopt is NA
  std::vector<std::string> labels;                        // type 3

  static Column doubles(std::string name, std::vector<double> values);
  static Column ints(std::string name, std::vector<std::int32_t> values);
  static Column logicals(std::string name, std::vector<std::int32_t> values);
  static Column categorical(std::string name, std::vector<std::int32_t> codes,
                            std::vector<std::string> labels);
  static Column strings(std::string name, std::vector<std::optional<std::string>> values);

  // Number of values (of the list that belongs to the type).
  std::size_t size() const;
};

// One output: a table (kind 0) or fields aligned to the rows of the input
// named by `input` (kind 1).
struct Output {
  std::string id;
  std::int32_t kind = 0;
  std::string input;
  std::vector<Column> columns;
};

// A document: usually the compact JSON text of a chart.
struct Document {
  std::string key;
  std::string json;
};

struct Result {
  std::vector<Output> outputs;
  std::vector<Document> documents;

  // Append an output with no columns and return it for adding columns; the
  // reference stays valid until the next output is added.
  Output& add_table(std::string id);
  Output& add_fields(std::string id, std::string input);
};

// The C record of a column, pointing into the column. String and categorical
// columns get an array of text pointers appended to `arrays` (a deque: adding
// one never moves the others).
velmor_column column_record(const Column& c, std::deque<std::vector<const char*>>& arrays);

// Throws status 7 "Internal error: invalid method output (<detail>)." when the
// result breaks the contract; a fields output naming an absent input throws
// the status-2 missing-input error.
void validate_result(const Result& result, const Inputs& inputs);

[[noreturn]] void throw_invalid_result(const std::string& detail);

}  // namespace velmor
