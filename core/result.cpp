/*
 * Builds output columns of each type, appends table and fields outputs to a result, turns a column
 * into its C record, and checks a finished result against the output contract. Each column keeps
 * its values in the one list its type code selects, and size() and column_record read that same
 * list. validate_result refuses repeated ids or column names, columns of unequal length, values
 * outside their type, and fields not aligned with their input.
 */
#include "core/result.hpp"

#include <string_view>
#include <unordered_set>
#include <utility>

#include "core/error.hpp"

namespace velmor {

std::optional<std::string> text_or_na(const std::string& s) {
  // An empty text becomes NA, so a string column built through this never holds an empty text.
  if (s.empty()) return std::nullopt;
  return s;
}

Column Column::doubles(std::string name, std::vector<double> values) {
  Column c;
  c.name = std::move(name);
  c.type = static_cast<std::int32_t>(ColType::kDouble);
  c.double_values = std::move(values);
  return c;
}

Column Column::ints(std::string name, std::vector<std::int32_t> values) {
  Column c;
  c.name = std::move(name);
  c.type = static_cast<std::int32_t>(ColType::kInteger);
  c.int_values = std::move(values);
  return c;
}

Column Column::logicals(std::string name, std::vector<std::int32_t> values) {
  // Logical and categorical columns reuse the integer list and differ only in type code, plus the
  // labels for categorical ones.
  Column c = ints(std::move(name), std::move(values));
  c.type = static_cast<std::int32_t>(ColType::kLogical);
  return c;
}

Column Column::categorical(std::string name, std::vector<std::int32_t> codes,
                           std::vector<std::string> labels) {
  Column c = ints(std::move(name), std::move(codes));
  c.type = static_cast<std::int32_t>(ColType::kCategorical);
  c.labels = std::move(labels);
  return c;
}

Column Column::strings(std::string name, std::vector<std::optional<std::string>> values) {
  Column c;
  c.name = std::move(name);
  c.type = static_cast<std::int32_t>(ColType::kString);
  c.string_values = std::move(values);
  return c;
}

std::size_t Column::size() const {
  // Integer, logical, categorical and any unknown type code all count int_values.
  switch (static_cast<ColType>(type)) {
    case ColType::kDouble: return double_values.size();
    case ColType::kString: return string_values.size();
    default: return int_values.size();
  }
}

Output& Result::add_table(std::string id) {
  Output o;
  o.id = std::move(id);
  o.kind = 0;
  outputs.push_back(std::move(o));
  return outputs.back();
}

Output& Result::add_fields(std::string id, std::string input) {
  Output o;
  o.id = std::move(id);
  o.kind = 1;
  o.input = std::move(input);
  outputs.push_back(std::move(o));
  return outputs.back();
}

velmor_column column_record(const Column& c, std::deque<std::vector<const char*>>& arrays) {
  // rec{} leaves every data pointer null and n_labels 0 except those the type's case sets below.
  velmor_column rec{};
  rec.name = c.name.c_str();
  rec.type = c.type;
  // The record's pointers refer into c, so c must outlive the record and stay unchanged while it
  // is read.
  rec.length = static_cast<std::int64_t>(c.size());
  switch (static_cast<ColType>(c.type)) {
    case ColType::kDouble:
      rec.doubles = c.double_values.data();
      break;
    case ColType::kString: {
      auto& texts = arrays.emplace_back();
      texts.reserve(c.string_values.size());
      // NA cells become null pointers in the text array.
      for (const auto& s : c.string_values) texts.push_back(s ? s->c_str() : nullptr);
      rec.strings = texts.data();
      break;
    }
    case ColType::kCategorical: {
      rec.ints = c.int_values.data();
      auto& labels = arrays.emplace_back();
      labels.reserve(c.labels.size());
      for (const auto& l : c.labels) labels.push_back(l.c_str());
      rec.labels = labels.data();
      rec.n_labels = static_cast<std::int32_t>(c.labels.size());
      break;
    }
    default:
      // Integer, logical and unknown types point at int_values.
      rec.ints = c.int_values.data();
      break;
  }
  return rec;
}

void throw_invalid_result(const std::string& detail) {
  throw_error(VELMOR_E_INTERNAL, "Internal error: invalid method output (" + detail + ").",
              "内部错误:方法输出无效(" + detail + ")。");
}

namespace {

// Checks beyond the contract's own list: the wire reader refuses any of these,
// so the worker must never write them.
void validate_column_values(const Column& c) {
  // Codes 0 to 4 are the five column types; anything else is refused.
  if (c.type < 0 || c.type > 4) throw_invalid_result("unknown column type in " + c.name);
  if (c.type == static_cast<std::int32_t>(ColType::kLogical)) {
    for (std::int32_t v : c.int_values) {
      // Logical cells hold 0, 1 or the integer NA; a 2 is refused.
      if (v != 0 && v != 1 && v != na_integer) throw_invalid_result("logical value outside TRUE/FALSE/NA in " + c.name);
    }
  }
  if (c.type == static_cast<std::int32_t>(ColType::kCategorical)) {
    const auto n_labels = static_cast<std::int64_t>(c.labels.size());
    for (std::int32_t v : c.int_values) {
      // Codes run from 1 to the label count: with three labels, 0 and 4 are refused, while 1 to 3
      // and NA pass.
      if (v != na_integer && (v < 1 || v > n_labels)) throw_invalid_result("category code outside labels in " + c.name);
    }
  }
}

}  // namespace

void validate_result(const Result& result, const Inputs& inputs) {
  // ids holds views of the result's own strings, which stay valid because result is not changed
  // during the check.
  std::unordered_set<std::string_view> ids;
  for (const Output& o : result.outputs) {
    if (!ids.insert(o.id).second) throw_invalid_result("duplicate output id " + o.id);
    if (o.kind != 0 && o.kind != 1) throw_invalid_result("unknown output kind in " + o.id);
    std::unordered_set<std::string_view> names;
    for (const Column& c : o.columns) {
      if (!names.insert(c.name).second) throw_invalid_result("duplicate column " + c.name + " in " + o.id);
      // Every column is compared with the first, so all columns of one output share one length.
      if (c.size() != o.columns.front().size()) {
        throw_invalid_result("column " + c.name + " in " + o.id + " has a different length");
      }
      validate_column_values(c);
    }
    if (o.kind == 1) {
      // The input is looked up even when the fields have no columns, so a fields output naming an
      // absent input fails either way.
      const TableView& input = inputs.table(o.input);
      if (!o.columns.empty() &&
          static_cast<std::int64_t>(o.columns.front().size()) != input.n_rows()) {
        throw_invalid_result("fields " + o.id + " not aligned with input");
      }
    }
  }
  // Document keys share the id set with outputs: a document and an output both named plot are
  // refused.
  for (const Document& d : result.documents) {
    if (!ids.insert(d.key).second) throw_invalid_result("duplicate output id " + d.key);
  }
}

}  // namespace velmor
